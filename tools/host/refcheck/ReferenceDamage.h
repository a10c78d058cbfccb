#pragma once

#include "host/refcheck/ReferenceCheck.h"

#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velmar::host {

// Reference files that loaded, but not whole: the loaders' reading rules take
// a cut, emptied or foreign file without failing, and grouping then answers
// differently. A file is damaged when its size is not whole cipher blocks,
// reading stopped before its last row, it gave no rows, or its last row is not
// text or has no line end (a cut). A file whose first rows do not decipher to
// text was enciphered with another key (or is no enciphered file).
struct FileDamage {
    std::string fileName;
    std::vector<std::string> problems;  // each a phrase: "no rows were loaded"
    bool notText = false;
};

struct ReferenceDamage {
    std::vector<FileDamage> files;  // the damaged files only, in loading order
    // Some file does not decipher to text, or not one file gave a row.
    bool keyProbablyWrong = false;
    bool keyFromEnvironment = false;  // the key was VELMAR_REFERENCE_KEY's

    bool any() const { return !files.empty() || keyProbablyWrong; }
};

// Looks at the files of `report` (read by checkReferenceData) in their
// directory, with the key the report was read with.
ReferenceDamage assessReferenceDamage(const ReferenceCheckReport& report);

// Refuses paths that are not regular files (see refuseIrregularReferenceFiles),
// then checks and assesses the data of `directory` (given or the bundled demo
// data) on a thread of its own, while the plug-in prepares from the same
// files. The result is empty when there is no directory or the check fails.
std::future<ReferenceDamage> assessReferenceDamageMeanwhile(const std::optional<std::string>& directory,
                                                           const ReferenceKey& key);

// One line on the key, naming where it comes from.
std::string wrongKeyAdvice(bool keyFromEnvironment);

// One line per damaged file, for a run that goes on with the data:
// "FILE is damaged: PROBLEM; PROBLEM".
std::vector<std::string> damageWarnings(const ReferenceDamage& damage, const std::string& dataDirectory);

// The section `refdata check` prints after its report, and its verdict.
void printDamage(const ReferenceDamage& damage, bool allowPartial, std::ostream& out);

}  // namespace velmar::host
