#pragma once

#include "model/ItemNames.h"

#include <array>
#include <cstddef>

#include <cstdint>
#include <string_view>

namespace velmar {

enum FieldKind : std::int32_t { kindNone = 0, kindSingle = 1, kindList = 2 };

// The fixed map from the 87 registered data-item names to their kind. Only
// items with a kind are written to a response or checked by a validator. Every
// registered name is a known item name, so the kinds are held by item number:
// the kind of a known name costs one array read. Built once at start-up and
// read-only afterwards.
class FieldKindRegistry {
public:
    static const FieldKindRegistry& instance();

    // 1 (single), 2 (list) or 0 for a name the registry does not hold.
    std::int32_t kindOf(std::string_view name) const;
    std::int32_t kindOf(ItemId id) const { return kinds[static_cast<std::size_t>(id)]; }
    std::size_t size() const { return registered; }

private:
    FieldKindRegistry();
    std::array<std::int32_t, knownItemCount> kinds{};
    std::size_t registered = 0;
};

inline std::int32_t kindOf(std::string_view name) { return FieldKindRegistry::instance().kindOf(name); }
inline std::int32_t kindOf(ItemId id) { return FieldKindRegistry::instance().kindOf(id); }
inline std::int32_t kindOf(ItemName name) { return FieldKindRegistry::instance().kindOf(name.id); }

}  // namespace velmar
