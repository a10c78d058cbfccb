#pragma once

#include "model/GroupingError.h"
#include "model/GroupingTracer.h"
#include "model/ItemNodeAllocator.h"
#include "model/StringMap.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar {

using ItemList = std::vector<std::string>;

// A record's items are node-based hash maps keyed by name: a lookup hashes
// the name once and compares it with the few names of one bucket, and
// inserting a name never moves other items, so references to stored values
// stay valid (even when the table grows). Their nodes are recycled per
// thread (see ItemNodeAllocator). Nothing reads the items in table order:
// responses and schemas name the items they write.
using ItemMap = boost::unordered_map<std::string, std::string, StringHash, StringEqual,
                                     ItemNodeAllocator<std::pair<const std::string, std::string>>>;
using ListItemMap =
    boost::unordered_map<std::string, ItemList, StringHash, StringEqual, ItemNodeAllocator<std::pair<const std::string, ItemList>>>;

// One unit of activity as named data items, with the errors found in it and
// whether it was grouped. Every part of the grouper touches items only through
// these operations; only setItem, listItem and appendListItem insert names.
class Episode {
public:
    bool success = false;
    std::vector<GroupingError> errors;
    ItemMap items;
    ListItemMap listItems;
    // Where the grouping code reports what it does with this record; null
    // (no trace) unless a caller asked for one.
    GroupingTracer* tracer = nullptr;

    // The single value, created as "" when absent.
    std::string& setItem(std::string_view name);
    const std::string* findItem(std::string_view name) const;
    std::string* findItem(std::string_view name);
    // The list, created empty when absent.
    ItemList& listItem(std::string_view name);
    void appendListItem(std::string_view name, std::string value);
    const ItemList* findListItem(std::string_view name) const;
    ItemList* findListItem(std::string_view name);
    // Inserts only when the name is absent; an existing value, even empty, stays.
    void setItemIfAbsent(std::string_view name, std::string_view value);
    void addError(GroupingError error) {
        errors.push_back(std::move(error));
        if (tracer != nullptr) tracer->errorRaised(*this, errors.back());
    }
};

// A request's spell: itself a record (the first members are those of an
// episode) plus its episodes. `outputRecord` always points at the spell or at
// one of its episodes; `episodes` is filled once and never resized afterwards,
// so pointers to episodes stay valid for the whole request.
class Spell : public Episode {
public:
    Episode* outputRecord;
    std::vector<Episode> episodes;
    std::vector<Episode*> episodeRefs;

    Spell() : outputRecord(this) {}
    Spell(const Spell&) = delete;
    Spell& operator=(const Spell&) = delete;
};

}  // namespace velmar
