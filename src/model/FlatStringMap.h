#pragma once

#include "model/StringMap.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar {

// A map from strings to values for tables filled once and then looked up
// many times per request (code lists, the kinds of data items). Open
// addressing with linear probing over one contiguous array of small slots,
// each holding a 32-bit part of the key's hash and the index of its entry;
// the entries (key and value) sit side by side in a second array. A lookup
// reads one slot, and the entry only when the hash parts agree, instead of
// following a chain of separately allocated nodes.
//
// Promises: a key is stored once; inserting or erasing may move values, so
// pointers returned by `find` and references from `operator[]` are valid only
// until the next insertion or erasure. It has no iteration: nothing may
// depend on the order in which keys were hashed.
template <class Value>
class FlatStringMap {
public:
    FlatStringMap() = default;
    FlatStringMap(std::initializer_list<std::pair<std::string, Value>> initial) { assign(initial); }
    FlatStringMap& operator=(std::initializer_list<std::pair<std::string, Value>> initial) {
        clear();
        assign(initial);
        return *this;
    }

    // The value of `key`, inserted value-initialised when absent.
    Value& operator[](std::string_view key) {
        const std::uint64_t hash = StringHash::hash64(key);
        if (const std::size_t found = locate(key, hash); found != absent) return entries[slots[found].entry - 1].value;
        if ((entries.size() + 1) * 2 > slots.size()) rehash(slots.empty() ? minimumSlots : slots.size() * 2);
        entries.push_back(Entry{std::string(key), Value{}});
        place(hash, static_cast<std::uint32_t>(entries.size()));
        return entries.back().value;
    }

    const Value* find(std::string_view key) const {
        const std::size_t found = locate(key, StringHash::hash64(key));
        return found == absent ? nullptr : &entries[slots[found].entry - 1].value;
    }
    Value* find(std::string_view key) {
        const std::size_t found = locate(key, StringHash::hash64(key));
        return found == absent ? nullptr : &entries[slots[found].entry - 1].value;
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Removes `key`; the number of entries removed (0 or 1).
    std::size_t erase(std::string_view key) {
        std::size_t hole = locate(key, StringHash::hash64(key));
        if (hole == absent) return 0;
        const std::uint32_t erased = slots[hole].entry;
        // Backward-shift deletion: later members of the probe run move into
        // the hole unless their home lies after it, so no run is broken.
        const std::size_t mask = slots.size() - 1;
        for (std::size_t next = (hole + 1) & mask; slots[next].entry != 0; next = (next + 1) & mask) {
            const std::size_t home = static_cast<std::size_t>(entryHash(slots[next].entry)) & mask;
            if (((next - home) & mask) >= ((next - hole) & mask)) {
                slots[hole] = slots[next];
                hole = next;
            }
        }
        slots[hole] = Slot{};
        // The last entry fills the erased entry's place.
        const auto last = static_cast<std::uint32_t>(entries.size());
        if (erased != last) {
            const std::size_t lastSlot = locate(entries.back().key, entryHash(last));
            entries[erased - 1] = std::move(entries.back());
            slots[lastSlot].entry = erased;
        }
        entries.pop_back();
        return 1;
    }

    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    void clear() {
        slots.clear();
        entries.clear();
    }

private:
    struct Slot {
        std::uint32_t entry = 0;  // index of the entry + 1; 0 marks a free slot
        std::uint32_t hashPart = 0;
    };
    struct Entry {
        std::string key;
        Value value;
    };

    static constexpr std::size_t absent = static_cast<std::size_t>(-1);
    static constexpr std::size_t minimumSlots = 8;

    static std::uint32_t hashPart(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
    std::uint64_t entryHash(std::uint32_t entry) const { return StringHash::hash64(entries[entry - 1].key); }

    // The slot holding `key`, or `absent`.
    std::size_t locate(std::string_view key, std::uint64_t hash) const {
        if (slots.empty()) return absent;
        const std::size_t mask = slots.size() - 1;
        const std::uint32_t part = hashPart(hash);
        for (std::size_t index = static_cast<std::size_t>(hash) & mask;; index = (index + 1) & mask) {
            const Slot& slot = slots[index];
            if (slot.entry == 0) return absent;
            if (slot.hashPart == part && entries[slot.entry - 1].key == key) return index;
        }
    }

    void place(std::uint64_t hash, std::uint32_t entry) {
        const std::size_t mask = slots.size() - 1;
        std::size_t index = static_cast<std::size_t>(hash) & mask;
        while (slots[index].entry != 0) index = (index + 1) & mask;
        slots[index] = Slot{entry, hashPart(hash)};
    }

    void rehash(std::size_t slotCount) {
        slots.assign(slotCount, Slot{});
        for (std::uint32_t entry = 1; entry <= entries.size(); ++entry) place(entryHash(entry), entry);
    }

    void assign(std::initializer_list<std::pair<std::string, Value>> initial) {
        for (const auto& [key, value] : initial) (*this)[key] = value;
    }

    // At most half the slots are taken, so probe runs stay short.
    std::vector<Slot> slots;
    std::vector<Entry> entries;
};

}  // namespace velmar
