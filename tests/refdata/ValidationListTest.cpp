#include "refdata/ValidationList.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace velmar {
namespace {

using namespace std::string_view_literals;

// Values that a word built carelessly would confuse: one a prefix of another,
// trailing and leading zero bytes, the empty value, sizes around 4 (where the
// two loads overlap) and 7 (the longest value held as a word).
const std::string_view confusable[] = {
    ""sv,      "\0"sv,      "\0\0"sv,     "1"sv,        "1\0"sv,      "\0" "1"sv,  "11"sv,       "12"sv,
    "21"sv,    "121"sv,     "112"sv,      "1234"sv,     "1243"sv,     "12345"sv,   "1234\0"sv,   "21345"sv,
    "123456"sv, "1234567"sv, "1234566"sv, "12345678"sv, "123456789"sv,
};

// Each value alone, and every prefix of the table as one list (so lists both
// small enough to be scanned and too large or too long for it): a list holds
// exactly what was inserted, each once.
TEST(ValidationList, HoldsExactlyWhatWasInsertedHoweverItIsHeld) {
    for (std::size_t count = 0; count <= std::size(confusable); ++count) {
        ValidationList list;
        std::set<std::string_view> expected;
        for (std::size_t index = 0; index < count; ++index) {
            EXPECT_TRUE(list.insert(confusable[index]));
            EXPECT_FALSE(list.insert(confusable[index]));  // held once
            expected.insert(confusable[index]);
        }
        list.shrinkToFit();
        EXPECT_EQ(list.size(), count);
        for (const std::string_view value : confusable) {
            EXPECT_EQ(list.contains(value), expected.count(value) == 1)
                << "list of " << count << ", value of size " << value.size();
        }
    }
}

// A list made only of short values but too many of them for scanning still
// finds them all, also those inserted before it grew past the limit.
TEST(ValidationList, ManyShortValues) {
    ValidationList list;
    for (int code = 0; code < 40; ++code) list.insert(std::to_string(code));
    for (int code = 0; code < 40; ++code) EXPECT_TRUE(list.contains(std::to_string(code))) << code;
    EXPECT_FALSE(list.contains("40"));
    EXPECT_FALSE(list.contains("00"));
}

}  // namespace
}  // namespace velmar
