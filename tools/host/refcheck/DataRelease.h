#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmar::host {

// Which release of the reference files a directory holds, told by the files
// themselves: each file's size and the release's SHA-256 fingerprint (see
// ReleaseDigest: the figure the service shows too), so that two machines can
// see whether they group with the same data.
struct DataRelease {
    struct File {
        std::string name;
        std::string problem;  // "missing", "a FIFO (named pipe)", ...; empty when read
        std::uint64_t size = 0;
    };

    std::string directory;
    std::vector<File> files;
    std::string checksum;  // the release's SHA-256 in lower-case hex; empty unless complete
    bool complete = false;  // all six files were read
};

// Reads the six reference files of `directory` (which ends with a separator).
// Paths that are not regular files are named, not read.
DataRelease describeDataRelease(const std::string& directory);

}  // namespace velmar::host
