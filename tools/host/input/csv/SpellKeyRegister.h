#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace velmar::host {

// Remembers every spell key a run has finished with, to tell a key that comes
// back after other keys (an extract not grouped by spell) from a new one. It
// keeps a 64-bit hash and the first line of each key (16 bytes) in an
// open-addressing table filled to at most three quarters, never the keys
// themselves: a million spells take between 21 and 42 MB. Two different keys with the same hash would be taken
// for one (a chance of about 1 in 10^7 for 10^6 spells); that stops the run
// with a message, it never merges spells.
class SpellKeyRegister {
public:
    struct Entry {
        std::uint64_t hash = 0;  // 0: empty slot
        std::int64_t line : 48 = 0;
        std::uint64_t source : 16 = 0;  // sources beyond 65535 share the last number
    };

    // The entry of a key registered before, or null after registering it
    // now with `line` and `source`.
    const Entry* findOrAdd(std::string_view key, std::int64_t line, std::size_t source) {
        return findOrAdd(hashOf(key), line, source);
    }
    // The same for a key given by its hash (hashOf), which another thread
    // may have worked out.
    const Entry* findOrAdd(std::uint64_t hash, std::int64_t line, std::size_t source) {
        if ((count + 1) * 4 > slots.size() * 3) grow();
        std::size_t mask = slots.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            if (slots[at].hash == hash) return &slots[at];
            if (slots[at].hash == 0) {
                slots[at].hash = hash;
                slots[at].line = line;
                slots[at].source = source < 0xFFFF ? source : 0xFFFF;
                ++count;
                return nullptr;
            }
        }
    }

    std::size_t size() const { return count; }

    // Asks for the slot of a hash to be brought into the cache, ahead of its
    // findOrAdd: a register of a million keys is far larger than the cache,
    // and a key checked without it waits for memory.
    void prefetch(std::uint64_t hash) const {
        if (!slots.empty()) __builtin_prefetch(&slots[hash & (slots.size() - 1)]);
    }

    // A key's hash, never 0.
    static std::uint64_t hashOf(std::string_view key) {
        std::uint64_t hash = std::hash<std::string_view>{}(key);
        return hash == 0 ? 1 : hash;
    }

private:
    void grow() {
        std::vector<Entry> old(slots.empty() ? 1024 : slots.size() * 2);
        old.swap(slots);
        std::size_t mask = slots.size() - 1;
        for (const Entry& entry : old) {
            if (entry.hash == 0) continue;
            std::size_t at = entry.hash & mask;
            while (slots[at].hash != 0) at = (at + 1) & mask;
            slots[at] = entry;
        }
    }

    std::vector<Entry> slots;
    std::size_t count = 0;
};

}  // namespace velmar::host
