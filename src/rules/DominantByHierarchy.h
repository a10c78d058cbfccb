#pragma once

#include "model/Episode.h"
#include "model/Text.h"
#include "refdata/ReferenceData.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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
[[gnu::always_inline]] inline std::optional<DominantCode> dominantByHierarchy(const ItemList& codes,
                                                                              const Hierarchy& hierarchy,
                                                                              std::int32_t floor, std::size_t count,
                                                                              Eligible eligible) {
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
[[gnu::always_inline]] inline std::optional<DominantCode> dominantByHierarchy(const ItemList& codes,
                                                                              const Hierarchy& hierarchy,
                                                                              std::int32_t floor = -1) {
    return dominantByHierarchy(codes, hierarchy, floor, codes.size(), [](std::size_t) { return true; });
}

// The values `hierarchy` gives the non-empty codes of `codes` other than the
// one at `chosen`, as a trace shows them beside a dominant code
// ("\"53\" 5, \"xx\" none"); "no other code" when there is none.
template <class Hierarchy>
std::string otherHierarchyValues(const ItemList& codes, const Hierarchy& hierarchy, std::size_t chosen) {
    std::string text;
    for (std::size_t position = 0; position < codes.size(); ++position) {
        if (position == chosen || codes[position].empty()) continue;
        if (!text.empty()) text += ", ";
        const std::int32_t* value = hierarchy.find(codes[position]);
        text += "\"" + codes[position] + "\" " + (value ? text::decimal(*value) : std::string("none"));
    }
    return text.empty() ? std::string("no other code") : text;
}

}  // namespace velmar
