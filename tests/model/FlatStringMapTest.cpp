#include "model/FlatStringMap.h"
#include "support/TimeLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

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

// Key `number` of a table: "C" and the number, padded with a byte that is no
// digit (a letter, NUL or 0xFF) to a length between 1 and 16, so keys are
// distinct, both sides of the 8-byte word hash occur and padding bytes vary.
std::string tableKey(unsigned number) {
    static const char paddings[] = {'z', '\0', '\xFF'};
    std::string key = "C" + std::to_string(number);
    const std::size_t length = 1 + (number * 7) % 16;
    if (key.size() < length) key.append(length - key.size(), paddings[number % 3]);
    return key;
}

// Texts one step away from `key`: one byte changed at each position (its low
// bit, its high bit, or zeroed), a NUL appended, the last byte dropped.
std::vector<std::string> nearMisses(const std::string& key) {
    std::vector<std::string> misses;
    for (std::size_t position = 0; position < key.size(); ++position) {
        for (const unsigned char change : {0x01, 0x80}) {
            std::string miss = key;
            miss[position] = static_cast<char>(miss[position] ^ change);
            misses.push_back(miss);
        }
        std::string zeroed = key;
        zeroed[position] = zeroed[position] == '\0' ? '0' : '\0';
        misses.push_back(zeroed);
    }
    misses.push_back(key + std::string(1, '\0'));
    if (!key.empty()) misses.push_back(key.substr(0, key.size() - 1));
    return misses;
}

// Every held key finds its value and every near miss of a key, held or not,
// is answered as std::unordered_map answers it.
void expectSameAnswers(const FlatStringMap<std::int32_t>& flat, const std::unordered_map<std::string, std::int32_t>& plain,
                       unsigned keyCount, const char* stage) {
    ASSERT_EQ(flat.size(), plain.size()) << stage;
    for (unsigned number = 0; number <= keyCount; ++number) {
        const std::string key = tableKey(number);
        std::vector<std::string> probes = nearMisses(key);
        probes.push_back(key);
        for (const std::string& probe : probes) {
            const auto found = plain.find(probe);
            const std::int32_t* value = flat.find(probe);
            ASSERT_EQ(value != nullptr, found != plain.end()) << stage << ", " << keyCount << " keys, probe of size "
                                                              << probe.size() << " near key " << number;
            if (value != nullptr) {
                ASSERT_EQ(*value, found->second) << stage << ", key " << number;
            }
        }
    }
}

// The map against std::unordered_map at every size from 0 to 64, through the
// life of a loaded table: filled, shrunk to fit, half erased, shrunk again and
// refilled. Sizes that are powers of two are where a table left with no free
// slot would make a lookup of a missing key probe for ever, so the whole run
// has a time limit.
TEST(FlatStringMap, AgreesWithAPlainHashMapAtEverySizeUpTo64) {
    test::withinTimeLimit(std::chrono::seconds(60), "FlatStringMap lookups at sizes 0 to 64", [] {
        for (unsigned keyCount = 0; keyCount <= 64; ++keyCount) {
            FlatStringMap<std::int32_t> flat;
            std::unordered_map<std::string, std::int32_t> plain;
            for (unsigned number = 0; number < keyCount; ++number) {
                flat[tableKey(number)] = static_cast<std::int32_t>(number) - 3;
                plain[tableKey(number)] = static_cast<std::int32_t>(number) - 3;
            }
            expectSameAnswers(flat, plain, keyCount, "loaded");
            flat.shrinkToFit();
            expectSameAnswers(flat, plain, keyCount, "shrunk");
            for (unsigned number = 0; number < keyCount; number += 2) {
                ASSERT_EQ(flat.erase(tableKey(number)), plain.erase(tableKey(number)));
            }
            expectSameAnswers(flat, plain, keyCount, "half erased");
            flat.shrinkToFit();
            expectSameAnswers(flat, plain, keyCount, "half erased and shrunk");
            for (unsigned number = 0; number < keyCount; number += 2) {
                ASSERT_TRUE(flat.insert(tableKey(number)).second);
                flat[tableKey(number)] = 1000 + static_cast<std::int32_t>(number);
                plain[tableKey(number)] = 1000 + static_cast<std::int32_t>(number);
            }
            expectSameAnswers(flat, plain, keyCount, "refilled");
            if (::testing::Test::HasFatalFailure()) return;
        }
    });
}

}  // namespace
}  // namespace velmar
