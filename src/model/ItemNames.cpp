#include "model/ItemNames.h"

#include "model/FlatStringMap.h"

#include <array>

namespace velmar {
namespace {

constexpr std::array<ItemName, knownItemCount> knownNames{
#define VELMAR_KNOWN_ITEM_ENTRY(name) item::name,
    VELMAR_KNOWN_ITEMS(VELMAR_KNOWN_ITEM_ENTRY)
#undef VELMAR_KNOWN_ITEM_ENTRY
};

// The known names by spelling, built once and read-only afterwards.
const FlatStringMap<ItemId>& namesBySpelling() {
    static const FlatStringMap<ItemId> table = [] {
        FlatStringMap<ItemId> names;
        for (const ItemName& name : knownNames) names[name.text] = name.id;
        return names;
    }();
    return table;
}

// Built when the library loads, before any export can be called.
[[maybe_unused]] const FlatStringMap<ItemId>& builtAtLoad = namesBySpelling();

}  // namespace

std::optional<ItemName> knownItem(std::string_view name) {
    const ItemId* id = namesBySpelling().find(name);
    if (id == nullptr) return std::nullopt;
    return knownNames[static_cast<std::size_t>(*id)];
}

ItemName knownItem(ItemId id) { return knownNames[static_cast<std::size_t>(id)]; }

}  // namespace velmar
