/*
 * Checks the search for the position whose code has the highest hierarchy value. The value must
 * lie strictly above a floor, the earliest position wins a tie, and only positions below a count
 * that pass a filter take part. The tests share one small table of values and compare the optional
 * result of dominantByHierarchy with the expected position.
 */
#include "rules/DominantByHierarchy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmar::test {
namespace {

// "B" and "C" tie at 5 to test the order, while "Z" and "N" sit exactly on the floors 0 and -1 to
// show that equality is not enough.
CodeList hierarchy() {
    CodeList list;
    list.values = {{"A", 3}, {"B", 5}, {"C", 5}, {"Z", 0}, {"N", -1}};
    return list;
}

struct DominantCase {
    const char* what;
    ItemList codes;
    std::int32_t floor;
    std::size_t count;
    std::optional<std::size_t> position;  // none: no code dominates
};

TEST(DominantByHierarchy, HighestValueAboveTheFloorAndTheEarliestOnTies) {
    const CodeList list = hierarchy();
    const DominantCase cases[] = {
        {"the highest value wins", {"A", "B"}, -1, 2, 1},
        {"the earliest of equal values wins", {"A", "C", "B"}, -1, 3, 1},
        {"codes without a value never count", {"X", "Y"}, -1, 2, std::nullopt},
        {"a value of -1 is not above the floor -1", {"N"}, -1, 1, std::nullopt},
        {"0 counts above -1", {"X", "Z"}, -1, 2, 1},
        {"0 does not count above the floor 0", {"Z", "X"}, 0, 2, std::nullopt},
        {"only the first `count` codes are scanned", {"A", "B"}, -1, 1, 0},
        {"a count beyond the list scans the list", {"A"}, -1, 5, 0},
        {"an empty list has no dominant code", {}, -1, 0, std::nullopt},
    };
    for (const DominantCase& c : cases) {
        const auto found = dominantByHierarchy(c.codes, list, c.floor, c.count, [](std::size_t) { return true; });
        ASSERT_EQ(found.has_value(), c.position.has_value()) << c.what;
        if (found) {
            EXPECT_EQ(found->position, *c.position) << c.what;
        }
    }
}

TEST(DominantByHierarchy, PositionsRefusedByTheFilterAreNotLookedUp) {
    const CodeList list = hierarchy();
    const ItemList codes = {"B", "A", "C"};
    const auto notFirst = [](std::size_t position) { return position != 0; };
    const auto found = dominantByHierarchy(codes, list, -1, codes.size(), notFirst);
    ASSERT_TRUE(found.has_value());
    // With "B" at 0 refused, "C" with 5 beats "A" with 3. The position still counts in the full
    // list, not among the accepted codes.
    EXPECT_EQ(found->position, 2u);
    EXPECT_EQ(found->value, 5);
}

}  // namespace
}  // namespace velmar::test
