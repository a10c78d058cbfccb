/*
 * Runs text or whole files through a Blowfish cipher under a key given with each call. The file
 * forms read the entire input into memory before the output is opened, so an input that cannot be
 * opened leaves the output file untouched. Both text forms work in place on a copy of their
 * argument that is first brought up to whole blocks.
 */
#include "refdata/ReferenceFileCodec.h"

#include "refdata/BlowfishCipher.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>

namespace velmar {
namespace {

constexpr char paddingByte = '"';

BlowfishCipher keyedCipher(std::string_view key) {
    BlowfishCipher cipher;
    cipher.setKey(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    return cipher;
}

std::size_t roundUpToBlocks(std::size_t length) {
    // With 8-byte blocks, 13 gives 20 / 8 * 8 = 16, while 16 stays 16 and 0 stays 0.
    return (length + BlowfishCipher::blockSize - 1) / BlowfishCipher::blockSize * BlowfishCipher::blockSize;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) return std::nullopt;
    return content;
}

bool writeWholeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    if (!stream) return false;
    stream.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes what is still buffered, so a full disk may only show here; the state must be
    // tested afterwards.
    stream.close();
    return !stream.fail();
}

}  // namespace

std::string encipherText(std::string_view plain, std::string_view key) {
    std::string text(plain);
    // Text that already fills whole blocks gets no padding; 13 bytes get 3.
    text.resize(roundUpToBlocks(text.size()), paddingByte);
    auto* bytes = reinterpret_cast<std::uint8_t*>(text.data());
    keyedCipher(key).encryptBuffer(bytes, bytes, text.size());
    return text;
}

std::string decipherText(std::string_view cipher, std::string_view key) {
    std::string text(cipher);
    const std::size_t length = text.size();
    text.resize(roundUpToBlocks(length), '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(text.data());
    keyedCipher(key).decryptBuffer(bytes, bytes, text.size());
    // Drops the zero bytes added above, so the result is never longer than the input.
    text.resize(length);

    // The 4 bytes "a,b" and LF are enciphered with 4 quote bytes after them: the LF is found at 3,
    // the tail is 8 - 3 - 1 = 4, and the text is cut back to 4. Without any LF the padding stays.
    const std::size_t lastLineEnd = text.rfind('\n');
    if (lastLineEnd != std::string::npos) {
        const std::size_t tail = text.size() - lastLineEnd - 1;
        if (tail < BlowfishCipher::blockSize && text.find_first_not_of(paddingByte, lastLineEnd + 1) == std::string::npos)
            text.resize(lastLineEnd + 1);
    }
    return text;
}

bool encipherFile(const std::filesystem::path& in, const std::filesystem::path& out, std::string_view key) {
    const std::optional<std::string> plain = readWholeFile(in);
    return plain && writeWholeFile(out, encipherText(*plain, key));
}

bool decipherFile(const std::filesystem::path& in, const std::filesystem::path& out, std::string_view key) {
    const std::optional<std::string> cipher = readWholeFile(in);
    return cipher && writeWholeFile(out, decipherText(*cipher, key));
}

}  // namespace velmar
