/*
 * Guesses from its first bytes what an unreadable input is and words the guess as a phrase with a
 * remedy. likelyEncodedKind compares the bytes with known file signatures and then looks for
 * UTF-16; likelyInputKind asks it first and goes on to the text forms only when it finds nothing.
 * The tests run from the most specific to the loosest, and the first match wins.
 */
#include "host/text/InputKindHint.h"

#include <algorithm>
#include <array>

namespace velmar::host {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

struct CompressedFormat {
    std::string_view magic;
    std::string_view name;
    std::string_view reader;
};

// The lengths are given because a view made from a bare pointer stops at the first NUL, and the xz
// signature ends in one. Its literal is split after \xfd so that the 7 is not read as a further
// hex digit.
constexpr std::array<CompressedFormat, 5> compressedFormats{{
    {std::string_view("\x1f\x8b", 2), "gzip", "zcat FILE"},
    {std::string_view("BZh", 3), "bzip2", "bzcat FILE"},
    {std::string_view("\xfd"
                      "7zXZ\0",
                      6),
     "xz", "xzcat FILE"},
    {std::string_view("\x28\xb5\x2f\xfd", 4), "zstd", "zstdcat FILE"},
    {std::string_view("PK\x03\x04", 4), "zip", "unzip -p FILE"},
}};

// ASCII text in UTF-16 has a NUL in every other byte.
bool looksLikeUtf16(std::string_view text) {
    const std::size_t sampled = std::min<std::size_t>(text.size(), 64);
    if (sampled < 8) return false;
    std::size_t evenZeros = 0;
    std::size_t oddZeros = 0;
    for (std::size_t index = 0; index < sampled; ++index) {
        if (text[index] == '\0') ++(index % 2 == 0 ? evenZeros : oddZeros);
    }
    const std::size_t half = sampled / 2;
    // One side must be at least three quarters NUL: of 64 bytes each side has 32, so 24 are
    // enough. A few characters outside ASCII therefore do not hide the pattern.
    return evenZeros * 4 >= half * 3 || oddZeros * 4 >= half * 3;
}

}  // namespace

std::string likelyEncodedKind(std::string_view firstBytes, std::string_view readingCommand) {
    for (const CompressedFormat& format : compressedFormats) {
        if (startsWith(firstBytes, format.magic)) {
            return std::string("a ") + std::string(format.name) +
                   "-compressed file (decompress it first: " + std::string(format.reader) + " | " +
                   std::string(readingCommand) + ")";
        }
    }
    if (startsWith(firstBytes, "\xff\xfe") || startsWith(firstBytes, "\xfe\xff") || looksLikeUtf16(firstBytes)) {
        return "UTF-16 text (velmar reads UTF-8: convert it first, e.g. iconv -f UTF-16 -t UTF-8 FILE | " +
               std::string(readingCommand) + ")";
    }
    return {};
}

std::string likelyInputKind(std::string_view firstLine) {
    // Has to come first: UTF-16 text without a byte order mark can start with the byte '[' and
    // would be taken for a JSON array below.
    if (std::string kind = likelyEncodedKind(firstLine, "velmar group"); !kind.empty()) return kind;
    std::string_view text = firstLine;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // Tested before the CSV form, since an array such as [1,2] has a comma and no brace and would
    // pass for a header row.
    if (!text.empty() && text.front() == '[') {
        return "one JSON array, not JSON Lines (give one request object per line)";
    }
    // A header row: separated text, no braces, no control bytes.
    const bool separated =
        std::any_of(text.begin(), text.end(), [](char c) { return c == ',' || c == ';' || c == '\t'; });
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there, and a
        // header with accented UTF-8 letters would count as control bytes. '\r' is let through for
        // lines that end in CRLF.
        return c == '{' || (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r');
    });
    if (!text.empty() && separated && plain) {
        return "a CSV file (velmar group reads CSV extracts with --format csv, or from a FILE named .csv)";
    }
    return {};
}

}  // namespace velmar::host
