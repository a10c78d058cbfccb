/*
 * Checks BlowfishCipher against a published result and against OpenSSL, then pins down its byte
 * order, its buffer lengths and the setting of a second key. OpenSslBlowfish runs the same key and
 * bytes through the library, and swapHalves converts the data on the way in and out because the
 * two sides order the bytes of a half differently. Keys must be set before any block is processed,
 * which keyed does for most tests. The random data comes from fixed seeds, so a failure can be
 * repeated.
 */
#include "refdata/BlowfishCipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace velmar {
namespace {

using Bytes = std::vector<std::uint8_t>;

// OpenSSL's BF-ECB, big-endian halves, as the independent implementation.
class OpenSslBlowfish {
public:
    explicit OpenSslBlowfish(const std::string& key) : key(key) {
        // OpenSSL 3 keeps Blowfish in its legacy provider, so that has to be loaded before the
        // fetch can find the cipher. If the fetch fails, cipher stays null and available() says
        // so.
        legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        cipher = EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr);
    }
    ~OpenSslBlowfish() {
        // The cipher comes from the provider and is released first.
        EVP_CIPHER_free(cipher);
        if (legacy) OSSL_PROVIDER_unload(legacy);
    }
    bool available() const { return cipher != nullptr; }

    // Padding is turned off, so the input must be whole blocks and the output has the same length.
    Bytes run(const Bytes& input, bool encrypt) const {
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        Bytes output(input.size() + 8);
        int written = 0;
        int finalWritten = 0;
        // The order of the calls matters. The cipher is chosen without a key, then the key length
        // is set, and only then is the key given, since its length shapes the key schedule. The -1
        // keeps the direction chosen in the first call.
        const bool ok =
            EVP_CipherInit_ex(context, cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_key_length(context, static_cast<int>(key.size())) == 1 &&
            EVP_CipherInit_ex(context, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                              -1) == 1 &&
            EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
            EVP_CipherUpdate(context, output.data(), &written, input.data(), static_cast<int>(input.size())) == 1 &&
            EVP_CipherFinal_ex(context, output.data() + written, &finalWritten) == 1;
        EVP_CIPHER_CTX_free(context);
        EXPECT_TRUE(ok);
        output.resize(static_cast<std::size_t>(written + finalWritten));
        return output;
    }

private:
    std::string key;
    OSSL_PROVIDER* legacy = nullptr;
    EVP_CIPHER* cipher = nullptr;
};

// Our halves are little-endian, OpenSSL's big-endian: reverse each 4 bytes.
Bytes swapHalves(Bytes bytes) {
    // The bytes 1 2 3 4 become 4 3 2 1. A tail shorter than four bytes is left alone, and a second
    // call restores the input.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
    }
    return bytes;
}

BlowfishCipher keyed(const std::string& key) {
    BlowfishCipher cipher;
    cipher.setKey(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    return cipher;
}

Bytes randomBytes(std::mt19937& random, std::size_t size) {
    // The distribution works on int because the standard does not allow it for byte types. The
    // generator is passed by reference, so successive calls yield different data.
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(size);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(byte(random));
    return bytes;
}

TEST(BlowfishCipher, PublishedVectorForZeroKeyAndBlock) {
    const std::uint8_t zeroKey[8] = {};
    BlowfishCipher cipher;
    cipher.setKey(zeroKey, sizeof zeroKey);
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    cipher.encryptBlock(left, right);
    EXPECT_EQ(left, 0x4EF99745u);
    EXPECT_EQ(right, 0x6198DD78u);
    // encryptBlock leaves its result in the two variables, so they now go back in as the
    // ciphertext.
    cipher.decryptBlock(left, right);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(right, 0u);
}

TEST(BlowfishCipher, AgreesWithOpenSslInBothDirections) {
    std::mt19937 random(20240401);
    // Two keys have 15 bytes and one has 5, so neither is a multiple of the four bytes that
    // Blowfish takes at a time from the key.
    for (const char* key : {"QX_8157tarnhill", "another15bytes!", "short"}) {
        OpenSslBlowfish reference(key);
        ASSERT_TRUE(reference.available()) << "OpenSSL legacy provider with BF-ECB is needed";
        const BlowfishCipher ours = keyed(key);
        // The sizes are 1, 8, 512 and 1,025 blocks.
        for (std::size_t size : {8u, 64u, 4096u, 8200u}) {
            const Bytes plain = randomBytes(random, size);

            // OpenSSL enciphers, we decipher.
            Bytes cipherText = swapHalves(reference.run(swapHalves(plain), true));
            Bytes deciphered(cipherText.size());
            ours.decryptBuffer(cipherText.data(), deciphered.data(), cipherText.size());
            EXPECT_EQ(deciphered, plain) << "size " << size;

            // We encipher, OpenSSL deciphers.
            Bytes ourCipher(plain.size());
            ours.encryptBuffer(plain.data(), ourCipher.data(), plain.size());
            EXPECT_EQ(ourCipher, cipherText) << "size " << size;
            EXPECT_EQ(swapHalves(reference.run(swapHalves(ourCipher), false)), plain) << "size " << size;
        }
    }
}

TEST(BlowfishCipher, BlockHalvesAreLittleEndian) {
    const BlowfishCipher cipher = keyed("QX_8157tarnhill");
    // Stored with the lowest byte first, 0x04030201 is the byte sequence 1 2 3 4, so the two
    // halves together spell 1 to 8.
    std::uint32_t left = 0x04030201;
    std::uint32_t right = 0x08070605;
    cipher.encryptBlock(left, right);
    std::uint8_t block[8];
    for (int i = 0; i < 4; ++i) {
        // Shifting by 0, 8, 16 and 24 bits takes the lowest byte of each half first, the order in
        // which decryptBuffer must read them.
        block[i] = static_cast<std::uint8_t>(left >> (8 * i));
        block[4 + i] = static_cast<std::uint8_t>(right >> (8 * i));
    }
    cipher.decryptBuffer(block, block, sizeof block);
    const std::uint8_t expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(std::equal(block, block + 8, expected));
}

TEST(BlowfishCipher, DecryptBufferRoundsUpToWholeBlocksAndWorksInPlace) {
    std::mt19937 random(7);
    const BlowfishCipher cipher = keyed("QX_8157tarnhill");
    const Bytes plain = randomBytes(random, 24);
    Bytes buffer(plain.size());
    cipher.encryptBuffer(plain.data(), buffer.data(), buffer.size());

    // 17 bytes cover three blocks; the bytes after them stay untouched.
    Bytes inPlace = buffer;
    inPlace.push_back(0xAB);
    cipher.decryptBuffer(inPlace.data(), inPlace.data(), 17);
    EXPECT_EQ(Bytes(inPlace.begin(), inPlace.begin() + 24), plain);
    EXPECT_EQ(inPlace.back(), 0xAB);

    // A length of zero must not be rounded up to a block.
    Bytes untouched = buffer;
    cipher.decryptBuffer(untouched.data(), untouched.data(), 0);
    EXPECT_EQ(untouched, buffer);

    // Blocks deciphered several at a time, in place and into another buffer,
    // with blocks left over: the same bytes either way.
    const Bytes longer = randomBytes(random, 7 * BlowfishCipher::blockSize);
    Bytes longerCipher(longer.size());
    cipher.encryptBuffer(longer.data(), longerCipher.data(), longerCipher.size());
    Bytes copied(longer.size());
    cipher.decryptBuffer(longerCipher.data(), copied.data(), longerCipher.size());
    EXPECT_EQ(copied, longer);
    cipher.decryptBuffer(longerCipher.data(), longerCipher.data(), longerCipher.size());
    EXPECT_EQ(longerCipher, longer);
}

TEST(BlowfishCipher, SetKeyStartsFromTheInitialTablesEachTime) {
    BlowfishCipher reused = keyed("first key value");
    // Blowfish mixes the key into its tables, so traces of the first key would change the result
    // unless setKey starts over. The length is counted by hand and leaves out the literal's NUL.
    reused.setKey(reinterpret_cast<const std::uint8_t*>("QX_8157tarnhill"), 15);
    const BlowfishCipher fresh = keyed("QX_8157tarnhill");
    std::uint32_t l1 = 1, r1 = 2, l2 = 1, r2 = 2;
    reused.encryptBlock(l1, r1);
    fresh.encryptBlock(l2, r2);
    EXPECT_EQ(l1, l2);
    EXPECT_EQ(r1, r2);
}

}  // namespace
}  // namespace velmar
