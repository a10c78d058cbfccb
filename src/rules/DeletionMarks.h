#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmar {

// The positions of a procedure list that one decision consumes, collected
// before any code is blanked. It holds only the marked positions, so marking
// a few codes of a long list costs nothing for the rest of the list. Positions
// come from the data: one outside [0, size) is ignored.
class DeletionMarks {
public:
    explicit DeletionMarks(std::size_t listSize) : listSize(listSize) {}

    std::size_t size() const { return listSize; }
    void set(std::int64_t position) {
        if (position >= 0 && static_cast<std::uint64_t>(position) < listSize)
            marked.push_back(static_cast<std::size_t>(position));
    }
    bool test(std::size_t position) const { return std::find(marked.begin(), marked.end(), position) != marked.end(); }
    // Unmarks every position.
    void reset() { marked.clear(); }
    DeletionMarks& operator|=(const DeletionMarks& other) {
        marked.insert(marked.end(), other.marked.begin(), other.marked.end());
        return *this;
    }
    // The marked positions, in the order they were marked, possibly repeated.
    const std::vector<std::size_t>& positions() const { return marked; }

private:
    std::size_t listSize;
    std::vector<std::size_t> marked;
};

}  // namespace velmar
