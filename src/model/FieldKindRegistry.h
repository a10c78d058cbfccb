#pragma once

#include "model/FlatStringMap.h"

#include <cstdint>
#include <string_view>

namespace velmar {

enum FieldKind : std::int32_t { kindNone = 0, kindSingle = 1, kindList = 2 };

// The fixed map from the 87 known data-item names to their kind. Only items
// with a kind are written to a response or checked by a validator. Built once
// at start-up and read-only afterwards.
class FieldKindRegistry {
public:
    static const FieldKindRegistry& instance();

    // 1 (single), 2 (list) or 0 for a name the registry does not hold.
    std::int32_t kindOf(std::string_view name) const;
    std::size_t size() const { return kinds.size(); }

private:
    FieldKindRegistry();
    FlatStringMap<std::int32_t> kinds;
};

inline std::int32_t kindOf(std::string_view name) { return FieldKindRegistry::instance().kindOf(name); }

}  // namespace velmar
