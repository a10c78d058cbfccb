/*
 * Blowfish over whole buffers, each block processed on its own without chaining. `setKey` derives
 * the P-array and S-boxes from the key, and the block and buffer functions then only read them, so
 * it must come first and must not run alongside them. Buffers are read as pairs of little-endian
 * words, so the bytes differ from those of an implementation that loads Blowfish's words
 * big-endian. Decryption takes four blocks at a time, then the rest singly.
 */
#include "refdata/BlowfishCipher.h"

#include "refdata/BlowfishInitialTables.h"


namespace velmar {
namespace {

// Bytes 78 56 34 12 give 0x12345678 whatever the host's byte order or the pointer's alignment.
// Each byte is widened before the shift, because a promoted int could overflow at << 24.
inline std::uint32_t loadLittleEndian(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
           (std::uint32_t{bytes[3]} << 24);
}

inline void storeLittleEndian(std::uint8_t* bytes, std::uint32_t value) {
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
    bytes[2] = static_cast<std::uint8_t>(value >> 16);
    bytes[3] = static_cast<std::uint8_t>(value >> 24);
}

// F(x) = ((S0[a] + S1[b]) ^ S2[c]) + S3[d], a the most significant byte.
inline std::uint32_t roundFunction(const std::uint32_t* s, std::uint32_t x) {
    // The four S-boxes lie back to back, 256 words each: x = 0x01020304 reads s[1], s[258], s[515]
    // and s[772]. The additions wrap modulo 2^32, as the cipher requires.
    return ((s[x >> 24] + s[256 + ((x >> 16) & 0xFF)]) ^ s[512 + ((x >> 8) & 0xFF)]) + s[768 + (x & 0xFF)];
}

// Two rounds per pass, with the halves trading roles instead of being swapped. The crosswise store
// at the end makes up for this and lets `decipher` run the same steps with the P-array reversed.
inline void encipher(const std::uint32_t* p, const std::uint32_t* s, std::uint32_t& left, std::uint32_t& right) {
    std::uint32_t l = left;
    std::uint32_t r = right;
    l ^= p[0];
    for (int round = 1; round <= 16; round += 2) {
        r ^= roundFunction(s, l) ^ p[round];
        l ^= roundFunction(s, r) ^ p[round + 1];
    }
    r ^= p[17];
    left = r;
    right = l;
}

// Undoes `encipher` by taking p[17] down to p[0]; the round function itself needs no inverse,
// since XORing the same value again cancels it.
inline void decipher(const std::uint32_t* p, const std::uint32_t* s, std::uint32_t& left, std::uint32_t& right) {
    std::uint32_t l = left;
    std::uint32_t r = right;
    l ^= p[17];
    for (int round = 16; round >= 2; round -= 2) {
        r ^= roundFunction(s, l) ^ p[round];
        l ^= roundFunction(s, r) ^ p[round - 1];
    }
    r ^= p[0];
    left = r;
    right = l;
}

// Four independent blocks deciphered side by side. Each block's rounds form
// one long dependency chain of table loads; interleaving four chains keeps
// the processor busy while each waits for its loads. Same rounds, same
// order, block by block, as decipher.
constexpr std::size_t interleavedBlocks = 4;

inline void decipherInterleaved(const std::uint32_t* p, const std::uint32_t* s, std::uint32_t (&left)[interleavedBlocks],
                                std::uint32_t (&right)[interleavedBlocks]) {
    std::uint32_t l[interleavedBlocks];
    std::uint32_t r[interleavedBlocks];
    for (std::size_t k = 0; k < interleavedBlocks; ++k) {
        l[k] = left[k] ^ p[17];
        r[k] = right[k];
    }
    for (int round = 16; round >= 2; round -= 2) {
        // The r halves of all four blocks must be finished before the next line, which feeds them
        // into the round function for l.
        for (std::size_t k = 0; k < interleavedBlocks; ++k) r[k] ^= roundFunction(s, l[k]) ^ p[round];
        for (std::size_t k = 0; k < interleavedBlocks; ++k) l[k] ^= roundFunction(s, r[k]) ^ p[round - 1];
    }
    for (std::size_t k = 0; k < interleavedBlocks; ++k) {
        left[k] = r[k] ^ p[0];
        right[k] = l[k];
    }
}

}  // namespace

BlowfishCipher::BlowfishCipher() : pArray(blowfish_tables::initialP), sBoxes(blowfish_tables::initialS) {}

// Starts again from the initial tables, so nothing of an earlier key remains. An empty key stops
// there, before key[0] would be read, and leaves the state the constructor sets.
void BlowfishCipher::setKey(const std::uint8_t* key, std::size_t keyLength) {
    pArray = blowfish_tables::initialP;
    sBoxes = blowfish_tables::initialS;
    if (keyLength == 0) return;
    std::size_t keyIndex = 0;
    for (std::uint32_t& word : pArray) {
        std::uint32_t keyWord = 0;
        for (int byte = 0; byte < 4; ++byte) {
            // Key bytes enter most significant first, unlike the data words, and the key repeats
            // across words: a 3-byte key k0 k1 k2 gives k0k1k2k0, then k1k2k0k1.
            keyWord = (keyWord << 8) | key[keyIndex];
            keyIndex = keyIndex + 1 == keyLength ? 0 : keyIndex + 1;
        }
        word ^= keyWord;
    }
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    // Each encryption uses the entries replaced so far, and its result is the next one's input.
    // `left` and `right` therefore carry on into the S-box loop without a reset, and neither the
    // order nor the step of two may change.
    for (std::size_t i = 0; i < pArray.size(); i += 2) {
        encryptBlock(left, right);
        pArray[i] = left;
        pArray[i + 1] = right;
    }
    for (std::size_t i = 0; i < sBoxes.size(); i += 2) {
        encryptBlock(left, right);
        sBoxes[i] = left;
        sBoxes[i + 1] = right;
    }
}

void BlowfishCipher::encryptBlock(std::uint32_t& left, std::uint32_t& right) const {
    encipher(pArray.data(), sBoxes.data(), left, right);
}

void BlowfishCipher::decryptBlock(std::uint32_t& left, std::uint32_t& right) const {
    decipher(pArray.data(), sBoxes.data(), left, right);
}

void BlowfishCipher::decryptBuffer(const std::uint8_t* source, std::uint8_t* destination, std::size_t length) const {
    if (length == 0) return;
    // Rounds up to whole blocks: with 8-byte blocks, 8 bytes make one block and 20 make three, so
    // both buffers must then hold 24. The zero check above keeps `length - 1` from wrapping.
    const std::size_t blocks = (length - 1) / blockSize + 1;
    const std::uint32_t* p = pArray.data();
    const std::uint32_t* s = sBoxes.data();
    std::size_t block = 0;
    // All four blocks are read before any is written, so deciphering in
    // place stays correct.
    for (; block + interleavedBlocks <= blocks; block += interleavedBlocks) {
        std::uint32_t left[interleavedBlocks];
        std::uint32_t right[interleavedBlocks];
        for (std::size_t k = 0; k < interleavedBlocks; ++k) {
            const std::uint8_t* in = source + (block + k) * blockSize;
            left[k] = loadLittleEndian(in);
            right[k] = loadLittleEndian(in + 4);
        }
        decipherInterleaved(p, s, left, right);
        for (std::size_t k = 0; k < interleavedBlocks; ++k) {
            std::uint8_t* out = destination + (block + k) * blockSize;
            storeLittleEndian(out, left[k]);
            storeLittleEndian(out + 4, right[k]);
        }
    }
    // The up to three blocks left over; of seven, four are done above and three here.
    for (; block < blocks; ++block) {
        const std::uint8_t* in = source + block * blockSize;
        std::uint8_t* out = destination + block * blockSize;
        std::uint32_t left = loadLittleEndian(in);
        std::uint32_t right = loadLittleEndian(in + 4);
        decipher(p, s, left, right);
        storeLittleEndian(out, left);
        storeLittleEndian(out + 4, right);
    }
}

// Rounds the length up as decryptBuffer does, so the output can be longer than `length`, and the
// whole last block is needed to decrypt it. Each block is loaded before it is stored, so source
// and destination may be the same buffer.
void BlowfishCipher::encryptBuffer(const std::uint8_t* source, std::uint8_t* destination, std::size_t length) const {
    if (length == 0) return;
    const std::size_t blocks = (length - 1) / blockSize + 1;
    const std::uint32_t* p = pArray.data();
    const std::uint32_t* s = sBoxes.data();
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::uint8_t* in = source + block * blockSize;
        std::uint8_t* out = destination + block * blockSize;
        std::uint32_t left = loadLittleEndian(in);
        std::uint32_t right = loadLittleEndian(in + 4);
        encipher(p, s, left, right);
        storeLittleEndian(out, left);
        storeLittleEndian(out + 4, right);
    }
}

}  // namespace velmar
