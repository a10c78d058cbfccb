#include "model/Episode.h"

namespace velmar {
namespace {

// Room made at a record's first single item: a grouped record holds a few
// dozen, so its table does not grow step by step from one bucket. (Its ten
// or so lists gain nothing from the same.)
constexpr std::size_t firstItemsReserved = 32;

}  // namespace

std::string& Episode::setItem(std::string_view name) {
    const auto found = items.find(name, StringHash{}, StringEqual{});
    if (found != items.end()) return found->second;
    if (items.empty()) items.reserve(firstItemsReserved);
    return items.emplace(std::string(name), std::string{}).first->second;
}

const std::string* Episode::findItem(std::string_view name) const { return findIn(items, name); }

std::string* Episode::findItem(std::string_view name) { return findIn(items, name); }

ItemList& Episode::listItem(std::string_view name) {
    const auto found = listItems.find(name, StringHash{}, StringEqual{});
    if (found != listItems.end()) return found->second;
    return listItems.emplace(std::string(name), ItemList{}).first->second;
}

void Episode::appendListItem(std::string_view name, std::string value) { listItem(name).push_back(std::move(value)); }

const ItemList* Episode::findListItem(std::string_view name) const { return findIn(listItems, name); }

ItemList* Episode::findListItem(std::string_view name) { return findIn(listItems, name); }

void Episode::setItemIfAbsent(std::string_view name, std::string_view value) {
    if (items.find(name, StringHash{}, StringEqual{}) == items.end()) items.emplace(std::string(name), std::string(value));
}

}  // namespace velmar
