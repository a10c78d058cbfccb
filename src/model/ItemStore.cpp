/*
 * Holds a record's items, single texts and lists, by name. Names that knownItem recognises go
 * through an index to numbered slots; other names live in hash tables made when the first one is
 * stored. An index entry is 0 for no slot, slot + 1 for a held item, and slot + 1 + erasedMark for
 * an erased one. The held counts cover known names only and must change together with the index.
 */
#include "model/ItemStore.h"

#include <cstring>

namespace velmar {
namespace {

// Two entries for each known name, one as a single and one as a list. Blocks must be taken and
// given back with this same size.
constexpr std::size_t indexBytes = 2 * knownItemCount;

// What an emptied store's values keep for the next record: a value whose text
// or list grew beyond these gives its memory back, smaller ones keep it.
constexpr std::size_t valueBytesKept = 64;
// Counts strings, not bytes: a list with capacity 33 is released, one with 32 keeps its array.
constexpr std::size_t listValuesKept = 32;

// The capacity of a string that holds its text within itself.
const std::size_t inPlaceCapacity = std::string().capacity();

// The bytes of heap a string holds (none for short ones).
std::size_t heapBytes(const std::string& value) noexcept {
    // The extra byte is the terminating null, so a heap string of capacity 40 counts as 41.
    return value.capacity() > inPlaceCapacity ? value.capacity() + 1 : 0;
}

std::size_t emptyValue(std::string& value) noexcept {
    if (value.capacity() > valueBytesKept) {
        // Swapping with a temporary frees the buffer, which clear() alone would keep.
        std::string().swap(value);
    } else {
        value.clear();
    }
    return heapBytes(value);
}

std::size_t emptyList(ItemList& values) noexcept {
    if (values.capacity() > listValuesKept) {
        ItemList().swap(values);
    } else {
        values.clear();
    }
    // Only the array is counted, because emptying the list has already destroyed its strings.
    return values.capacity() * sizeof(std::string);
}

}  // namespace

ItemStore::ItemStore(const ItemStore& other) { *this = other; }

ItemStore& ItemStore::operator=(const ItemStore& other) {
    if (this == &other) return *this;
    // The copy is completed before this store is touched, so an exception while copying leaves the
    // old contents in place. Going by name gives the copy an index and slots of its own.
    ItemStore copy;
    other.forEachSingle([&](std::string_view name, const std::string& value) { copy.single(name) = value; });
    other.forEachList([&](std::string_view name, const ItemList& values) { copy.list(name) = values; });
    *this = std::move(copy);
    return *this;
}

ItemStore::ItemStore(ItemStore&& other) noexcept
    : singles(std::move(other.singles)), lists(std::move(other.lists)), index(other.index),
      named(std::move(other.named)), heldSingles(other.heldSingles), heldLists(other.heldLists) {
    // The index block has one owner; without this both destructors would give it back.
    other.index = nullptr;
    other.heldSingles = 0;
    other.heldLists = 0;
}

ItemStore& ItemStore::operator=(ItemStore&& other) noexcept {
    if (this == &other) return *this;
    // Must come before the pointer is overwritten, or this store's own block would be lost.
    if (index != nullptr) detail::giveStoreBlock<indexBytes>(index);
    singles = std::move(other.singles);
    lists = std::move(other.lists);
    index = other.index;
    named = std::move(other.named);
    heldSingles = other.heldSingles;
    heldLists = other.heldLists;
    other.index = nullptr;
    other.heldSingles = 0;
    other.heldLists = 0;
    return *this;
}

ItemStore::~ItemStore() {
    if (index != nullptr) detail::giveStoreBlock<indexBytes>(index);
}

// Replaces the pointer without giving back an earlier block, so the store must not have an index
// yet.
void ItemStore::makeIndex() {
    index = static_cast<IndexEntry*>(detail::takeStoreBlock<indexBytes>());
    std::memset(index, 0, indexBytes);
}

// Call only for an item not held now: a live entry would gain a second slot and be counted twice.
// The third slot appended gets entry 3, meaning slot 2; once erased it reads 3 + erasedMark, and
// setting the item again restores 3 and reuses slot 2.
std::string& ItemStore::createSingle(ItemId id) {
    IndexEntry& entry = indexEntry(singleKey(id));
    ++heldSingles;
    if (entry >= erasedMark) {
        // An erased item comes back in its own slot, left empty by the erasure.
        entry = static_cast<IndexEntry>(entry - erasedMark);
        return singles[entry - 1u];
    }
    std::string& value = singles.append();
    entry = static_cast<IndexEntry>(singles.size());
    return value;
}

// List slots are numbered apart from single slots, so one name can be held both ways at once.
ItemList& ItemStore::createList(ItemId id) {
    IndexEntry& entry = indexEntry(listKey(id));
    ++heldLists;
    if (entry >= erasedMark) {
        entry = static_cast<IndexEntry>(entry - erasedMark);
        return lists[entry - 1u];
    }
    ItemList& values = lists.append();
    entry = static_cast<IndexEntry>(lists.size());
    return values;
}

ItemStore::NamedItems& ItemStore::namedItems() {
    if (!named) named = std::make_unique<NamedItems>();
    return *named;
}

const std::string* ItemStore::findSingle(std::string_view name) const {
    // A known name is answered by its number alone and never falls through to the hash table.
    if (const std::optional<ItemName> known = knownItem(name)) return findSingle(known->id);
    return named ? findIn(named->singles, name) : nullptr;
}

std::string* ItemStore::findSingle(std::string_view name) {
    if (const std::optional<ItemName> known = knownItem(name)) return findSingle(known->id);
    return named ? findIn(named->singles, name) : nullptr;
}

const ItemList* ItemStore::findList(std::string_view name) const {
    if (const std::optional<ItemName> known = knownItem(name)) return findList(known->id);
    return named ? findIn(named->lists, name) : nullptr;
}

ItemList* ItemStore::findList(std::string_view name) {
    if (const std::optional<ItemName> known = knownItem(name)) return findList(known->id);
    return named ? findIn(named->lists, name) : nullptr;
}

std::string& ItemStore::single(std::string_view name) {
    if (const std::optional<ItemName> known = knownItem(name)) return single(known->id);
    NamedSingles& table = namedItems().singles;
    // Searching with the view first means a string is built only when the name is really new.
    const auto found = table.find(name, StringHash{}, StringEqual{});
    if (found != table.end()) return found->second;
    return table.emplace(std::string(name), std::string{}).first->second;
}

ItemList& ItemStore::list(std::string_view name) {
    if (const std::optional<ItemName> known = knownItem(name)) return list(known->id);
    NamedLists& table = namedItems().lists;
    const auto found = table.find(name, StringHash{}, StringEqual{});
    if (found != table.end()) return found->second;
    return table.emplace(std::string(name), ItemList{}).first->second;
}

bool ItemStore::eraseSingle(std::string_view name) {
    if (const std::optional<ItemName> known = knownItem(name)) {
        const std::size_t slot = slotOf(singleKey(known->id));
        if (slot == noSlot) return false;
        // The slot stays with the name, emptied, for when it is set again.
        singles[slot] = std::string();
        // Keeps the slot number under the mark, which createSingle subtracts to find the slot
        // again.
        index[singleKey(known->id)] = static_cast<IndexEntry>(slot + 1 + erasedMark);
        --heldSingles;
        return true;
    }
    return named && named->singles.erase(std::string(name)) > 0;
}

bool ItemStore::eraseList(std::string_view name) {
    if (const std::optional<ItemName> known = knownItem(name)) {
        const std::size_t slot = slotOf(listKey(known->id));
        if (slot == noSlot) return false;
        lists[slot] = ItemList();
        index[listKey(known->id)] = static_cast<IndexEntry>(slot + 1 + erasedMark);
        --heldLists;
        return true;
    }
    return named && named->lists.erase(std::string(name)) > 0;
}

// Empties the store for reuse and returns the bytes it still holds: text buffers, list arrays and
// the index. Slots and index must be reset together, or an old entry would lead to a slot that now
// belongs to another name. The tables of other names are freed, so they add nothing.
std::size_t ItemStore::clear() noexcept {
    std::size_t kept = singles.clear(emptyValue) + lists.clear(emptyList);
    if (index != nullptr) {
        std::memset(index, 0, indexBytes);
        kept += indexBytes;
    }
    named.reset();
    heldSingles = 0;
    heldLists = 0;
    return kept;
}

// A name held both as a single and as a list counts twice; erased items do not count.
std::size_t ItemStore::size() const {
    std::size_t held = heldSingles + heldLists;
    if (named) held += named->singles.size() + named->lists.size();
    return held;
}

}  // namespace velmar
