/*
 * Reads the hierarchy and the activity table once and fills one array entry per two-digit code
 * with its rank and trigger groups.
 */
#include "methods/critical_care/ActivityCodeIndex.h"

#include <cstddef>

namespace velmar {

ActivityCodeIndex::ActivityCodeIndex(const CodeList& hierarchy, const TriggerTable& activityTable)
    : hierarchy(hierarchy), activityTable(activityTable) {
    for (std::size_t number = 0; number < entries.size(); ++number) {
        // Number 7 becomes "07", which entryOf maps back to entry 7.
        const char code[2] = {static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10)};
        const std::string_view text(code, 2);
        Entry& entry = entries[number];
        if (const std::int32_t* rank = hierarchy.find(text)) {
            entry.rank = *rank;
            entry.ranked = true;
        }
        entry.groups = activityTable.find(text);
    }
}

}  // namespace velmar
