#pragma once

#include "model/StringMap.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar {

// A map from strings to values for tables filled once and then looked up
// many times per request (code lists, validation lists, the kinds of data
// items). Open addressing with linear probing over one contiguous array of
// 4-byte slots, each holding an 8-bit part of the key's hash and the index of
// its entry; the entries (where the key lies, and the value) sit side by side
// in a second array, and the keys' bytes back to back in a third. A lookup
// reads one slot, and the entry and its key only when the hash parts agree,
// instead of following a chain of separately allocated nodes; a stored code
// costs a few bytes beside its own, not a node and a string.
//
// Promises: a key is stored once; inserting or erasing may move values, so
// pointers returned by `find` and references from `operator[]` are valid only
// until the next insertion or erasure (or `shrinkToFit`). It has no
// iteration: nothing may depend on the order in which keys were hashed.
// It holds at most 16,777,215 keys (std::length_error beyond).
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
    Value& operator[](std::string_view key) { return insert(key).first; }

    // The value of `key` and whether it was inserted (value-initialised) now.
    std::pair<Value&, bool> insert(std::string_view key) {
        const std::uint64_t hash = StringHash::shortKeyHash(key);
        if (const std::size_t found = locate(key, hash); found != absent)
            return {entries[entryOf(slots[found]) - 1].value, false};
        if (entries.size() >= maximumEntries) throw std::length_error("FlatStringMap: too many keys");
        if (key.size() > std::size_t{0xFFFFFFFFu} - keyBytes.size())
            throw std::length_error("FlatStringMap: keys too long");
        if ((entries.size() + 1) * 2 > slots.size()) rehash(slots.empty() ? minimumSlots : slots.size() * 2);
        entries.push_back(Entry{static_cast<std::uint32_t>(keyBytes.size()), static_cast<std::uint32_t>(key.size()),
                                Value{}});
        keyBytes.append(key);
        place(hash, static_cast<std::uint32_t>(entries.size()));
        return {entries.back().value, true};
    }

    const Value* find(std::string_view key) const {
        const std::size_t found = locate(key, StringHash::shortKeyHash(key));
        return found == absent ? nullptr : &entries[entryOf(slots[found]) - 1].value;
    }
    Value* find(std::string_view key) {
        const std::size_t found = locate(key, StringHash::shortKeyHash(key));
        return found == absent ? nullptr : &entries[entryOf(slots[found]) - 1].value;
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Removes `key`; the number of entries removed (0 or 1). The key's bytes
    // stay in the key store until the map is cleared.
    std::size_t erase(std::string_view key) {
        std::size_t hole = locate(key, StringHash::shortKeyHash(key));
        if (hole == absent) return 0;
        const std::uint32_t erased = entryOf(slots[hole]);
        // Backward-shift deletion: later members of the probe run move into
        // the hole unless their home lies after it, so no run is broken.
        const std::size_t mask = slots.size() - 1;
        for (std::size_t next = (hole + 1) & mask; slots[next] != 0; next = (next + 1) & mask) {
            const std::size_t home = static_cast<std::size_t>(entryHash(entryOf(slots[next]))) & mask;
            if (((next - home) & mask) >= ((next - hole) & mask)) {
                slots[hole] = slots[next];
                hole = next;
            }
        }
        slots[hole] = 0;
        // The last entry fills the erased entry's place.
        const auto last = static_cast<std::uint32_t>(entries.size());
        if (erased != last) {
            const std::uint64_t lastHash = entryHash(last);
            const std::size_t lastSlot = locate(keyOf(entries.back()), lastHash);
            entries[erased - 1] = entries.back();
            slots[lastSlot] = slotFor(lastHash, erased);
        }
        entries.pop_back();
        return 1;
    }

    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    void clear() {
        slots.clear();
        entries.clear();
        keyBytes.clear();
    }

    // Gives back the room that growth by doubling left spare, for a map that
    // is complete; lookups and later insertions work as before.
    void shrinkToFit() {
        entries.shrink_to_fit();
        keyBytes.shrink_to_fit();
        std::size_t slotCount = minimumSlots;
        while (entries.size() * 2 > slotCount) slotCount *= 2;
        if (slotCount != slots.size()) {
            std::vector<std::uint32_t>().swap(slots);
            rehash(slotCount);
        }
    }

private:
    struct Entry {
        std::uint32_t keyOffset;
        std::uint32_t keySize;
        [[no_unique_address]] Value value;
    };

    // A slot: the entry's index + 1 in the low 24 bits (0 marks a free slot),
    // the top 8 bits of the key's hash above them.
    static constexpr std::uint32_t entryBits = 24;
    static constexpr std::uint32_t entryMask = (std::uint32_t{1} << entryBits) - 1;
    static constexpr std::size_t maximumEntries = entryMask;
    static constexpr std::size_t absent = static_cast<std::size_t>(-1);
    static constexpr std::size_t minimumSlots = 8;

    static std::uint32_t entryOf(std::uint32_t slot) { return slot & entryMask; }
    static std::uint32_t slotFor(std::uint64_t hash, std::uint32_t entry) {
        return static_cast<std::uint32_t>(hash >> 56) << entryBits | entry;
    }
    std::string_view keyOf(const Entry& entry) const {
        return std::string_view(keyBytes.data() + entry.keyOffset, entry.keySize);
    }
    std::uint64_t entryHash(std::uint32_t entry) const { return StringHash::shortKeyHash(keyOf(entries[entry - 1])); }

    // The slot holding `key`, or `absent`.
    std::size_t locate(std::string_view key, std::uint64_t hash) const {
        if (slots.empty()) return absent;
        const std::size_t mask = slots.size() - 1;
        const std::uint32_t tag = slotFor(hash, 0);
        for (std::size_t index = static_cast<std::size_t>(hash) & mask;; index = (index + 1) & mask) {
            const std::uint32_t slot = slots[index];
            if (slot == 0) return absent;
            if ((slot & ~entryMask) == tag && StringEqual{}(keyOf(entries[entryOf(slot) - 1]), key)) return index;
        }
    }

    void place(std::uint64_t hash, std::uint32_t entry) {
        const std::size_t mask = slots.size() - 1;
        std::size_t index = static_cast<std::size_t>(hash) & mask;
        while (slots[index] != 0) index = (index + 1) & mask;
        slots[index] = slotFor(hash, entry);
    }

    void rehash(std::size_t slotCount) {
        slots.assign(slotCount, 0);
        for (std::uint32_t entry = 1; entry <= entries.size(); ++entry) place(entryHash(entry), entry);
    }

    void assign(std::initializer_list<std::pair<std::string, Value>> initial) {
        for (const auto& [key, value] : initial) (*this)[key] = value;
    }

    // At most half the slots are taken, so probe runs stay short.
    std::vector<std::uint32_t> slots;
    std::vector<Entry> entries;
    std::string keyBytes;
};

}  // namespace velmar
