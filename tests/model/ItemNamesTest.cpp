// The lookup of a data-item name among the known names: every known spelling
// finds its own number, and a name that differs from a known one by a byte,
// by its length or by its case finds nothing unless it is itself known.
#include "model/ItemNames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace velmar {
namespace {

// Names close to `name`: one byte changed (at the start, the middle, the
// end), one byte more or fewer at either end, its case flipped, a NUL added.
std::vector<std::string> nearMisses(std::string_view name) {
    const std::string text(name);
    std::vector<std::string> misses;
    for (const std::size_t position : {std::size_t{0}, text.size() / 2, text.size() - 1}) {
        std::string changed = text;
        changed[position] = static_cast<char>(changed[position] ^ 0x01);
        misses.push_back(changed);
        changed[position] = static_cast<char>(text[position] ^ 0x20);
        misses.push_back(changed);
    }
    misses.push_back(text + "x");
    misses.push_back("x" + text);
    misses.push_back(text.substr(1));
    misses.push_back(text.substr(0, text.size() - 1));
    misses.push_back(text + std::string(1, '\0'));
    misses.push_back(text + text);
    return misses;
}

TEST(KnownItemNames, EverySpellingFindsItsNumberAndNearMissesFindNothing) {
    std::set<std::string> spellings;
    for (std::size_t id = 0; id < knownItemCount; ++id) spellings.emplace(knownItem(static_cast<ItemId>(id)).text);
    ASSERT_EQ(spellings.size(), knownItemCount) << "every known name is spelt differently";

    for (std::size_t id = 0; id < knownItemCount; ++id) {
        const ItemName name = knownItem(static_cast<ItemId>(id));
        SCOPED_TRACE(std::string(name.text));
        // Found from a copy, so that no comparison of addresses can pass.
        const std::string copy(name.text);
        const std::optional<ItemName> found = knownItem(copy);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->id, name.id);
        EXPECT_EQ(found->text, name.text);
        for (const std::string& miss : nearMisses(name.text)) {
            const std::optional<ItemName> near = knownItem(miss);
            if (spellings.count(miss) != 0) {
                ASSERT_TRUE(near.has_value()) << miss;
                EXPECT_EQ(near->text, miss);
            } else {
                EXPECT_FALSE(near.has_value()) << miss;
            }
        }
    }
    for (const std::string_view other : {"", "H", "HR", "Hrg", "HRG ", "Id\n", "Episodes", "Group", "Spell"}) {
        EXPECT_FALSE(knownItem(other).has_value()) << other;
    }
}

}  // namespace
}  // namespace velmar
