/*
 * Recognises dates of eight digits, rewrites other spellings into that form and counts what was
 * found for each date item. A DateConversion is made by parse from the option's list; convert then
 * tries the spellings switched on, and each ends in the same calendar check before any digits are
 * written. An empty string stands for "not converted" throughout. DateValueCounts is separate from
 * the conversion: its callers report each value to it, and batches are merged before the warnings
 * are drawn up.
 */
#include "host/text/DateValues.h"

#include "host/HostErrors.h"

#include <numeric>

namespace velmar::host {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number of the digits at `at`, `count` of them; -1 when they are not all digits.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return -1;
    int value = 0;
    for (std::size_t index = at; index < at + count; ++index) {
        if (!isDigit(text[index])) return -1;
        value = value * 10 + (text[index] - '0');
    }
    return value;
}

// The month is checked before it indexes the table. February gets its 29th day in 2024 and 2000,
// but not in 1900, which is divisible by 100 and not by 400.
bool isCalendarDay(int year, int month, int day) {
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= monthDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string eightDigits(int year, int month, int day) {
    if (!isCalendarDay(year, month, day)) return {};
    std::string text(8, '0');
    // Fills the year from its last digit to its first, so year 45 becomes "0045". Four places are
    // written, which suits the callers, since both read the year from exactly four digits.
    for (int at = 3; at >= 0; --at, year /= 10) text[static_cast<std::size_t>(at)] = static_cast<char>('0' + year % 10);
    text[4] = static_cast<char>('0' + month / 10);
    text[5] = static_cast<char>('0' + month % 10);
    text[6] = static_cast<char>('0' + day / 10);
    text[7] = static_cast<char>('0' + day % 10);
    return text;
}

// YYYY-MM-DD or YYYY/MM/DD, alone or followed by a time ("T08:30", " 00:00:00").
std::string fromIso(std::string_view text) {
    // The length is tested first because the other tests read positions 4 and 7. Both separators
    // must be the same: 2023-10/01 is refused.
    if (text.size() < 10 || (text[4] != '-' && text[4] != '/') || text[7] != text[4]) return {};
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    if (year < 0 || month < 0 || day < 0) return {};
    if (text.size() > 10) {
        // Of the time, only two hour digits and the colon after them are looked at. The rest, a
        // zone included, is ignored, and the day stays as written.
        const bool time =
            (text[10] == 'T' || text[10] == ' ') && digitsAt(text, 11, 2) >= 0 && text.size() > 13 && text[13] == ':';
        if (!time) return {};
    }
    return eightDigits(year, month, day);
}

// D/M/YYYY with one or two digits for the first two parts and '/', '-' or
// '.' between them: the two parts in the order they stand.
bool splitShortDate(std::string_view text, int& first, int& second, int& year) {
    std::size_t at = 0;
    // Reads at most two digits and leaves `at` on the first character not taken. In 123/4/2023
    // that is the 3, which then fails as a separator.
    auto part = [&](int& value) {
        std::size_t digits = 0;
        value = 0;
        while (at < text.size() && isDigit(text[at]) && digits < 2) {
            value = value * 10 + (text[at++] - '0');
            ++digits;
        }
        return digits > 0;
    };
    if (!part(first) || at >= text.size()) return false;
    const char separator = text[at];
    if (separator != '/' && separator != '-' && separator != '.') return false;
    ++at;
    if (!part(second) || at >= text.size() || text[at] != separator) return false;
    ++at;
    // Exactly four characters must remain, so unlike the iso form this one takes no time after the
    // date.
    if (text.size() - at != 4) return false;
    year = digitsAt(text, at, 4);
    return year >= 0;
}

}  // namespace

bool isEightDigitDate(std::string_view value) {
    if (value.size() != 8) return false;
    for (char c : value) {
        if (!isDigit(c)) return false;
    }
    return true;
}

DateConversion DateConversion::parse(std::string_view list) {
    DateConversion conversion;
    std::string_view rest = list;
    for (;;) {
        // Without a comma substr takes all that is left. An empty name, from an empty list or a
        // trailing comma, matches no spelling and ends in the throw.
        const std::size_t comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        if (name == "iso") {
            conversion.iso = true;
        } else if (name == "dmy") {
            conversion.dayFirst = true;
        } else if (name == "mdy") {
            conversion.monthFirst = true;
        } else {
            throw UsageError("--dates takes iso, dmy or mdy, or several joined by ',' (iso,dmy), not \"" +
                             std::string(list) + "\"");
        }
        // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and
        // repeat the last name for ever.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (conversion.dayFirst && conversion.monthFirst) {
        throw UsageError("--dates: dmy and mdy read 01/02/2023 differently; give one of them");
    }
    return conversion;
}

std::string DateConversion::convert(std::string_view value) const {
    // No text fits both forms, since this one needs its separator at position 4 and a short date
    // has its first at 1 or 2.
    if (iso) {
        std::string converted = fromIso(value);
        if (!converted.empty()) return converted;
    }
    if (dayFirst || monthFirst) {
        int first = 0;
        int second = 0;
        int year = 0;
        if (splitShortDate(value, first, second, year)) {
            // 01/10/2023 splits into 1 and 10, giving 20231001 with the day first and 20230110
            // with the month first. The other order is not tried when the calendar refuses one:
            // 25/12/2023 read month first gives an empty text.
            return dayFirst ? eightDigits(year, second, first) : eightDigits(year, first, second);
        }
    }
    return {};
}

std::string DateConversion::text() const {
    std::string names;
    // The order is fixed, so a conversion parsed from "dmy,iso" is given back as "iso,dmy".
    for (auto [given, name] : {std::pair{iso, "iso"}, std::pair{dayFirst, "dmy"}, std::pair{monthFirst, "mdy"}}) {
        if (given) names += (names.empty() ? "" : ",") + std::string(name);
    }
    return names;
}

void DateValueCounts::addNotEightDigits(const std::string& item, std::string_view where) {
    Item& counts = items[item];
    // The count is tested before it goes up, so only the first value sets the place.
    if (counts.notEightDigits++ == 0) counts.firstWhere.assign(where);
}

void DateValueCounts::merge(const DateValueCounts& later) {
    for (const auto& [name, counts] : later.items) {
        Item& into = items[name];
        // Keeps the earlier place if there is one, which is why `later` must hold values that come
        // after these in the input.
        if (into.notEightDigits == 0) into.firstWhere = counts.firstWhere;
        into.notEightDigits += counts.notEightDigits;
        into.converted += counts.converted;
    }
}

std::vector<std::string> DateValueCounts::warnings(const std::string& option) const {
    std::vector<std::string> lines;
    for (const auto& [name, counts] : items) {
        // An item can be here for its converted values alone; it then has no first place to name.
        if (counts.notEightDigits == 0) continue;
        const bool one = counts.notEightDigits == 1;
        lines.push_back(name + ": " + std::to_string(counts.notEightDigits) + (one ? " value is" : " values are") +
                        " not a date of eight digits (YYYYMMDD), the first at " + counts.firstWhere +
                        "; the methods read such a date wrongly (critical-care days, for one): write dates as "
                        "YYYYMMDD, or give " +
                        option +
                        " iso, dmy or mdy to convert 2023-10-01, 01/10/2023 or "
                        "10/01/2023 before grouping");
    }
    return lines;
}

std::int64_t DateValueCounts::convertedValues() const {
    // The start value is 64 bits wide because std::accumulate sums in its type; a plain 0 would
    // sum in int.
    return std::accumulate(items.begin(), items.end(), std::int64_t{0},
                           [](std::int64_t sum, const auto& entry) { return sum + entry.second.converted; });
}

}  // namespace velmar::host
