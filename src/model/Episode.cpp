#include "model/Episode.h"

namespace velmar {

std::string& Episode::setItem(std::string_view name) {
    const auto found = items.find(name, StringHash{}, StringEqual{});
    if (found != items.end()) return found->second;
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
