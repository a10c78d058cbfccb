#include "model/FlatStringMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

namespace velmar {
namespace {

TEST(FlatStringMap, FindsWhatWasStoredAndNothingElse) {
    FlatStringMap<std::int32_t> map{{"A", 1}, {"B01", -1}, {"", 7}, {"A long code beyond sixteen bytes", 3}};
    map["A"] = 5;  // overwrites, stored once
    EXPECT_EQ(map.size(), 4u);
    ASSERT_NE(map.find("A"), nullptr);
    EXPECT_EQ(*map.find("A"), 5);
    EXPECT_EQ(*map.find(""), 7);
    EXPECT_EQ(*map.find("A long code beyond sixteen bytes"), 3);
    EXPECT_EQ(map.find("B0"), nullptr);
    EXPECT_EQ(map.find("B011"), nullptr);
    EXPECT_FALSE(map.contains("a"));
    EXPECT_EQ(map["new"], 0);  // inserted value-initialised
    EXPECT_EQ(map.size(), 5u);

    map = {{"Z", 2}};
    EXPECT_EQ(map.size(), 1u);
    EXPECT_FALSE(map.contains("A"));
    EXPECT_EQ(*map.find("Z"), 2);
    EXPECT_EQ(FlatStringMap<std::int32_t>{}.find("Z"), nullptr);
}

// Keys of 0 to 24 bytes, so that short keys (hashed as one word) and long
// ones (hashed in full) share the table, and keys differing only in their
// last bytes or in a trailing zero byte meet.
std::string keyOf(unsigned number) {
    using namespace std::string_literals;
    static const std::string stems[] = {""s,   "K"s,          "K0"s, "A0000"s, "H010"s, "\0"s, "HRG code"s,
                                        "a much longer key of 24b"s};
    const std::string stem = stems[number % std::size(stems)];
    return number < 8 ? stem : stem + std::to_string(number / 8) + (number % 16 < 8 ? "" : std::string(1, '\0'));
}

// Random insertions, overwrites and erasures over a small key space (so that
// probe runs collide, wrap and are shifted back) agree with std::map after
// every operation, also across shrinking to fit (which rehashes into fewer
// slots once erasures have emptied the map).
TEST(FlatStringMap, AgreesWithAnOrderedMapUnderInsertionAndErasure) {
    std::mt19937 random(13);
    FlatStringMap<std::int32_t> flat;
    std::map<std::string, std::int32_t> expected;
    for (int step = 0; step < 20000; ++step) {
        const std::string key = keyOf(random() % 300);
        if (random() % 3 == 0) {
            EXPECT_EQ(flat.erase(key), expected.erase(key)) << key;
        } else {
            const auto value = static_cast<std::int32_t>(random() % 1000);
            flat[key] = value;
            expected[key] = value;
        }
        ASSERT_EQ(flat.size(), expected.size());
        if (step % 1000 == 999) flat.shrinkToFit();
        if (step % 97 == 0) {
            for (int probe = 0; probe < 300; ++probe) {
                const std::string name = keyOf(probe);
                const auto found = expected.find(name);
                const std::int32_t* value = flat.find(name);
                ASSERT_EQ(value != nullptr, found != expected.end()) << name << " at step " << step;
                if (value != nullptr) {
                    ASSERT_EQ(*value, found->second) << name;
                }
            }
        }
    }
    for (const auto& [key, value] : expected) EXPECT_EQ(flat.erase(key), 1u);
    EXPECT_TRUE(flat.empty());
    EXPECT_EQ(flat.erase("K1"), 0u);
}

}  // namespace
}  // namespace velmar
