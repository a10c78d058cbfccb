#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

// Plain, obviously correct readings and writings that the core's fast paths
// must agree with: written for clarity, one byte or one part at a time, and
// shared by the tests and the differential fuzz target so that both judge
// the fast paths by the same rules.
namespace velmar::twin {

// `value` as a JSON string the way the compact JSON writer writes it: the
// two-character escapes for '"', '\\', '\b', '\t', '\n', '\f' and '\r', "\u00XX"
// in upper-case hexadecimal for the other control characters, every other byte
// as it is, and the value ending at its first NUL byte.
inline std::string jsonString(std::string_view value) {
    std::string written = "\"";
    for (const char character : value) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte == 0) break;
        switch (character) {
            case '"': written += "\\\""; break;
            case '\\': written += "\\\\"; break;
            case '\b': written += "\\b"; break;
            case '\t': written += "\\t"; break;
            case '\n': written += "\\n"; break;
            case '\f': written += "\\f"; break;
            case '\r': written += "\\r"; break;
            default:
                if (byte < 0x20) {
                    const char* const hex = "0123456789ABCDEF";
                    written += "\\u00";
                    written += hex[byte >> 4];
                    written += hex[byte & 0xF];
                } else {
                    written += character;
                }
        }
    }
    return written + "\"";
}

// A date text's year, month and day as the C library's strtol reads each
// part (characters 1-4, 5-6, 7-8); none when the text is not eight
// characters long or a part holds no number.
struct DateParts {
    long year;
    long month;
    long day;
};

inline std::optional<DateParts> dateParts(std::string_view text) {
    if (text.size() != 8) return std::nullopt;
    const auto part = [&text](std::size_t offset, std::size_t length) -> std::optional<long> {
        const std::string copy(text.substr(offset, length));  // strtol stops at an embedded NUL, as at any non-digit
        char* end = nullptr;
        const long value = std::strtol(copy.c_str(), &end, 10);
        if (end == copy.c_str()) return std::nullopt;
        return value;
    };
    const auto year = part(0, 4);
    const auto month = part(4, 2);
    const auto day = part(6, 2);
    if (!year || !month || !day) return std::nullopt;
    return DateParts{*year, *month, *day};
}

// The parts' day on the Gregorian calendar, by the standard calendar library;
// none unless the year lies in 1583..4999 and the month and day exist.
inline std::optional<std::chrono::sys_days> calendarDay(const DateParts& parts) {
    if (parts.year < 1583 || parts.year > 4999 || parts.month < 1 || parts.month > 12 || parts.day < 1 ||
        parts.day > 31)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(parts.year)},
                                           std::chrono::month{static_cast<unsigned>(parts.month)},
                                           std::chrono::day{static_cast<unsigned>(parts.day)}};
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days{date};
}

inline bool isValidDate(std::string_view text) {
    const auto parts = dateParts(text);
    return parts && calendarDay(*parts);
}

// Days from `start` to `end`: 0 when either text does not read as three
// parts, -1 when either is no calendar date.
inline std::int32_t daysBetween(std::string_view start, std::string_view end) {
    const auto startParts = dateParts(start);
    const auto endParts = dateParts(end);
    if (!startParts || !endParts) return 0;
    const auto startDay = calendarDay(*startParts);
    const auto endDay = calendarDay(*endParts);
    if (!startDay || !endDay) return -1;
    return static_cast<std::int32_t>((*endDay - *startDay).count());
}

}  // namespace velmar::twin
