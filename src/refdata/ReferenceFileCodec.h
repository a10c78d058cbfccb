#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmar {

// Converts between plain comma-separated text and the enciphered form of the
// reference files.
//
// Enciphered files consist of whole 8-byte blocks: the plain text is padded
// with quote bytes up to a multiple of 8. A quote byte only toggles quoting and
// is never stored, so the padding after a final LF reads as a dropped empty
// row and the loaders see exactly the rows of the plain text. Deciphering
// removes that padding again: quote bytes that are all that follows the last
// LF, at most 7 of them.
std::string encipherText(std::string_view plain, std::string_view key);
// A trailing partial block (not written by encipherText) is deciphered as if
// padded with zero bytes; its bytes carry no meaning.
std::string decipherText(std::string_view cipher, std::string_view key);

// File forms of the above; false when the input cannot be read or the output
// cannot be written completely.
bool encipherFile(const std::filesystem::path& in, const std::filesystem::path& out, std::string_view key);
bool decipherFile(const std::filesystem::path& in, const std::filesystem::path& out, std::string_view key);

}  // namespace velmar
