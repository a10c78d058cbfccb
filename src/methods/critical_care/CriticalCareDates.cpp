#include "methods/critical_care/CriticalCareDates.h"

#include "model/ItemNames.h"
#include "model/Text.h"

#include <cstddef>
#include <cstring>
#include <optional>

namespace velmar {
namespace {

struct DateParts {
    std::int32_t year = 0;
    std::int32_t month = 0;
    std::int32_t day = 0;
};

// Splits an eight-character date into its year (1-4), month (5-6) and day
// (7-8) parts; absent when the length is wrong or a part has no digits. The
// parts are at most four characters, so they always fit.
std::optional<DateParts> parseDate(std::string_view text) {
    if (text.size() != 8) return std::nullopt;
    // Eight digits, the usual shape, read directly: each part then reads as
    // its plain digits, exactly as the general reading below gives it. All
    // eight bytes are tested at once: each lies in '0'..'9' when its high
    // half is 3 before and after adding 6 (no byte can carry into the next).
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, text.data(), 8);
    constexpr std::uint64_t highHalves = 0xF0F0F0F0F0F0F0F0u;
    constexpr std::uint64_t threes = 0x3030303030303030u;
    if ((bytes & highHalves) == threes && ((bytes + 0x0606060606060606u) & highHalves) == threes) {
        const auto digit = [&text](std::size_t index) { return static_cast<std::int32_t>(text[index] - '0'); };
        return DateParts{((digit(0) * 10 + digit(1)) * 10 + digit(2)) * 10 + digit(3), digit(4) * 10 + digit(5),
                         digit(6) * 10 + digit(7)};
    }
    const auto year = text::parseLeadingInt32(text.substr(0, 4));
    const auto month = text::parseLeadingInt32(text.substr(4, 2));
    const auto day = text::parseLeadingInt32(text.substr(6, 2));
    if (!year || !month || !day) return std::nullopt;
    return DateParts{*year, *month, *day};
}

bool isLeapYear(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool isCalendarDate(const DateParts& date) {
    if (date.year < 1583 || date.year >= 5000) return false;
    if (date.month < 1 || date.month > 12) return false;
    if (date.day < 1 || date.day > 31) return false;
    switch (date.month) {
        case 2:
            if (date.day >= 30) return false;
            return date.day < 29 || isLeapYear(date.year);
        case 4:
        case 6:
        case 9:
        case 11:
            return date.day != 31;
        default:
            return true;
    }
}

// Julian Day Number of a date of the proleptic Gregorian calendar; only called
// for valid calendar dates, whose numbers are far inside the 32-bit range.
std::int32_t julianDayNumber(const DateParts& date) {
    const std::int32_t a = (14 - date.month) / 12;
    const std::int32_t y = date.year + 4800 - a;
    const std::int32_t m = date.month + 12 * a - 3;
    return date.day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

}  // namespace

bool IsValidDate(std::string_view text) {
    const auto date = parseDate(text);
    return date && isCalendarDate(*date);
}

std::int32_t DaysBetween(std::string_view start, std::string_view end) {
    const auto startDate = parseDate(start);
    if (!startDate) return 0;
    const auto endDate = parseDate(end);
    if (!endDate) return 0;
    if (!isCalendarDate(*startDate) || !isCalendarDate(*endDate)) return -1;
    return julianDayNumber(*endDate) - julianDayNumber(*startDate);
}

namespace {

bool checkDate(Episode& day, ItemName name) {
    const std::string* date = day.findItem(name);
    if (date == nullptr || date->empty()) {
        day.addError(GroupingError(std::string(name), std::string(), messageBlank, sectionEpisode));
        return false;
    }
    if (!IsValidDate(*date)) {
        day.addError(GroupingError(std::string(name), *date, messageInvalid, sectionEpisode));
        return false;
    }
    return true;
}

}  // namespace

bool checkCriticalCareDayDates(Episode& day) {
    const bool dayDateValid = checkDate(day, item::CCDate);
    const bool dischargeDateValid = checkDate(day, item::DISDATE);
    return dayDateValid && dischargeDateValid;
}

}  // namespace velmar
