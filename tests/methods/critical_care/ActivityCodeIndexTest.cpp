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

}  // namespace
}  // namespace velmar
