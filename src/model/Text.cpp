/*
 * Reads leading integers from text in two stages, beside small helpers for writing, case and
 * prefixes. Both integer readers first try plainDigits, then hand any other text to
 * readLeadingNumber. They differ in the outcome: for missing digits or a value out of range,
 * parseLeadingInt32 gives nothing, while leadingInteger gives 0 or the nearest limit.
 */
#include "model/Text.h"

#include <charconv>
#include <limits>

namespace velmar::text {
namespace {

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads optional white space, sign and digits; reports whether any digit was
// seen and whether the magnitude exceeded the 32-bit range.
struct LeadingNumber {
    bool hasDigits = false;
    bool overflow = false;
    bool negative = false;
    std::int64_t magnitude = 0;  // capped just above the 32-bit range
};

LeadingNumber readLeadingNumber(std::string_view text) {
    LeadingNumber number;
    std::size_t position = 0;
    while (position < text.size() && isCSpace(text[position])) ++position;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        number.negative = text[position] == '-';
        ++position;
    }
    // The cap, 2147483649, lies outside the range with either sign, while "-2147483648" still
    // fits, its magnitude being one below the cap. Once the cap is reached, further digits are
    // passed over, so the product cannot overflow 64 bits.
    constexpr std::int64_t cap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 2;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
        number.hasDigits = true;
        if (number.magnitude < cap) number.magnitude = number.magnitude * 10 + (text[position] - '0');
        ++position;
    }
    if (number.magnitude >= cap) number.magnitude = cap;
    const std::int64_t value = number.negative ? -number.magnitude : number.magnitude;
    number.overflow = value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min();
    return number;
}

// The value of one to nine plain digits, the usual shape of a number item,
// which the general reading above gives alike; -1 for any other text.
std::int32_t plainDigits(std::string_view text) {
    // Nine digits reach at most 999999999, so the sum below fits 32 bits.
    if (text.empty() || text.size() > 9) return -1;
    std::int32_t value = 0;
    for (const char c : text) {
        // A character below '0' wraps to a large unsigned value, so one comparison rejects both
        // sides.
        const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
        if (digit > 9) return -1;
        value = value * 10 + static_cast<std::int32_t>(digit);
    }
    return value;
}

}  // namespace

std::optional<std::int32_t> parseLeadingInt32(std::string_view text) {
    if (const std::int32_t plain = plainDigits(text); plain >= 0) return plain;
    const LeadingNumber number = readLeadingNumber(text);
    if (!number.hasDigits || number.overflow) return std::nullopt;
    return static_cast<std::int32_t>(number.negative ? -number.magnitude : number.magnitude);
}

std::int32_t leadingInteger(std::string_view text) {
    if (const std::int32_t plain = plainDigits(text); plain >= 0) return plain;
    const LeadingNumber number = readLeadingNumber(text);
    if (!number.hasDigits) return 0;
    // The capped magnitude is enough here: "-99999999999" becomes -2147483649 and saturates to
    // -2147483648.
    return saturate(number.negative ? -number.magnitude : number.magnitude);
}

std::int32_t saturate(std::int64_t value) {
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::string decimal(std::int64_t value) {
    // The longest value, "-9223372036854775808", takes 20 characters, so the conversion cannot
    // fail; it writes no NUL, hence the end taken from result.ptr.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

void toUpperAscii(std::string& text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
}

// A text shorter than the prefix gives a shorter piece, which compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace velmar::text
