/*
 * Scans text for the first byte that breaks UTF-8, and builds both the validity test and the
 * repair on that one scan. The scan steps over whole sequences, so its index stands at the start
 * of a character or at the end of the text.
 */
#include "host/output/Utf8Text.h"

#include <cstdint>
#include <cstring>

namespace velmar::host {

std::size_t invalidUtf8At(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t index = 0;
    while (index < size) {
        // Requests are mostly ASCII: eight bytes at a time while no high bit is set.
        if (index + 8 <= size) {
            std::uint64_t word;
            // The copy avoids an unaligned read, and the mask tests the top bit of all eight
            // bytes, so byte order does not matter.
            std::memcpy(&word, bytes + index, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                index += 8;
                continue;
            }
        }
        const unsigned char lead = bytes[index];
        if (lead < 0x80) {
            ++index;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;   // the range of the second byte
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // overlong
            if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;   // overlong
            if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
        } else {
            return index;  // a continuation byte, C0, C1 or F5 to FF
        }
        // This must come before the later bytes are read: E2 82 at the end of the text leaves 2
        // bytes where 3 are needed.
        if (size - index < length) return index;
        if (bytes[index + 1] < low || bytes[index + 1] > high) return index;
        for (std::size_t next = 2; next < length; ++next) {
            if (bytes[index + next] < 0x80 || bytes[index + next] > 0xBF) return index;
        }
        index += length;
    }
    return std::string_view::npos;
}

bool isValidUtf8(std::string_view text) { return invalidUtf8At(text) == std::string_view::npos; }

std::string withInvalidUtf8Replaced(std::string_view text) {
    std::string result;
    for (;;) {
        const std::size_t bad = invalidUtf8At(text);
        if (bad == std::string_view::npos) break;
        result.append(text.substr(0, bad));
        result.append("\xEF\xBF\xBD");
        // Only the bad byte is dropped before the next scan, so a cut-off E2 82 gives two
        // replacement characters, one for E2 and one for the 82 then left stray.
        text.remove_prefix(bad + 1);
    }
    result.append(text);
    return result;
}

}  // namespace velmar::host
