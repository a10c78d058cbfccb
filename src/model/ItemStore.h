#pragma once

#include "model/ItemNames.h"
#include "model/ItemNodeAllocator.h"
#include "model/StringMap.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar {

using ItemList = std::vector<std::string>;

namespace detail {

// Raw blocks for the store's segments and index: kept per thread for reuse
// (see ItemNodeAllocator), straight from the heap on Windows.
template <std::size_t size>
void* takeStoreBlock() {
#ifndef _WIN32
    if (void* block = FreeBlocks<size>::take()) return block;
#endif
    return ::operator new(size);
}

template <std::size_t size>
void giveStoreBlock(void* block) noexcept {
#ifndef _WIN32
    if (FreeBlocks<size>::keep(block)) return;
#endif
    ::operator delete(block);
}

// Values appended one after another into segments of 4, 8, 16, ... slots
// (or 4, 4, 8, 16, ... with `firstSegmentTwice`, for values that come in a
// handful), each allocated when the one before it is full. A value never
// moves once it is made, so references to it stay valid until the store is
// destroyed; growing costs one allocation per segment, not per value.
template <class Value, std::size_t maximumSlots, bool firstSegmentTwice = false>
class SegmentedSlots {
public:
    static constexpr std::size_t firstSegment = 4;

    SegmentedSlots() = default;
    SegmentedSlots(const SegmentedSlots&) = delete;
    SegmentedSlots& operator=(const SegmentedSlots&) = delete;
    SegmentedSlots(SegmentedSlots&& other) noexcept { steal(other); }
    SegmentedSlots& operator=(SegmentedSlots&& other) noexcept {
        if (this != &other) {
            release();
            steal(other);
        }
        return *this;
    }
    ~SegmentedSlots() { release(); }

    std::size_t size() const { return count; }

    Value& operator[](std::size_t slot) {
        const std::size_t level = levelOf(slot);
        return segments[level][slot - segmentStart(level)];
    }
    const Value& operator[](std::size_t slot) const {
        const std::size_t level = levelOf(slot);
        return segments[level][slot - segmentStart(level)];
    }

    // Appends an empty value; its slot is size() - 1 afterwards. A value left
    // by `clear` is handed out again before a new one is made.
    Value& append() {
        const std::size_t slot = count;
        const std::size_t level = levelOf(slot);
        Value* value = segments[level] + (slot - segmentStart(level));
        if (slot == made) {
            if (slot == segmentStart(level)) value = (segments[level] = allocateSegment(level));
            new (value) Value();
            ++made;
        }
        ++count;
        return *value;
    }

    // Empties the store for reuse: `empty` is applied to every value made
    // (it leaves the value as a new one and says how many bytes of heap it
    // kept), and the values stay, in their segments, for the next appends.
    // Returns the bytes the values and the segments keep.
    template <class Empty>
    std::size_t clear(Empty&& empty) noexcept {
        std::size_t kept = 0;
        for (std::size_t level = 0; level < levels && segmentStart(level) < made; ++level) {
            const std::size_t inSegment = std::min(made - segmentStart(level), segmentSlots(level));
            for (std::size_t index = 0; index < inSegment; ++index) kept += empty(segments[level][index]);
            kept += sizeof(Value) * segmentSlots(level);
        }
        count = 0;
        return kept;
    }

    void release() noexcept {
        for (std::size_t slot = 0; slot < made; ++slot) (*this)[slot].~Value();
        for (std::size_t level = 0; level < levels; ++level) {
            if (segments[level] != nullptr) freeSegment(level, segments[level]);
            segments[level] = nullptr;
        }
        count = 0;
        made = 0;
    }

private:
    static constexpr std::size_t levelOf(std::size_t slot) {
        if constexpr (firstSegmentTwice) return static_cast<std::size_t>(std::bit_width(slot / firstSegment));
        return static_cast<std::size_t>(std::bit_width(slot / firstSegment + 1)) - 1;
    }
    // With the first segment twice, every later segment starts where its own
    // size in slots says (4, 8, 16, ...).
    static constexpr std::size_t segmentStart(std::size_t level) {
        if constexpr (firstSegmentTwice) return level == 0 ? 0 : firstSegment << (level - 1);
        return firstSegment * ((std::size_t{1} << level) - 1);
    }
    static constexpr std::size_t segmentSlots(std::size_t level) {
        if constexpr (firstSegmentTwice) return level == 0 ? firstSegment : firstSegment << (level - 1);
        return firstSegment << level;
    }
    static constexpr std::size_t levels = levelOf(maximumSlots - 1) + 1;
    static_assert(segmentStart(levels - 1) + segmentSlots(levels - 1) >= maximumSlots, "the segments hold every slot");

    template <std::size_t level>
    static constexpr std::size_t segmentBytes = sizeof(Value) * segmentSlots(level);

    template <std::size_t... level>
    static Value* allocateAt(std::size_t wanted, std::index_sequence<level...>) {
        void* block = nullptr;
        ((level == wanted ? (block = takeStoreBlock<segmentBytes<level>>(), 0) : 0), ...);
        return static_cast<Value*>(block);
    }
    template <std::size_t... level>
    static void freeAt(std::size_t wanted, Value* segment, std::index_sequence<level...>) noexcept {
        ((level == wanted ? (giveStoreBlock<segmentBytes<level>>(segment), 0) : 0), ...);
    }
    static Value* allocateSegment(std::size_t level) { return allocateAt(level, std::make_index_sequence<levels>{}); }
    static void freeSegment(std::size_t level, Value* segment) noexcept {
        freeAt(level, segment, std::make_index_sequence<levels>{});
    }

    void steal(SegmentedSlots& other) noexcept {
        for (std::size_t level = 0; level < levels; ++level) {
            segments[level] = other.segments[level];
            other.segments[level] = nullptr;
        }
        count = other.count;
        made = other.made;
        other.count = 0;
        other.made = 0;
    }

    static_assert(alignof(Value) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "segments come from the default-aligned heap");
    Value* segments[levels] = {};
    // Values in use, and values made (those beyond `count` are empty, left
    // for reuse by `clear`).
    std::uint32_t count = 0;
    std::uint32_t made = 0;
};

}  // namespace detail

// A record's data items: single values and lists, each kind with its own
// names (a name may be both a single item and a list). Items of a known name
// are filed by its number: a small per-record index from number to slot, and
// the values in segments that never move, so a lookup by a known name costs
// an index read and references to values stay valid while the record lives.
// Items of other names (a request's own extra items, names in tests) sit in a
// side table keyed by name, made only for a record that has one.
//
// Promises: inserting never moves a value; erasing an item keeps its slot for
// the same name, so the slots never outnumber the known names; an emptied
// store holds nothing of what it held before. Nothing here offers an order
// of the items that any output could depend on.
class ItemStore {
public:
    ItemStore() = default;
    ItemStore(const ItemStore& other);
    ItemStore& operator=(const ItemStore& other);
    ItemStore(ItemStore&& other) noexcept;
    ItemStore& operator=(ItemStore&& other) noexcept;
    ~ItemStore();

    const std::string* findSingle(ItemId id) const {
        const std::size_t slot = slotOf(singleKey(id));
        return slot == noSlot ? nullptr : &singles[slot];
    }
    std::string* findSingle(ItemId id) {
        const std::size_t slot = slotOf(singleKey(id));
        return slot == noSlot ? nullptr : &singles[slot];
    }
    const ItemList* findList(ItemId id) const {
        const std::size_t slot = slotOf(listKey(id));
        return slot == noSlot ? nullptr : &lists[slot];
    }
    ItemList* findList(ItemId id) {
        const std::size_t slot = slotOf(listKey(id));
        return slot == noSlot ? nullptr : &lists[slot];
    }
    // The value, created empty when absent.
    std::string& single(ItemId id) {
        if (std::string* value = findSingle(id)) return *value;
        return createSingle(id);
    }
    ItemList& list(ItemId id) {
        if (ItemList* values = findList(id)) return *values;
        return createList(id);
    }

    const std::string* findSingle(std::string_view name) const;
    std::string* findSingle(std::string_view name);
    const ItemList* findList(std::string_view name) const;
    ItemList* findList(std::string_view name);
    std::string& single(std::string_view name);
    ItemList& list(std::string_view name);

    // Removes the item; false when the record did not hold it.
    bool eraseSingle(std::string_view name);
    bool eraseList(std::string_view name);

    // The number of items held, single and list together.
    std::size_t size() const;

    // Empties the store to hold the items of another record, as a new store
    // would: no item is left, and the values keep their memory (up to a small
    // size each) and their slots for the next items set. Returns the bytes of
    // heap the store still holds.
    std::size_t clear() noexcept;

    // Visits every item, in no particular order.
    template <class Visit>
    void forEachSingle(Visit&& visit) const {
        forEachKnown(0, [&](ItemId id, std::size_t slot) { visit(knownItem(id).text, singles[slot]); });
        if (named) {
            for (const auto& [name, value] : named->singles) visit(std::string_view(name), value);
        }
    }
    template <class Visit>
    void forEachList(Visit&& visit) const {
        forEachKnown(knownItemCount, [&](ItemId id, std::size_t slot) { visit(knownItem(id).text, lists[slot]); });
        if (named) {
            for (const auto& [name, values] : named->lists) visit(std::string_view(name), values);
        }
    }

private:
    // Index entries: 0 for a name never held, slot + 1 for a held item, and
    // with `erasedMark` added for an erased one whose slot waits for it.
    using IndexEntry = std::uint8_t;
    static constexpr IndexEntry erasedMark = 0x80;
    static constexpr std::size_t indexSize = 2 * knownItemCount;
    static constexpr std::size_t noSlot = static_cast<std::size_t>(-1);
    static_assert(knownItemCount < erasedMark, "a slot number and the erased mark share one byte");

    static std::size_t singleKey(ItemId id) { return static_cast<std::size_t>(id); }
    static std::size_t listKey(ItemId id) { return knownItemCount + static_cast<std::size_t>(id); }

    std::size_t slotOf(std::size_t key) const {
        if (index == nullptr) return noSlot;
        const IndexEntry entry = index[key];
        // Both 0 and the erased entries (erasedMark and above) fall outside 1..127.
        if (static_cast<IndexEntry>(entry - 1) >= erasedMark - 1) return noSlot;
        return static_cast<std::size_t>(entry) - 1;
    }

    std::string& createSingle(ItemId id);
    ItemList& createList(ItemId id);
    // The index entry of `key`, the index made on the record's first item (a
    // record emptied for reuse keeps its index).
    IndexEntry& indexEntry(std::size_t key) {
        if (index == nullptr) makeIndex();
        return index[key];
    }
    void makeIndex();

    template <class Visit>
    void forEachKnown(std::size_t firstKey, Visit&& visit) const {
        if (index == nullptr) return;
        for (std::size_t id = 0; id < knownItemCount; ++id) {
            const std::size_t slot = slotOf(firstKey + id);
            if (slot != noSlot) visit(static_cast<ItemId>(id), slot);
        }
    }

    using NamedSingles = boost::unordered_map<std::string, std::string, StringHash, StringEqual,
                                              ItemNodeAllocator<std::pair<const std::string, std::string>>>;
    using NamedLists = boost::unordered_map<std::string, ItemList, StringHash, StringEqual,
                                            ItemNodeAllocator<std::pair<const std::string, ItemList>>>;
    // Items whose names are not known; node-based, so inserting never moves
    // a value either.
    struct NamedItems {
        NamedSingles singles;
        NamedLists lists;
    };
    NamedItems& namedItems();

    detail::SegmentedSlots<std::string, knownItemCount> singles;
    // A record holds a handful of lists (an admitted episode five), two
    // dozen single items: the lists' second segment is as small as the first.
    detail::SegmentedSlots<ItemList, knownItemCount, true> lists;
    IndexEntry* index = nullptr;
    std::unique_ptr<NamedItems> named;
    std::uint32_t heldSingles = 0;
    std::uint32_t heldLists = 0;
};

}  // namespace velmar
