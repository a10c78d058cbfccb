#pragma once

#include "model/Episode.h"
#include "refdata/ReferenceData.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmar {

// The code that dominates a list by hierarchy value: where it stands and the
// value it holds.
struct DominantCode {
    std::size_t position = 0;
    std::int32_t value = 0;
};

// The code among the first `count` of `codes` with the highest value in
// `hierarchy` above `floor`: the earliest wins a tie, and a code without a
// value never counts. `eligible(position)` is asked first, and a position it
// refuses is not looked up. None when no code qualifies. The hierarchy is a
// CodeList or anything that finds a code's value as it does.
template <class Hierarchy, class Eligible>
std::optional<DominantCode> dominantByHierarchy(const ItemList& codes, const Hierarchy& hierarchy, std::int32_t floor,
                                                std::size_t count, Eligible eligible) {
    std::optional<DominantCode> dominant;
    std::int32_t bestValue = floor;
    const std::size_t scanned = count < codes.size() ? count : codes.size();
    for (std::size_t position = 0; position < scanned; ++position) {
        if (!eligible(position)) continue;
        const std::int32_t* value = hierarchy.find(codes[position]);
        if (value == nullptr || *value <= bestValue) continue;
        bestValue = *value;
        dominant = DominantCode{position, *value};
    }
    return dominant;
}

// Every code of the list is eligible.
template <class Hierarchy>
std::optional<DominantCode> dominantByHierarchy(const ItemList& codes, const Hierarchy& hierarchy,
                                                std::int32_t floor = -1) {
    return dominantByHierarchy(codes, hierarchy, floor, codes.size(), [](std::size_t) { return true; });
}

}  // namespace velmar
