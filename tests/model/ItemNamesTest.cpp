// The lookup of a data-item name among the known names: every known spelling
// finds its own number, and a name that differs from a known one by a byte,
// by its length or by its case finds nothing unless it is itself known.
#include "model/ItemNames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_map>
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

// Every known name with every byte value at every one of its positions, and
// with every byte added at either end, against a plain map of the names: the
// perfect hash gives each known name one slot, so a text that hashes to a
// name's slot must still be told apart by its bytes.
TEST(KnownItemNames, EveryByteAtEveryPositionIsAnsweredAsAPlainMapAnswers) {
    std::unordered_map<std::string, ItemId> plain;
    for (std::size_t id = 0; id < knownItemCount; ++id) {
        const ItemName name = knownItem(static_cast<ItemId>(id));
        plain.emplace(std::string(name.text), name.id);
    }
    const auto expectPlainAnswer = [&plain](const std::string& text) {
        const auto expected = plain.find(text);
        const std::optional<ItemName> found = knownItem(text);
        EXPECT_EQ(found.has_value(), expected != plain.end()) << testing::PrintToString(text);
        if (found && expected != plain.end()) {
            EXPECT_EQ(found->id, expected->second) << text;
        }
        return !::testing::Test::HasFailure();
    };
    for (const auto& [spelling, id] : plain) {
        for (int byte = 0; byte < 256; ++byte) {
            const char character = static_cast<char>(byte);
            for (std::size_t position = 0; position < spelling.size(); ++position) {
                std::string changed = spelling;
                changed[position] = character;
                if (!expectPlainAnswer(changed)) return;
            }
            if (!expectPlainAnswer(spelling + character) || !expectPlainAnswer(character + spelling)) return;
        }
    }
}

}  // namespace
}  // namespace velmar
