/*
 * Reads each reference file whole into memory, hashes it, and combines the pairs of name and
 * digest into one release checksum. A file that fails leaves its reason in problem and clears
 * complete, yet the loop goes on, so the result names every bad file.
 */
#include "host/refcheck/DataRelease.h"

#include "host/refcheck/ReferencePathKind.h"
#include "host/refcheck/ReleaseDigest.h"
#include "plugin/InProcessCore.h"

#include <fstream>
#include <iterator>

namespace velmar::host {

DataRelease describeDataRelease(const std::string& directory) {
    DataRelease release;
    release.directory = directory;
    release.complete = true;
    std::vector<std::pair<std::string, std::string>> digests;
    for (const char* name : referenceFileNames()) {
        DataRelease::File& file = release.files.emplace_back();
        file.name = name;
        const std::string path = directory + file.name;
        // An empty answer lets the file be opened; opening a FIFO could block until something
        // writes to it.
        file.problem = nonRegularKind(path);
        std::string content;
        if (file.problem.empty()) {
            std::ifstream stream(path, std::ios::binary);
            if (!stream) {
                file.problem = openFailureReason(path);
                if (file.problem.empty()) file.problem = "cannot be read";
            } else {
                content.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
                if (stream.bad()) file.problem = "cannot be read";
            }
        }
        if (!file.problem.empty()) {
            release.complete = false;
            continue;
        }
        file.size = content.size();
        Sha256 digest;
        digest.add(content.data(), content.size());
        digests.emplace_back(file.name, digest.hex());
    }
    // A file that failed has no pair in digests, so the checksum stays empty rather than stand for
    // a partial set.
    if (release.complete) release.checksum = ReleaseDigest::releaseOf(digests);
    return release;
}

}  // namespace velmar::host
