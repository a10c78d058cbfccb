#include "model/Episode.h"

namespace velmar {

std::string& Episode::setItem(std::string_view name) {
    auto position = items.lower_bound(name);
    if (position == items.end() || position->first != name) position = items.emplace_hint(position, name, std::string{});
    return position->second;
}

const std::string* Episode::findItem(std::string_view name) const {
    const auto found = items.find(name);
    return found == items.end() ? nullptr : &found->second;
}

std::string* Episode::findItem(std::string_view name) {
    const auto found = items.find(name);
    return found == items.end() ? nullptr : &found->second;
}

ItemList& Episode::listItem(std::string_view name) {
    auto position = listItems.lower_bound(name);
    if (position == listItems.end() || position->first != name) position = listItems.emplace_hint(position, name, ItemList{});
    return position->second;
}

void Episode::appendListItem(std::string_view name, std::string value) { listItem(name).push_back(std::move(value)); }

const ItemList* Episode::findListItem(std::string_view name) const {
    const auto found = listItems.find(name);
    return found == listItems.end() ? nullptr : &found->second;
}

ItemList* Episode::findListItem(std::string_view name) {
    const auto found = listItems.find(name);
    return found == listItems.end() ? nullptr : &found->second;
}

void Episode::setItemIfAbsent(std::string_view name, std::string_view value) {
    auto position = items.lower_bound(name);
    if (position == items.end() || position->first != name) items.emplace_hint(position, name, std::string(value));
}

}  // namespace velmar
