#include "host/output/Utf8Text.h"

#include <cstdint>
#include <cstring>

namespace velmar::host {

bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t index = 0;
    while (index < size) {
        // Requests are mostly ASCII: eight bytes at a time while no high bit is set.
        if (index + 8 <= size) {
            std::uint64_t word;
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
            return false;  // a continuation byte, C0, C1 or F5 to FF
        }
        if (size - index < length) return false;
        if (bytes[index + 1] < low || bytes[index + 1] > high) return false;
        for (std::size_t next = 2; next < length; ++next) {
            if (bytes[index + next] < 0x80 || bytes[index + next] > 0xBF) return false;
        }
        index += length;
    }
    return true;
}

}  // namespace velmar::host
