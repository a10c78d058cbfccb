// The read-ahead of a critical-care method's activity tables against the
// tables themselves: every code, two-digit or not, held or not, gets the
// tables' own answer.
#include "methods/critical_care/ActivityCodeIndex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

TEST(ActivityCodeIndex, AnswersAsTheHierarchyAndTheTableForEveryCode) {
    CodeList hierarchy;
    hierarchy.values = {{"00", 4}, {"07", 0}, {"52", 9}, {"99", -1}, {"7", 6}, {"AB", 2}, {"123", 5}};
    const Rule gate, entry;
    TriggerTable activity;
    for (const char* code : {"00", "52", "98", "7", "0A", "123"}) activity.append(code, &gate, "XB01Z", "", &entry);
    activity.finish();
    const ActivityCodeIndex index(hierarchy, activity);

    std::vector<std::string> codes = {"", "7", "0", "AB", "0A", "A0", "123", "052", " 5", "5 ", "-1",
                                      std::string("\0" "5", 2)};
    for (int number = 0; number < 100; ++number) {
        codes.push_back({static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10)});
    }
    for (const std::string& code : codes) {
        SCOPED_TRACE(code);
        const std::int32_t* expected = hierarchy.find(code);
        const std::int32_t* found = index.find(code);
        ASSERT_EQ(found == nullptr, expected == nullptr);
        if (expected != nullptr) {
            EXPECT_EQ(*found, *expected);
        }
        EXPECT_EQ(index.groups(code), activity.find(code));
    }
    // The held codes are found, so the comparison above saw both answers.
    EXPECT_EQ(*index.find("07"), 0);
    EXPECT_EQ(*index.find("99"), -1);
    EXPECT_NE(index.groups("98"), nullptr);
    EXPECT_NE(index.groups("0A"), nullptr);
}

// Every code of two bytes, whatever the bytes (those just outside '0'..'9'
// among them), and every code of one byte and of three bytes that extends a
// held code, over tables holding codes on both sides of the digit range.
TEST(ActivityCodeIndex, EveryTwoByteCodeGetsTheTablesAnswer) {
    CodeList hierarchy;
    hierarchy.values = {{"00", 1}, {"09", 2}, {"90", 3}, {"99", 4}, {"/0", 5}, {"0:", 6}, {"9/", 7}, {":9", 8},
                        {"\xB0\xB9", 9}, {"p9", 10}, {"5", 11}, {"505", 12}};
    const Rule gate, entry;
    TriggerTable activity;
    for (const char* code : {"01", "10", "98", "0/", "/9", "9:", ":0", "\xB9\xB0", "0p", "5", "999"})
        activity.append(code, &gate, "XB01Z", "", &entry);
    activity.finish();
    const ActivityCodeIndex index(hierarchy, activity);
    const auto expectTablesAnswer = [&](const std::string& code) {
        const std::int32_t* expected = hierarchy.find(code);
        const std::int32_t* found = index.find(code);
        EXPECT_EQ(found == nullptr, expected == nullptr) << testing::PrintToString(code);
        if (found != nullptr && expected != nullptr) {
            EXPECT_EQ(*found, *expected) << testing::PrintToString(code);
        }
        EXPECT_EQ(index.groups(code), activity.find(code)) << testing::PrintToString(code);
        return !::testing::Test::HasFailure();
    };
    for (int first = 0; first < 256; ++first) {
        if (!expectTablesAnswer(std::string(1, static_cast<char>(first)))) return;
        for (int second = 0; second < 256; ++second) {
            const std::string code{static_cast<char>(first), static_cast<char>(second)};
            if (!expectTablesAnswer(code)) return;
            if (hierarchy.find(code) != nullptr || activity.find(code) != nullptr) {
                if (!expectTablesAnswer(code + "0") || !expectTablesAnswer("9" + code)) return;
            }
        }
    }
}

}  // namespace
}  // namespace velmar
