#pragma once

#include "refdata/ReferenceData.h"
#include "refdata/TriggerTable.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace velmar {

// A critical-care method's activity hierarchy and activity trigger table,
// read once per preparation for the hundred two-digit codes ("00" to "99")
// that days carry, so that ranking a day's codes and finding the dominant
// code's triggers costs an array read instead of hashing the code. Any other
// code is looked up in the tables themselves. Promises the tables' own
// answers for every code, and keeps pointing into the tables, which must
// outlive it (they do: both belong to the same preparation).
class ActivityCodeIndex {
public:
    ActivityCodeIndex(const CodeList& hierarchy, const TriggerTable& activityTable);

    // The code's hierarchy value; null when the hierarchy has none. Shaped as
    // the hierarchy's own `find`, so a dominant code is found the same way.
    const std::int32_t* find(std::string_view code) const {
        const Entry* entry = entryOf(code);
        if (entry == nullptr) return hierarchy.find(code);
        return entry->ranked ? &entry->rank : nullptr;
    }
    // The code's trigger groups; null when the table does not hold the code.
    const TriggerGroupList* groups(std::string_view code) const {
        const Entry* entry = entryOf(code);
        return entry == nullptr ? activityTable.find(code) : entry->groups;
    }

private:
    struct Entry {
        std::int32_t rank = 0;
        bool ranked = false;
        const TriggerGroupList* groups = nullptr;
    };

    // The entry of a two-digit code; null for any other text.
    const Entry* entryOf(std::string_view code) const {
        if (code.size() != 2) return nullptr;
        const unsigned tens = static_cast<unsigned char>(code[0]) - unsigned{'0'};
        const unsigned units = static_cast<unsigned char>(code[1]) - unsigned{'0'};
        if (tens > 9 || units > 9) return nullptr;
        return &entries[tens * 10 + units];
    }

    const CodeList& hierarchy;
    const TriggerTable& activityTable;
    std::array<Entry, 100> entries{};
};

}  // namespace velmar
