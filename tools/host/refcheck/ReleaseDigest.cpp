/*
 * Computes the checksums that identify a data release. ReleaseDigest::of streams each reference
 * file through a Sha256 of its own, then releaseOf hashes the listing of those checksums, not the
 * files' bytes again. Sha256 has two implementations behind one interface, chosen at build time;
 * in both, `add` may be called repeatedly and `hex` once, at the end.
 */
#include "host/refcheck/ReleaseDigest.h"

#include "host/HostErrors.h"
#include "plugin/InProcessCore.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace velmar::host {

namespace {

std::string hexOf(const unsigned char* digest, std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t index = 0; index < length; ++index) {
        // High half first, so 0xAF gives "af". The bytes are unsigned, which keeps both indexes
        // within 0 to 15.
        text.push_back(digits[digest[index] >> 4]);
        text.push_back(digits[digest[index] & 0xF]);
    }
    return text;
}

std::string fileDigest(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputOutputError("cannot read " + path + ": " + std::strerror(errno));
    Sha256 sha;
    // The last read usually comes up short and fails, yet its bytes count, hence the test of
    // gcount in the loop: 150000 bytes are fed as 65536, 65536 and 18928.
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) sha.add(chunk, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) throw InputOutputError("cannot read " + path + ": read failed");
    return sha.hex();
}

}  // namespace

#ifdef _WIN32

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The hash goes before the provider it was created from. Either handle can still be null, as
    // this also runs when the constructor of Sha256 throws halfway.
    ~State() {
        if (hash != nullptr) BCryptDestroyHash(hash);
        if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : state(std::make_unique<State>()) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0))) {
        throw std::runtime_error("SHA-256 is not available");
    }
}

// Defined here rather than in the header because unique_ptr can destroy a State only where the
// type is complete.
Sha256::~Sha256() = default;

void Sha256::add(const char* bytes, std::size_t length) {
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes));
    if (!BCRYPT_SUCCESS(BCryptHashData(state->hash, data, static_cast<ULONG>(length), 0))) {
        throw std::runtime_error("SHA-256 failed");
    }
}

std::string Sha256::hex() {
    // BCryptFinishHash wants exactly the digest's length, which is 32 bytes for SHA-256, and the
    // hash takes no more data after it.
    unsigned char digest[32];
    if (!BCRYPT_SUCCESS(BCryptFinishHash(state->hash, digest, sizeof digest, 0))) {
        throw std::runtime_error("SHA-256 failed");
    }
    return hexOf(digest, sizeof digest);
}

#else

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : state(std::make_unique<State>()) {
    state->context = EVP_MD_CTX_new();
    if (state->context == nullptr || EVP_DigestInit_ex(state->context, EVP_sha256(), nullptr) != 1) {
        // Freed by hand: State has no destructor here, and ~Sha256 does not run for an object
        // whose constructor threw. Freeing a null context does nothing.
        EVP_MD_CTX_free(state->context);
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(state->context); }

void Sha256::add(const char* bytes, std::size_t length) {
    if (EVP_DigestUpdate(state->context, bytes, length) != 1) throw std::runtime_error("SHA-256 failed");
}

std::string Sha256::hex() {
    // Room for the longest digest OpenSSL has; `length` comes back as 32, so the text is 64
    // digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state->context, digest, &length) != 1) throw std::runtime_error("SHA-256 failed");
    return hexOf(digest, length);
}

#endif

std::string ReleaseDigest::releaseOf(const std::vector<std::pair<std::string, std::string>>& files) {
    Sha256 release;
    // Names and order are hashed along with the checksums, so a renamed or moved entry changes the
    // release's figure even when no file's content does.
    for (const auto& [name, hex] : files) {
        std::string line = hex + "  " + name + "\n";
        release.add(line.data(), line.size());
    }
    return release.hex();
}

ReleaseDigest ReleaseDigest::of(const std::string& dataDirectory) {
    ReleaseDigest digest;
    for (const char* name : referenceFileNames()) digest.files.emplace_back(name, fileDigest(dataDirectory + name));
    digest.release = releaseOf(digest.files);
    return digest;
}

}  // namespace velmar::host
