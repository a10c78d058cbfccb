#pragma once

#include "host/refcheck/ReferenceCheck.h"
#include "host/refcheck/ReferenceFileScan.h"

#include <cstddef>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velmar::host {

// Reference files that loaded, but not whole or not as written: the loaders'
// reading rules take a cut, emptied, garbled or foreign file without failing,
// and grouping then answers differently. A file is damaged when its size is
// not whole cipher blocks, reading stopped before its last row, it gave no
// rows, a quote is never closed, a row is garbled (control bytes, or bytes that
// are text in no character set; see ReferenceFileScan), or its last row is not
// text or has no line end (a cut). The padding of the last block is no damage.
// A file whose first rows do not decipher to text was enciphered with another
// key (or is no enciphered file).
struct FileDamage {
    std::string fileName;
    std::vector<std::string> problems;  // each a phrase: "no rows were loaded"
    bool notText = false;
    // What is worth knowing but no damage: rows read as a single-byte
    // character set.
    std::vector<std::string> notes;
};

struct ReferenceDamage {
    // The files with problems or notes, in loading order.
    std::vector<FileDamage> files;
    // Some file does not decipher to text, or not one file gave a row.
    bool keyProbablyWrong = false;
    bool keyFromEnvironment = false;  // the key was VELMAR_REFERENCE_KEY's
    // This host's own loaders, with the key it read, would prepare from the
    // files. When they would not and the plug-in did, the plug-in reads the
    // files with a key (or loaders) the host does not know.
    bool hostPrepares = true;

    std::size_t damagedFiles() const;
    bool any() const { return damagedFiles() > 0 || keyProbablyWrong; }
};

// Looks at the files of `report` (read by checkReferenceData) in their
// directory, with the key the report was read with.
ReferenceDamage assessReferenceDamage(const ReferenceCheckReport& report);
// The same with the files' bytes already looked over: `scans` in the order
// of the report's files (an empty scan for a file not opened).
ReferenceDamage assessReferenceDamage(const ReferenceCheckReport& report, const std::vector<ReferenceFileScan>& scans);

// Refuses paths that are not regular files (see refuseIrregularReferenceFiles),
// then checks and assesses the data of `directory` (given or the bundled demo
// data) on a thread of its own, while the plug-in prepares from the same
// files. The result is empty when there is no directory or the check fails.
std::future<ReferenceDamage> assessReferenceDamageMeanwhile(const std::optional<std::string>& directory,
                                                            const ReferenceKey& key);

// One line on the key, naming where it comes from.
std::string wrongKeyAdvice(bool keyFromEnvironment);

// One line per damaged file, for a run that goes on with the data the plug-in
// at `pluginPath` prepared from: "FILE is damaged: PROBLEM; PROBLEM". When
// this host could not prepare from the files itself, its findings describe
// nothing the plug-in reads: one line says so instead, and why.
std::vector<std::string> damageWarnings(const ReferenceDamage& damage, const std::string& dataDirectory,
                                        const std::string& pluginPath);

// Why the plug-in at `pluginPath` did not prepare from the directory of
// `report`, in one line, as this host's own check of the files finds it:
// the first failure and the key's advice, or, when the host would prepare
// from them, that the plug-in reads them with another key or loaders.
std::string preparationFailureReason(const ReferenceCheckReport& report, const std::string& pluginPath);

// The section `refdata check` prints after its report (the notes, then the
// damaged files), and its verdict.
void printDamage(const ReferenceDamage& damage, bool allowPartial, std::ostream& out);

}  // namespace velmar::host
