#pragma once

#include "model/Episode.h"

#include <cstdint>
#include <string>
#include <string_view>

// Date arithmetic and the day-date checks shared by the critical-care
// methods. Dates are eight characters, year, month and day ("20230401"); each
// part is read as the C library's string-to-integer conversion reads it
// (leading blanks and a sign allowed, reading stops at the first other
// character, a part without digits fails).
// None of these functions throws or overflows, whatever the text holds.
namespace velmar {

// True when `text` is eight characters whose parts parse and form a valid
// date of the Gregorian calendar between the years 1583 and 4999.
bool IsValidDate(std::string_view text);

// The number of days from `start` to `end` (negative when `end` is earlier).
// 0 when either text is not eight characters long or any part fails to parse;
// -1 when either date is not a valid calendar date.
std::int32_t DaysBetween(std::string_view start, std::string_view end);

// The date checks of a critical-care day: "CCDate" and then "DISDATE" each
// get an "is blank" error when absent or empty, or an "is invalid" error
// carrying the text when it is no valid date. True when neither check failed.
bool checkCriticalCareDayDates(Episode& day);

// The single value of `name`, or the empty text when the record lacks it;
// never creates the item.
inline std::string_view itemOrEmpty(const Episode& record, ItemName name) {
    const std::string* value = record.findItem(name);
    return value ? std::string_view(*value) : std::string_view();
}

}  // namespace velmar
