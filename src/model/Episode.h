#pragma once

#include "model/GroupingError.h"
#include "model/GroupingTracer.h"
#include "model/ItemNodeAllocator.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar {

using ItemList = std::vector<std::string>;

// Byte-wise order of names (unsigned bytes, a prefix before its extensions):
// the order of std::string's comparison, written out so that the short names
// of data items compare inline. Grouping looks names up hundreds of times per
// episode, and a library call per tree level was the larger part of that cost.
// Many names share long prefixes ("Spell...", "Procedure..."), so the common
// part is compared a word at a time: a word read big-endian orders as its
// first differing byte does. The last word overlaps the one before it, whose
// bytes are known to be equal by then.
struct NameOrder {
    using is_transparent = void;
    bool operator()(std::string_view left, std::string_view right) const noexcept {
        const std::size_t common = left.size() < right.size() ? left.size() : right.size();
        const char* l = left.data();
        const char* r = right.data();
        if (common >= 8) {
            for (std::size_t index = 0; index + 8 < common; index += 8) {
                const std::uint64_t lw = bigEndian64(l + index);
                const std::uint64_t rw = bigEndian64(r + index);
                if (lw != rw) return lw < rw;
            }
            const std::uint64_t lw = bigEndian64(l + common - 8);
            const std::uint64_t rw = bigEndian64(r + common - 8);
            if (lw != rw) return lw < rw;
        } else if (common >= 4) {
            std::uint32_t lw = bigEndian32(l);
            std::uint32_t rw = bigEndian32(r);
            if (lw != rw) return lw < rw;
            lw = bigEndian32(l + common - 4);
            rw = bigEndian32(r + common - 4);
            if (lw != rw) return lw < rw;
        } else {
            for (std::size_t index = 0; index < common; ++index) {
                const auto lb = static_cast<unsigned char>(l[index]);
                const auto rb = static_cast<unsigned char>(r[index]);
                if (lb != rb) return lb < rb;
            }
        }
        return left.size() < right.size();
    }

private:
    static std::uint64_t bigEndian64(const char* bytes) noexcept {
        std::uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        return word;
    }
    static std::uint32_t bigEndian32(const char* bytes) noexcept {
        std::uint32_t word;
        std::memcpy(&word, bytes, sizeof word);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
        return word;
    }
};

// Node-based maps ordered byte-wise by name: inserting a name never moves
// other items, so references to stored values stay valid. Their nodes are
// recycled per thread (see ItemNodeAllocator).
using ItemMap = std::map<std::string, std::string, NameOrder,
                         ItemNodeAllocator<std::pair<const std::string, std::string>>>;
using ListItemMap = std::map<std::string, ItemList, NameOrder, ItemNodeAllocator<std::pair<const std::string, ItemList>>>;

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
