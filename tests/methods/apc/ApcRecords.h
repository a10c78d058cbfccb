#pragma once

#include "model/Episode.h"
#include "support/RecordItems.h"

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

}  // namespace velmar::test
