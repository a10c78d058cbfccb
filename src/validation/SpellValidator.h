#pragma once

#include "validation/EpisodeValidator.h"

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
    void addConsistentItem(std::string name) { consistentItems.push_back(std::move(name)); }
    const std::vector<std::string>& consistentItemNames() const { return consistentItems; }

    // The admitted patient care spell checks: episode count, consistency,
    // ages, unique identifiers, then the spell's own rules.
    bool validateSpell(Spell& spell) const;

private:
    std::vector<std::string> consistentItems;
};

}  // namespace velmar
