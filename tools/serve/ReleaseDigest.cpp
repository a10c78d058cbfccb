/*
 * Computes the digests of the reference files and, in the same pass, a digest over the lines made
 * from them, so the release's figure changes with a file's content, its name or its place in the
 * list. Files go through an incremental hash in chunks, and one that cannot be opened or read
 * throws instead of leaving a partial result.
 */
#include "serve/ReleaseDigest.h"

#include "host/HostErrors.h"
#include "plugin/InProcessCore.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace velmar::serve {

namespace {

// One SHA-256 computation, fed in pieces.
class Sha256 {
public:
    Sha256() : context(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
            throw std::runtime_error("SHA-256 is not available");
        }
    }
    void add(const char* bytes, std::size_t length) {
        if (EVP_DigestUpdate(context.get(), bytes, length) != 1) throw std::runtime_error("SHA-256 failed");
    }
    // Finishes the computation: call it once, and add nothing afterwards.
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) throw std::runtime_error("SHA-256 failed");
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        for (unsigned int index = 0; index < length; ++index) {
            // The high half of a byte comes first: 0x3f gives '3', then 'f'.
            text.push_back(digits[digest[index] >> 4]);
            text.push_back(digits[digest[index] & 0xF]);
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context;
};

std::string fileDigest(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw host::InputOutputError("cannot read " + path + ": " + std::strerror(errno));
    Sha256 sha;
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) sha.add(chunk, static_cast<std::size_t>(in.gcount()));
    // A short last chunk ends the loop with failbit and eofbit set, which is normal; only badbit
    // tells a failed read from the end of the file.
    if (in.bad()) throw host::InputOutputError("cannot read " + path + ": read failed");
    return sha.hex();
}

}  // namespace

ReleaseDigest ReleaseDigest::of(const std::string& dataDirectory) {
    ReleaseDigest digest;
    Sha256 release;
    for (const char* name : referenceFileNames()) {
        std::string hex = fileDigest(dataDirectory + name);
        std::string line = hex + "  " + name + "\n";
        release.add(line.data(), line.size());
        digest.files.emplace_back(name, std::move(hex));
    }
    digest.release = release.hex();
    return digest;
}

}  // namespace velmar::serve
