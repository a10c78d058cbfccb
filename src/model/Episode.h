#pragma once

#include "model/GroupingError.h"
#include "model/GroupingTracer.h"
#include "model/ItemNames.h"
#include "model/ItemStore.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar {

// One unit of activity as named data items, with the errors found in it and
// whether it was grouped. Every part of the grouper touches items only through
// these operations; only setItem, listItem, appendListItem and setItemIfAbsent
// insert names. Each operation takes a known name (an `item::` constant, found
// by its number), a known name's number, or any name as text (looked up once
// among the known names; other names are kept by name). Inserting never moves
// another item, so references returned stay valid while the record lives.
class Episode {
public:
    bool success = false;
    std::vector<GroupingError> errors;
    // Where the grouping code reports what it does with this record; null
    // (no trace) unless a caller asked for one.
    GroupingTracer* tracer = nullptr;

    // The single value, created as "" when absent.
    std::string& setItem(ItemName name) { return items.single(name.id); }
    std::string& setItem(ItemId id) { return items.single(id); }
    std::string& setItem(std::string_view name) { return items.single(name); }
    const std::string* findItem(ItemName name) const { return items.findSingle(name.id); }
    const std::string* findItem(ItemId id) const { return items.findSingle(id); }
    const std::string* findItem(std::string_view name) const { return items.findSingle(name); }
    std::string* findItem(ItemName name) { return items.findSingle(name.id); }
    std::string* findItem(ItemId id) { return items.findSingle(id); }
    std::string* findItem(std::string_view name) { return items.findSingle(name); }

    // The list, created empty when absent.
    ItemList& listItem(ItemName name) { return items.list(name.id); }
    ItemList& listItem(ItemId id) { return items.list(id); }
    ItemList& listItem(std::string_view name) { return items.list(name); }
    void appendListItem(ItemName name, std::string value) { items.list(name.id).push_back(std::move(value)); }
    void appendListItem(std::string_view name, std::string value) { items.list(name).push_back(std::move(value)); }
    const ItemList* findListItem(ItemName name) const { return items.findList(name.id); }
    const ItemList* findListItem(ItemId id) const { return items.findList(id); }
    const ItemList* findListItem(std::string_view name) const { return items.findList(name); }
    ItemList* findListItem(ItemName name) { return items.findList(name.id); }
    ItemList* findListItem(ItemId id) { return items.findList(id); }
    ItemList* findListItem(std::string_view name) { return items.findList(name); }

    // Inserts only when the name is absent; an existing value, even empty, stays.
    void setItemIfAbsent(ItemName name, std::string_view value) {
        if (items.findSingle(name.id) == nullptr) items.single(name.id) = value;
    }
    void setItemIfAbsent(std::string_view name, std::string_view value) {
        if (items.findSingle(name) == nullptr) items.single(name) = value;
    }

    // Removes an item; false when the record did not hold it.
    bool eraseItem(std::string_view name) { return items.eraseSingle(name); }
    bool eraseListItem(std::string_view name) { return items.eraseList(name); }

    // How many items the record holds, single and list together: a step
    // compares it before and after to see whether anything was added.
    std::size_t itemCount() const { return items.size(); }
    // Every single item and every list, in no particular order (nothing in a
    // response may depend on it).
    template <class Visit>
    void forEachItem(Visit&& visit) const {
        items.forEachSingle(visit);
    }
    template <class Visit>
    void forEachListItem(Visit&& visit) const {
        items.forEachList(visit);
    }

    void addError(GroupingError error) {
        errors.push_back(std::move(error));
        if (tracer != nullptr) tracer->errorRaised(*this, errors.back());
    }

    // Empties the record to serve as a new one: no item, error, result or
    // tracer is left, while the memory of its small values is kept for the
    // items of the next record. Returns the bytes of heap it still holds.
    std::size_t clear() noexcept {
        constexpr std::size_t errorsKept = 16;
        success = false;
        tracer = nullptr;
        if (errors.capacity() > errorsKept) {
            std::vector<GroupingError>().swap(errors);
        } else {
            errors.clear();
        }
        return items.clear() + errors.capacity() * sizeof(GroupingError);
    }

private:
    ItemStore items;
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
