#include "methods/critical_care/CriticalCareDates.h"
#include "support/PlainTwins.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

namespace velmar {
namespace {

struct ValidityCase {
    const char* text;
    bool valid;
};

TEST(CriticalCareDatesTest, IsValidDateFollowsTheCalendarRule) {
    const ValidityCase cases[] = {
        {"20230401", true},
        {"20000229", true},   // divisible by 400
        {"19000229", false},  // divisible by 100 only
        {"20230229", false},
        {"20240229", true},
        {"20240230", false},
        {"20230431", false},
        {"20230631", false},
        {"20230931", false},
        {"20231131", false},
        {"20230131", true},
        {"20231231", true},
        {"20230001", false},
        {"20231301", false},
        {"20230100", false},
        {"20230132", false},
        {"15821231", false},  // before the first year accepted
        {"15830101", true},
        {"49991231", true},  // the last year accepted
        {"50000101", false},
        {"2023-04-01", false},  // ten characters
        {"2023041", false},
        {"", false},
        {"2023AB01", false},  // letters in the month
        {"202304XY", false},  // letters in the day
        {"YYYY0401", false},
        {"202304  ", false},  // a part of blanks has no digits
        {"2023 401", true},   // leading blank in the month
        {"2023+401", true},   // sign in the month
        {"2023-401", false},  // month -4
        {"2023041a", true},   // reading stops at the letter: day 1
        {"20230a01", false},  // month 0
        {" 2030401", false},  // year 203
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(IsValidDate(entry.text), entry.valid) << entry.text;
    }
}

struct DaysCase {
    const char* start;
    const char* end;
    std::int32_t days;
};

TEST(CriticalCareDatesTest, DaysBetweenCountsJulianDaysAndKeepsZeroAndMinusOneApart) {
    const DaysCase cases[] = {
        {"20230401", "20230401", 0},
        {"20230330", "20230402", 3},
        {"20240228", "20240301", 2},
        {"20230228", "20230301", 1},
        {"20000228", "20000301", 2},
        {"19000228", "19000301", 1},
        {"20230403", "20230401", -2},
        {"20221231", "20230101", 1},
        {"15830101", "49991231", 1248033},
        {"2023-04-01", "20230401", 0},  // not eight characters
        {"20230401", "2023-04-01", 0},
        {"2023AB01", "20230401", 0},  // a part without digits
        {"20230401", "202304XY", 0},
        {"15821231", "20230401", -1},  // year out of range
        {"20230401", "50000101", -1},
        {"20230229", "20230301", -1},
        {"20230401", "20230431", -1},
        {"20230229", "2023AB01", 0},  // unparsable beats invalid
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(DaysBetween(entry.start, entry.end), entry.days) << entry.start << " " << entry.end;
    }
}

// The standard calendar library is an independent reading of the same
// calendar: over random dates of the whole accepted range (and a little
// beyond), validity and day differences must agree with it.
TEST(CriticalCareDatesTest, AgreesWithTheStandardCalendarOverRandomDates) {
    using namespace std::chrono;
    std::mt19937 random(20230401);
    std::uniform_int_distribution<int> yearOf(1570, 5010), monthOf(0, 13), dayOf(0, 32);
    auto format = [](int y, int m, int d) {
        char text[16];
        std::snprintf(text, sizeof text, "%04d%02d%02d", y, m, d);
        return std::string(text);
    };
    for (int round = 0; round < 20000; ++round) {
        const int y1 = yearOf(random), m1 = monthOf(random), d1 = dayOf(random);
        const int y2 = yearOf(random), m2 = monthOf(random), d2 = dayOf(random);
        const year_month_day first{year{y1}, month{static_cast<unsigned>(m1)}, day{static_cast<unsigned>(d1)}};
        const year_month_day second{year{y2}, month{static_cast<unsigned>(m2)}, day{static_cast<unsigned>(d2)}};
        const bool firstValid = first.ok() && y1 >= 1583 && y1 < 5000;
        const bool secondValid = second.ok() && y2 >= 1583 && y2 < 5000;
        const std::string start = format(y1, m1, d1), end = format(y2, m2, d2);
        ASSERT_EQ(IsValidDate(start), firstValid) << start;
        const std::int32_t expected =
            firstValid && secondValid ? static_cast<std::int32_t>((sys_days{second} - sys_days{first}).count()) : -1;
        ASSERT_EQ(DaysBetween(start, end), expected) << start << " " << end;
    }
}

// Every byte value at every position of a few eight-character dates, and
// pairs of positions over the bytes at the edges of the digits, checked
// against a plain reading of the three parts with strtol and the standard
// calendar: validity, and the days to and from a fixed date. Eight digits are
// read by a fast path that tests all eight bytes at once, so the bytes just
// outside '0'..'9' (and those that share a digit's low half) are where it
// could go wrong.
TEST(CriticalCareDatesTest, EveryByteAtEveryPositionReadsAsThePlainReading) {
    const std::string bases[] = {"20230401", "20240229", "15830101", "49991231", "19000228"};
    // False after the first disagreement, so that one fault is reported once.
    const auto expectPlainAnswers = [](const std::string& text) {
        EXPECT_EQ(IsValidDate(text), twin::isValidDate(text)) << testing::PrintToString(text);
        EXPECT_EQ(DaysBetween(text, "20230401"), twin::daysBetween(text, "20230401")) << testing::PrintToString(text);
        EXPECT_EQ(DaysBetween("20230401", text), twin::daysBetween("20230401", text)) << testing::PrintToString(text);
        return !::testing::Test::HasFailure();
    };
    for (const std::string& base : bases) {
        if (!expectPlainAnswers(base)) return;
        for (std::size_t position = 0; position < base.size(); ++position) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string text = base;
                text[position] = static_cast<char>(byte);
                if (!expectPlainAnswers(text)) return;
            }
        }
    }
    const char edges[] = {'/', '0', '1', '8', '9', ':', '?', '@', ' ', '+', '-', '\0', '\t', '\x70',
                          '\xB0', '\xB9', '\xF0', 'P', 'Y', '\x06'};
    for (std::size_t first = 0; first < 8; ++first) {
        for (std::size_t second = first + 1; second < 8; ++second) {
            for (const char a : edges) {
                for (const char b : edges) {
                    std::string text = bases[0];
                    text[first] = a;
                    text[second] = b;
                    if (!expectPlainAnswers(text)) return;
                }
            }
        }
    }
    for (const std::string& shorter : {std::string("2023040"), std::string("202304011"), std::string()}) {
        if (!expectPlainAnswers(shorter)) return;
    }
}

}  // namespace
}  // namespace velmar
