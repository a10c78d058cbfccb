#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar::host {

// One SHA-256 computation, fed in pieces: the system's own (OpenSSL's
// libcrypto; the Windows cryptography API in a Windows build).
class Sha256 {
public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    void add(const char* bytes, std::size_t length);
    // The digest as lower-case hex; the computation is over.
    std::string hex();

private:
    struct State;
    std::unique_ptr<State> state;
};

// The SHA-256 fingerprint of one data release, the one figure by which
// `velmar info`, the service's /v1/info and its log name a release: each of
// the six reference files' checksums and the release's, which is that of the
// text `sha256sum` prints for the six files in the order they are loaded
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
    // The release's checksum from the files' (name, hex), in loading order.
    static std::string releaseOf(const std::vector<std::pair<std::string, std::string>>& files);
};

}  // namespace velmar::host
