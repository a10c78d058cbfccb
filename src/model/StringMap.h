#pragma once

#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace velmar {

// Hash for string keys that also accepts string views, so that lookups by a
// view never build a temporary string.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

template <class Value>
using StringMap = boost::unordered_map<std::string, Value, StringHash, std::equal_to<>>;
using StringSet = boost::unordered_set<std::string, StringHash, std::equal_to<>>;

// Looks a key up by view; nullptr when absent.
template <class Map>
auto findIn(Map& map, std::string_view key) -> decltype(&map.begin()->second) {
    auto found = map.find(key, StringHash{}, std::equal_to<>{});
    return found == map.end() ? nullptr : &found->second;
}

inline bool containsKey(const StringSet& set, std::string_view key) {
    return set.find(key, StringHash{}, std::equal_to<>{}) != set.end();
}

template <class Value>
bool containsKey(const StringMap<Value>& map, std::string_view key) {
    return map.find(key, StringHash{}, std::equal_to<>{}) != map.end();
}

}  // namespace velmar
