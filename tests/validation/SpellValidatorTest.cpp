// The spell's check of unique episode identifiers against a plain set: the
// seen identifiers are held in a short list first and move into a hash set
// past sixteen, so a repeat must be found wherever its two episodes stand on
// either side of that move.
#include "validation/SpellValidator.h"

#include "model/Episode.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace velmar {
namespace {

// Gives `spell` episodes with these identifiers, each episode passing every
// other neighbour check.
void fillSpell(Spell& spell, const std::vector<std::string>& identifiers) {
    for (const std::string& id : identifiers) {
        Episode& episode = spell.episodes.emplace_back();
        episode.setItem("Id") = id;
        episode.setItem("Age") = "40";
    }
}

// Whether some identifier repeats an earlier one, by a plain set.
bool repeats(const std::vector<std::string>& identifiers) {
    std::set<std::string> seen;
    for (const std::string& id : identifiers) {
        if (!seen.insert(id).second) return true;
    }
    return false;
}

std::size_t notUniqueErrors(const Spell& spell) {
    std::size_t count = 0;
    for (const GroupingError& error : spell.errors) count += error.messageCode == messageNotUniqueInSpell ? 1 : 0;
    return count;
}

// Spells of 1 to 40 episodes with distinct identifiers (alike but for their
// last bytes, "E1" to "E40"), then each with one pair repeated at every two
// positions, then with every identifier repeated from a given length on: the
// check fails, with one error, exactly when the plain set sees a repeat.
TEST(SpellIdentifierCheck, FindsARepeatedPairAtEveryPositionAroundTheMoveToAHashSet) {
    const StringMap<ValidationList> noLists;
    const SpellValidator validator(noLists);
    std::vector<std::vector<std::string>> spells;
    for (std::size_t count = 1; count <= 40; ++count) {
        std::vector<std::string> distinct;
        for (std::size_t index = 0; index < count; ++index) distinct.push_back("E" + std::to_string(index + 1));
        spells.push_back(distinct);
        for (std::size_t later = 1; later < count; ++later) {
            for (std::size_t earlier = 0; earlier < later; ++earlier) {
                std::vector<std::string> repeated = distinct;
                repeated[later] = repeated[earlier];
                spells.push_back(repeated);
            }
        }
        std::vector<std::string> cycle;
        for (std::size_t index = 0; index < 2 * count; ++index) cycle.push_back("E" + std::to_string(index % count));
        spells.push_back(cycle);
    }
    for (const std::vector<std::string>& identifiers : spells) {
        Spell spell;
        fillSpell(spell, identifiers);
        const bool repeated = repeats(identifiers);
        std::string shape;
        for (const std::string& id : identifiers) shape += id + " ";
        ASSERT_EQ(validator.validateSpell(spell), !repeated) << shape;
        ASSERT_EQ(notUniqueErrors(spell), repeated ? 1u : 0u) << shape;
    }
}

}  // namespace
}  // namespace velmar
