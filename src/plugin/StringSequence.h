#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// Strings kept back to back in one buffer with their lengths, in the order
// appended: a request's names and list elements while it is read, without
// one allocation per string. Cleared, it keeps its memory for the next use.
class StringSequence {
public:
    void append(std::string_view text) {
        bytes.append(text);
        lengths.push_back(static_cast<std::uint32_t>(text.size()));
    }
    void clear() {
        bytes.clear();
        lengths.clear();
    }
    bool empty() const { return lengths.empty(); }
    std::size_t size() const { return lengths.size(); }

    // Gives back the memory when it has grown beyond `bytesKept` bytes of text.
    void trim(std::size_t bytesKept) {
        if (bytes.capacity() > bytesKept || lengths.capacity() * sizeof(std::uint32_t) > bytesKept) {
            std::string().swap(bytes);
            std::vector<std::uint32_t>().swap(lengths);
        }
    }

    template <class Visit>
    void forEach(Visit&& visit) const {
        std::size_t offset = 0;
        for (const std::uint32_t length : lengths) {
            visit(std::string_view(bytes.data() + offset, length));
            offset += length;
        }
    }

private:
    std::string bytes;
    // Each string's length: the JSON reader gives no string of 4 GiB or more.
    std::vector<std::uint32_t> lengths;
};

}  // namespace velmar
