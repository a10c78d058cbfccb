#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmar {

// The Blowfish block cipher (16 rounds) in the byte order of the reference
// files: each 8-byte block is two 32-bit halves, each read little-endian (the
// first byte of a half is its least significant). Blocks are enciphered one by
// one (electronic codebook). The object owns its P-array and S-boxes; they are
// refilled from the initial values at every setKey.
class BlowfishCipher {
public:
    static constexpr std::size_t blockSize = 8;

    BlowfishCipher();

    // The standard key schedule over `keyLength` bytes (used cyclically). A
    // key of length 0 leaves the initial tables in place.
    void setKey(const std::uint8_t* key, std::size_t keyLength);

    void encryptBlock(std::uint32_t& left, std::uint32_t& right) const;
    void decryptBlock(std::uint32_t& left, std::uint32_t& right) const;

    // Deciphers `length` bytes rounded up to whole blocks from `source` into
    // `destination`; both must hold that many bytes and may be the same buffer.
    void decryptBuffer(const std::uint8_t* source, std::uint8_t* destination, std::size_t length) const;
    // The encipher direction of decryptBuffer, used to write reference files.
    void encryptBuffer(const std::uint8_t* source, std::uint8_t* destination, std::size_t length) const;

private:
    std::array<std::uint32_t, 18> pArray;
    std::array<std::uint32_t, 1024> sBoxes;  // box b at words 256*b .. 256*b+255
};

}  // namespace velmar
