#include "validation/SpellValidator.h"

#include "model/Episode.h"
#include "model/ItemNames.h"
#include "model/Text.h"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace velmar {
namespace {

constexpr std::size_t maximumEpisodes = 87;

// Each of these spell-level findings is reported once per spell.
struct ReportedOnce {
    bool idNotUnique = false;
    bool ageRises = false;
    bool ageFalls = false;
    StringSet inconsistentItems;
};

const std::string* findConsistentItem(const Episode& record, std::string_view name, std::optional<ItemId> id) {
    return id ? record.findItem(*id) : record.findItem(name);
}

bool sameItem(const Episode& previous, const Episode& current, std::string_view name, std::optional<ItemId> id) {
    const std::string* previousValue = findConsistentItem(previous, name, id);
    const std::string* currentValue = findConsistentItem(current, name, id);
    return previousValue != nullptr && currentValue != nullptr && *previousValue == *currentValue;
}

// The identifiers seen so far in a spell. A spell usually holds few
// episodes: then a short list compared in turn, kept on the stack, costs less
// than a hash set. Past `shortList` identifiers they move into a hash set, so
// that a spell of thousands of episodes costs time in proportion to them.
class SeenIdentifiers {
public:
    bool contains(const std::string& id) const {
        if (!many.empty()) return containsKey(many, id);
        return std::any_of(few.begin(), few.end(), [&id](const std::string* held) { return *held == id; });
    }
    // A string in the short list must outlive this object (the episodes' items do).
    void insert(const std::string& id) {
        if (!many.empty()) {
            many.insert(id);
            return;
        }
        few.push_back(&id);
        if (few.size() > shortList) {
            for (const std::string* held : few) many.insert(*held);
            few.clear();
        }
    }

private:
    static constexpr std::size_t shortList = 16;
    boost::container::small_vector<const std::string*, 8> few;
    StringSet many;
};

std::int64_t numberOf(const Episode& record, std::string_view name) {
    const std::string* value = record.findItem(name);
    return value ? text::leadingInteger(*value) : 0;
}

}  // namespace

void SpellValidator::addConsistentItem(std::string name) {
    const std::optional<ItemName> known = knownItem(name);
    consistentItemIds.push_back(known ? std::optional<ItemId>(known->id) : std::nullopt);
    consistentItems.push_back(std::move(name));
}

bool SpellValidator::validateSpell(Spell& spell) const {
    bool result = true;
    const std::vector<Episode>& episodes = spell.episodes;
    if (episodes.empty() || episodes.size() > maximumEpisodes) {
        spell.addError(GroupingError("", "", messageSpellExceeds87Episodes, sectionEpisode));
        result = false;
    }

    SeenIdentifiers identifiers;
    if (!episodes.empty()) {
        if (const std::string* firstId = episodes.front().findItem(item::Id)) identifiers.insert(*firstId);
    }
    ReportedOnce reported;

    for (std::size_t index = 1; index < episodes.size(); ++index) {
        const Episode& previous = episodes[index - 1];
        const Episode& current = episodes[index];

        for (std::size_t itemIndex = 0; itemIndex < consistentItems.size(); ++itemIndex) {
            const std::string& name = consistentItems[itemIndex];
            if (sameItem(previous, current, name, consistentItemIds[itemIndex])) continue;
            result = false;
            if (reported.inconsistentItems.insert(name).second) {
                spell.addError(GroupingError(name, "", messageInconsistentInSpell, sectionEpisode));
            }
        }

        // An episode "has" an age when the item is present, even empty. A
        // missing age ends the checks: the spell's own rules are not run.
        const std::string* previousAgeText = previous.findItem(item::Age);
        const std::string* currentAgeText = current.findItem(item::Age);
        if (previousAgeText == nullptr || currentAgeText == nullptr) {
            spell.addError(GroupingError("Age", "Age must be present in every episode"));
            return false;
        }
        const std::int64_t previousAge = text::leadingInteger(*previousAgeText);
        const std::int64_t currentAge = text::leadingInteger(*currentAgeText);
        // One year of age for every full year the earlier episode lasted, plus one.
        const std::int64_t limit = (numberOf(previous, item::EpiDurValue) + 365) / 365;
        if (currentAge < previousAge) {
            result = false;
            if (!reported.ageFalls) {
                reported.ageFalls = true;
                spell.addError(GroupingError("Age", "", messageFallsInEpisodes, sectionEpisode));
            }
        }
        if (currentAge - previousAge > limit) {
            result = false;
            if (!reported.ageRises) {
                reported.ageRises = true;
                spell.addError(GroupingError("Age", "", messageRisesMoreThanExpected, sectionEpisode));
            }
        }

        const std::string* previousId = previous.findItem(item::Id);
        const std::string* currentId = current.findItem(item::Id);
        if (previousId != nullptr && currentId != nullptr) {
            if (identifiers.contains(*currentId)) {
                result = false;
                if (!reported.idNotUnique) {
                    reported.idNotUnique = true;
                    spell.addError(GroupingError("Id", "", messageNotUniqueInSpell, sectionEpisode));
                }
            } else {
                identifiers.insert(*currentId);
            }
        }
    }

    const bool spellItemsValid = validate(spell);
    return result && spellItemsValid;
}

}  // namespace velmar
