#pragma once

#include "model/Episode.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmar::test {

// How every test reads a record's items: without creating them, and with
// "not there" distinct from an empty value.

// The single item's value; nullopt when the record does not hold it.
inline std::optional<std::string> itemOf(const Episode& record, std::string_view name) {
    const std::string* value = record.findItem(name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// The list item's codes; nullopt when the record does not hold it.
inline std::optional<ItemList> listOf(const Episode& record, std::string_view name) {
    const ItemList* values = record.findListItem(name);
    return values ? std::optional<ItemList>(*values) : std::nullopt;
}

// All of a record's single items or lists by name, sorted, for comparing a
// record's whole content with what a test expects.
using SingleItems = std::map<std::string, std::string>;
using ListItems = std::map<std::string, ItemList>;

inline SingleItems singleItems(const Episode& record) {
    SingleItems items;
    record.forEachItem([&](std::string_view name, const std::string& value) { items.emplace(name, value); });
    return items;
}

inline ListItems listItems(const Episode& record) {
    ListItems lists;
    record.forEachListItem([&](std::string_view name, const ItemList& values) { lists.emplace(name, values); });
    return lists;
}

}  // namespace velmar::test
