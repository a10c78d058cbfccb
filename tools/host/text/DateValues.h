#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::host {

// Whether `value` is written as a date of the methods: eight digits, year,
// month and day ("20230401"). Only the form is looked at: 20231345 passes.
bool isEightDigitDate(std::string_view value);

// The other spellings of dates that a host may turn into eight digits before
// grouping, on request (velmar group --dates iso,dmy). Each spelling takes
// whole dates only, checked against the calendar; anything else is left as
// it is (and counted by DateValueCounts):
//
//   iso   2023-10-01, also 2023/10/01 and a time after the date
//         ("2023-10-01 00:00:00", "2023-10-01T08:30:00Z"), as databases export them
//   dmy   01/10/2023 or 1/10/2023, also with '-' or '.' between the parts
//   mdy   10/01/2023 or 10/1/2023, likewise
//
// dmy and mdy read the same texts differently, so at most one of them is
// given.
class DateConversion {
public:
    DateConversion() = default;
    // "iso", "dmy", "mdy" or several joined by ',' ("iso,dmy"); throws
    // UsageError for anything else and for dmy with mdy.
    static DateConversion parse(std::string_view list);

    bool any() const { return iso || dayFirst || monthFirst; }
    // The eight digits for `value` written in one of the spellings, or ""
    // when it is not one of them (or names no day of the calendar).
    std::string convert(std::string_view value) const;
    // "iso,dmy", as parse takes it.
    std::string text() const;

private:
    bool iso = false;
    bool dayFirst = false;
    bool monthFirst = false;
};

// Per date item, the values a run handed to the plug-in that were not eight
// digits (empty values are not counted: a blank is the methods' own error),
// with where the first of them stood, and the values a DateConversion turned
// into eight digits. Gathered per batch and merged in input order.
struct DateValueCounts {
    struct Item {
        std::int64_t notEightDigits = 0;
        std::string firstWhere;  // "FILE:LINE" of the first such value
        std::int64_t converted = 0;
    };
    std::map<std::string, Item> items;  // by item name

    void addNotEightDigits(const std::string& item, std::string_view where);
    void addConverted(const std::string& item) { ++items[item].converted; }
    void merge(const DateValueCounts& later);
    bool empty() const { return items.empty(); }

    // One warning a date item with values that are not eight digits,
    // "CC_Start_Date: 585 values are not dates of eight digits (YYYYMMDD),
    // the first at x.csv:2; ...", without the program's name; `option`
    // names the way to ask for a conversion ("--dates" on the command line).
    std::vector<std::string> warnings(const std::string& option) const;
    // How many values were converted, all items together.
    std::int64_t convertedValues() const;
};

}  // namespace velmar::host
