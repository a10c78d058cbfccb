#include "model/ItemNames.h"

#include "model/StringMap.h"

#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

namespace velmar {
namespace {

constexpr std::array<ItemName, knownItemCount> knownNames{
#define VELMAR_KNOWN_ITEM_ENTRY(name) item::name,
    VELMAR_KNOWN_ITEMS(VELMAR_KNOWN_ITEM_ENTRY)
#undef VELMAR_KNOWN_ITEM_ENTRY
};

// The known names are fixed, so they are found through a perfect hash chosen
// when the code is compiled: each name has a slot of its own in a table of
// 2,048, and a lookup costs a hash of two word loads, one table read and one
// comparison with the only name that could match, with no probing.

// `size` bytes at `bytes` (at most 8) as one number in the machine's order,
// as a load of that width reads them; spelt out byte by byte while compiling.
constexpr std::uint64_t loadBytes(const char* bytes, std::size_t size) noexcept {
    if (std::is_constant_evaluated()) {
        std::uint64_t word = 0;
        for (std::size_t index = 0; index < size; ++index) {
            const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[index]));
            const std::size_t shift = std::endian::native == std::endian::little ? index : size - 1 - index;
            word |= byte << (8 * shift);
        }
        return word;
    }
    if (size == 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Two words that together with the length tell every known name apart: the
// first and last eight bytes (four for shorter names, overlapping when the
// name is shorter than twice that), and the first, middle and last byte of
// names under four bytes.
constexpr std::uint64_t nameKey(std::string_view name) noexcept {
    const char* bytes = name.data();
    const std::size_t size = name.size();
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (size >= 8) {
        first = loadBytes(bytes, 8);
        last = loadBytes(bytes + size - 8, 8);
    } else if (size >= 4) {
        first = loadBytes(bytes, 4);
        last = loadBytes(bytes + size - 4, 4);
    } else if (size > 0) {
        first = static_cast<unsigned char>(bytes[0]) | static_cast<unsigned>(static_cast<unsigned char>(bytes[size / 2])) << 8 |
                static_cast<unsigned>(static_cast<unsigned char>(bytes[size - 1])) << 16;
    }
    return (first * 0x9E3779B97F4A7C15ull + last) ^ (static_cast<std::uint64_t>(size) << 56);
}

constexpr unsigned slotBits = 11;
constexpr std::size_t slotCount = std::size_t{1} << slotBits;

constexpr std::size_t slotOf(std::uint64_t key, std::uint64_t multiplier) noexcept {
    key *= multiplier;
    key ^= key >> 29;
    return static_cast<std::size_t>((key * multiplier) >> (64 - slotBits));
}

// The slots: 0 for a slot no known name hashes to, the name's number + 1 for
// the one that does, under the first multiplier that gives every name a slot
// of its own.
struct PerfectTable {
    std::uint64_t multiplier = 0;
    std::array<std::uint8_t, slotCount> slots{};
};

constexpr PerfectTable buildTable() {
    static_assert(knownItemCount < 255, "a slot holds a name's number + 1 in one byte");
    std::uint64_t candidate = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Successive odd multipliers from a splitmix sequence.
        candidate += 0x9E3779B97F4A7C15ull;
        std::uint64_t mixed = candidate;
        mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
        mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
        mixed = (mixed ^ (mixed >> 31)) | 1;
        PerfectTable table;
        table.multiplier = mixed;
        bool distinct = true;
        for (std::size_t id = 0; id < knownItemCount && distinct; ++id) {
            std::uint8_t& slot = table.slots[slotOf(nameKey(knownNames[id].text), mixed)];
            if (slot != 0) distinct = false;
            slot = static_cast<std::uint8_t>(id + 1);
        }
        if (distinct) return table;
    }
    return PerfectTable{};
}

constexpr PerfectTable perfectTable = buildTable();
static_assert(perfectTable.multiplier != 0, "no multiplier gives every known name a slot of its own");

}  // namespace

std::optional<ItemName> knownItem(std::string_view name) {
    const std::uint8_t entry = perfectTable.slots[slotOf(nameKey(name), perfectTable.multiplier)];
    if (entry == 0) return std::nullopt;
    const ItemName& known = knownNames[entry - 1u];
    if (!StringEqual{}(known.text, name)) return std::nullopt;
    return known;
}

ItemName knownItem(ItemId id) { return knownNames[static_cast<std::size_t>(id)]; }

}  // namespace velmar
