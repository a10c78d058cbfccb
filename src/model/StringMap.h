#pragma once

#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace velmar {
namespace detail {

// Unaligned loads of 8 and 4 bytes in native order (the 4 zero-extended),
// shared by the hash and the equality of string keys.
inline std::uint64_t load64(const char* bytes) noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}
inline std::uint64_t load32(const char* bytes) noexcept {
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

}  // namespace detail

// Hash for string keys that also accepts string views, so that lookups by a
// view never build a temporary string. The keys of the tables are mostly
// short codes, which it hashes inline from one or two word loads instead of
// calling the library's byte-wise hash; the table's own bucket mixing follows.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return static_cast<std::size_t>(hash64(text)); }

    // The full 64-bit hash, also on targets whose size_t is narrower.
    static std::uint64_t hash64(std::string_view text) noexcept {
        constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;
        const char* bytes = text.data();
        const std::size_t size = text.size();
        std::uint64_t hash = size * multiplier;
        std::size_t position = 0;
        for (; position + 8 <= size; position += 8) hash = mix(hash ^ detail::load64(bytes + position));
        const std::size_t rest = size - position;
        if (rest >= 4) {
            // Two overlapping 4-byte loads cover 4 to 7 bytes.
            hash = mix(hash ^ (detail::load32(bytes + position) << 32 | detail::load32(bytes + size - 4)));
        } else if (rest > 0) {
            const auto byte = [&](std::size_t index) {
                return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[position + index]));
            };
            hash = mix(hash ^ (byte(0) | byte(rest / 2) << 8 | byte(rest - 1) << 16));
        }
        return hash;
    }

    // A cheaper hash for the flat tables, whose keys are mostly codes of 8
    // bytes or fewer ("A000", "H0101"): such a key's bytes and size make one
    // word, mixed by one multiply; longer keys take the full hash. Its values
    // differ from hash64's, so a table must use one of them throughout.
    static std::uint64_t shortKeyHash(std::string_view text) noexcept {
        const std::size_t size = text.size();
        if (size > 8) return hash64(text);
        const char* bytes = text.data();
        std::uint64_t word = 0;
        if (size >= 4) {
            // Two overlapping 4-byte loads cover 4 to 8 bytes.
            word = detail::load32(bytes) << 32 | detail::load32(bytes + size - 4);
        } else if (size > 0) {
            const auto byte = [&](std::size_t index) {
                return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[index]));
            };
            word = byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16;
        }
        return mix(word + size);
    }

private:
    static std::uint64_t mix(std::uint64_t value) noexcept {
        value *= 0xFF51AFD7ED558CCDull;
        return value ^ (value >> 32);
    }
};

// Equality of string keys and views, compared inline (the keys are short):
// a word at a time, the last word overlapping the one before it, so that the
// long data-item names ("SpellReportingEpiDur") cost a few loads, not a loop
// over their bytes.
struct StringEqual {
    using is_transparent = void;
    bool operator()(std::string_view left, std::string_view right) const noexcept {
        const std::size_t size = left.size();
        if (size != right.size()) return false;
        const char* l = left.data();
        const char* r = right.data();
        if (size >= 8) {
            for (std::size_t index = 0; index + 8 < size; index += 8) {
                if (detail::load64(l + index) != detail::load64(r + index)) return false;
            }
            return detail::load64(l + size - 8) == detail::load64(r + size - 8);
        }
        if (size >= 4) {
            return detail::load32(l) == detail::load32(r) && detail::load32(l + size - 4) == detail::load32(r + size - 4);
        }
        for (std::size_t index = 0; index < size; ++index) {
            if (l[index] != r[index]) return false;
        }
        return true;
    }
};

template <class Value>
using StringMap = boost::unordered_map<std::string, Value, StringHash, StringEqual>;
using StringSet = boost::unordered_set<std::string, StringHash, StringEqual>;

// Looks a key up by view; nullptr when absent.
template <class Map>
auto findIn(Map& map, std::string_view key) -> decltype(&map.begin()->second) {
    auto found = map.find(key, StringHash{}, StringEqual{});
    return found == map.end() ? nullptr : &found->second;
}

inline bool containsKey(const StringSet& set, std::string_view key) {
    return set.find(key, StringHash{}, StringEqual{}) != set.end();
}

template <class Value>
bool containsKey(const StringMap<Value>& map, std::string_view key) {
    return map.find(key, StringHash{}, StringEqual{}) != map.end();
}

}  // namespace velmar
