#include "refdata/ValidationList.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// Bytes the values are made of: digits and letters as codes hold them, and
// the bytes a word built carelessly would confuse (zero, 0x7F, 0x80, 0xFF).
constexpr char valueBytes[] = {'0', '1', '9', 'A', 'Z', 'a', '\0', '\x7F', '\x80', '\xFF', ' ', '+', 'X',
                               '3', '2', 'H', 'D', 'z', '\x01'};

// Value `number` of length `length`: distinct for distinct numbers below
// std::size(valueBytes), with a different mix of bytes at each position.
std::string listValue(std::size_t length, std::size_t number) {
    std::string value(length, ' ');
    for (std::size_t position = 0; position < length; ++position) {
        value[position] = valueBytes[(number + position * (position + 3)) % std::size(valueBytes)];
    }
    return value;
}

// Texts one byte away from `value`: each position changed in its low bit, its
// high bit, to zero and to the next byte; a byte added or removed at the end.
std::vector<std::string> nearMisses(const std::string& value) {
    std::vector<std::string> misses;
    for (std::size_t position = 0; position < value.size(); ++position) {
        const auto byte = static_cast<unsigned char>(value[position]);
        for (const unsigned char replacement : {static_cast<unsigned char>(byte ^ 0x01), static_cast<unsigned char>(byte ^ 0x80),
                                                 static_cast<unsigned char>(0), static_cast<unsigned char>(byte + 1)}) {
            std::string miss = value;
            miss[position] = static_cast<char>(replacement);
            misses.push_back(miss);
        }
    }
    misses.push_back(value + std::string(1, '\0'));
    misses.push_back(value + "0");
    if (!value.empty()) misses.push_back(value.substr(0, value.size() - 1));
    return misses;
}

// Lists of values of one length, for every length from 0 to 16 and every
// list length from 0 to 17 (one past the word form), and lists mixing every
// length, against std::set: each held value is found, and each near miss of a
// held value is answered as the set answers it.
TEST(ValidationList, AgreesWithAPlainSetForEveryValueLengthAndListLength) {
    std::vector<std::vector<std::string>> lists;
    for (std::size_t length = 0; length <= 16; ++length) {
        for (std::size_t count = 0; count <= 17; ++count) {
            std::vector<std::string> values;
            for (std::size_t number = 0; number < count; ++number) values.push_back(listValue(length, number));
            lists.push_back(values);
        }
    }
    for (std::size_t count = 1; count <= 17; ++count) {
        std::vector<std::string> mixed;
        for (std::size_t number = 0; number < count; ++number) mixed.push_back(listValue(1 + (number * 5) % 16, number));
        lists.push_back(mixed);
    }
    for (const std::vector<std::string>& values : lists) {
        ValidationList list;
        std::set<std::string> plain;
        for (const std::string& value : values) ASSERT_EQ(list.insert(value), plain.insert(value).second);
        list.shrinkToFit();
        ASSERT_EQ(list.size(), plain.size());
        for (const std::string& value : values) {
            ASSERT_TRUE(list.contains(value)) << "held value of size " << value.size() << " in a list of "
                                              << values.size();
            for (const std::string& miss : nearMisses(value)) {
                ASSERT_EQ(list.contains(miss), plain.count(miss) == 1)
                    << "near miss of size " << miss.size() << " in a list of " << values.size();
            }
        }
    }
}

}  // namespace
}  // namespace velmar
