#pragma once

#include "model/Episode.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmar::test {

// Vectors rather than initializer lists, so that tables of cases can hold them.
using NamedValues = std::vector<std::pair<std::string, std::string>>;
using NamedLists = std::vector<std::pair<std::string, ItemList>>;

// A record holding exactly the given single and list items.
inline Episode makeEpisode(const NamedValues& items, const NamedLists& lists = {}) {
    Episode episode;
    for (const auto& [name, value] : items) episode.setItem(name) = value;
    for (const auto& [name, values] : lists) episode.listItem(name) = values;
    return episode;
}

// The single item's value, or nullopt when absent (never creates it).
inline std::optional<std::string> itemOf(const Episode& record, const char* name) {
    const std::string* value = record.findItem(name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

inline std::optional<ItemList> listOf(const Episode& record, const char* name) {
    const ItemList* values = record.findListItem(name);
    return values ? std::optional<ItemList>(*values) : std::nullopt;
}

}  // namespace velmar::test
