#pragma once

#include "model/FlatStringMap.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace velmar {

// A validation list: the set of values a field accepts. Filled at load and
// then only asked whether it holds a value.
//
// Most lists hold a few short codes ("1", "2", "9"; "HD", "CAPD"): while a
// list holds at most `scannedValues` values of at most 7 bytes, each value is
// also kept as one word (its bytes, zero-padded, and its size in the top
// byte) and a lookup compares words in turn, cheaper than hashing for so few.
// Promises: `contains` answers the same whichever way the list is held.
class ValidationList {
public:
    ValidationList() = default;
    ValidationList(std::initializer_list<std::string_view> accepted) {
        for (std::string_view value : accepted) insert(value);
    }

    // True when `value` was not held before.
    bool insert(std::string_view value) {
        if (!values.insert(value).second) return false;
        if (scanned) {
            if (value.size() <= maximumScannedSize && words.size() < scannedValues) {
                words.push_back(wordOf(value));
            } else {
                scanned = false;
                std::vector<std::uint64_t>().swap(words);
            }
        }
        return true;
    }
    bool contains(std::string_view value) const {
        if (!scanned) return values.contains(value);
        if (value.size() > maximumScannedSize) return false;
        const std::uint64_t word = wordOf(value);
        for (const std::uint64_t held : words) {
            if (held == word) return true;
        }
        return false;
    }
    std::size_t size() const { return values.size(); }
    bool empty() const { return values.empty(); }
    // For a list that is complete: gives back the room growth left spare.
    void shrinkToFit() {
        values.shrinkToFit();
        words.shrink_to_fit();
    }

private:
    static constexpr std::size_t scannedValues = 16;
    static constexpr std::size_t maximumScannedSize = 7;
    static_assert(std::endian::native == std::endian::little, "words are built from little-endian loads");

    // The value's bytes in order from the lowest byte, the bytes above them
    // zero and the size in the top byte, so that two values of at most 7
    // bytes are equal exactly when their words are.
    static std::uint64_t wordOf(std::string_view value) noexcept {
        const char* bytes = value.data();
        const std::size_t size = value.size();
        std::uint64_t word = 0;
        if (size >= 4) {
            // Two overlapping 4-byte loads; the bytes they share agree.
            std::uint32_t low;
            std::uint32_t high;
            std::memcpy(&low, bytes, sizeof low);
            std::memcpy(&high, bytes + size - 4, sizeof high);
            word = std::uint64_t{low} | std::uint64_t{high} << (8 * (size - 4));
        } else if (size > 0) {
            const auto byte = [&](std::size_t index) {
                return std::uint64_t{static_cast<unsigned char>(bytes[index])} << (8 * index);
            };
            word = byte(0) | byte(size / 2) | byte(size - 1);
        }
        return word | std::uint64_t{size} << 56;
    }

    struct Accepted {};
    FlatStringMap<Accepted> values;
    std::vector<std::uint64_t> words;
    // True while every value is also held in `words`.
    bool scanned = true;
};

}  // namespace velmar
