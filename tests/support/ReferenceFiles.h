#pragma once

#include "refdata/ReferenceData.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Enciphered reference files for tests: single files, temporary data
// directories and a fixture of all six files.
namespace velmar::test {

// Writes `plainText` enciphered with referenceFileKey() (whole blocks, padded
// with quote bytes, which the reader never stores). Throws on a write failure.
void writeEncipheredFile(const std::filesystem::path& path, std::string_view plainText);

// A fresh, uniquely named directory under the system temporary directory,
// removed with everything in it on destruction.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory();

    const std::filesystem::path& path() const { return directory; }
    // The path as the data-directory string the loader expects: ends in "/".
    std::string withSeparator() const;

private:
    std::filesystem::path directory;
};

// The stems of the six reference file names ("ValidationLists" for
// "ValidationLists.csv.enc"), in the order the plug-in reads them: taken from
// the plug-in's own table of file names.
const std::vector<std::string>& referenceFileStems();

// The plain text of the six reference files, one line per row, each line ended
// by "\n". `triggers` and `combination` start out holding their header line
// (the loaders discard the first line of those two files): append rows to
// them, or when assigning a whole text, begin it with a header line.
struct ReferenceFixture {
    std::string validationLists;
    std::string lists;
    std::string ruleDefs;
    std::string triggers = "TriggerTable,Classification,Code,Rule,Result,Unused,GateRule,SecondResult\n";
    std::string combination = "Combination,Rule,Result\n";
    std::string codes;

    // Writes all six enciphered files into `directory` under their file names.
    void writeTo(const std::filesystem::path& directory) const;
};

// Writes `fixture` to a temporary directory and loads it into `data`; returns
// what load returned (a ReferenceDataError passes through).
bool loadFixture(const ReferenceFixture& fixture, ReferenceData& data);

}  // namespace velmar::test
