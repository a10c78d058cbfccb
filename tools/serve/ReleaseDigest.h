#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velmar::serve {

// The SHA-256 checksums of one data release: each of the six reference files
// and the release as a whole. The release's checksum is that of the text
// `sha256sum` prints for the six files in the order they are loaded
// ("<hex>  <name>" and a line feed a file), so that, in the data directory,
//     sha256sum ValidationLists.csv.enc Lists.csv.enc RuleDefs.csv.enc
//               TriggerAndRulesToHrg.csv.enc Combination.csv.enc Code.csv.enc | sha256sum
// (one line) gives the same figure.
struct ReleaseDigest {
    std::string release;                                     // lower-case hex
    std::vector<std::pair<std::string, std::string>> files;  // file name, lower-case hex

    // Reads the six files of `dataDirectory` (which ends in a separator).
    // Throws host::InputOutputError naming the file that cannot be read.
    static ReleaseDigest of(const std::string& dataDirectory);
};

}  // namespace velmar::serve
