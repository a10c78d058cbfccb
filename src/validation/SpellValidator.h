#pragma once

#include "model/ItemNames.h"
#include "validation/EpisodeValidator.h"

#include <optional>
#include <string>
#include <vector>

namespace velmar {

class Spell;

// Validates the spell record itself (errors carry the section "spell") and
// holds the items that must agree across a spell's episodes, which the
// admitted patient care spell check compares.
class SpellValidator : public EpisodeValidator {
public:
    using EpisodeValidator::EpisodeValidator;

    std::int32_t section() const override { return sectionSpell; }
    // The item's number is resolved here, once, when the name is a known one.
    void addConsistentItem(std::string name);
    const std::vector<std::string>& consistentItemNames() const { return consistentItems; }

    // The admitted patient care spell checks: episode count, consistency,
    // ages, unique identifiers, then the spell's own rules.
    bool validateSpell(Spell& spell) const;

private:
    std::vector<std::string> consistentItems;
    // The number of each consistent item, beside its name; none for names the
    // code does not know, which are looked up by name.
    std::vector<std::optional<ItemId>> consistentItemIds;
};

}  // namespace velmar
