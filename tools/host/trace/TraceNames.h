#pragma once

#include "plugin/InProcessCore.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace velmar::host {

// Where a trigger search looked: the table, its classification and the code.
// The views refer into the reference data's own keys.
struct TriggerSource {
    std::string_view table;
    std::string_view classification;
    std::string_view code;
};

// The names the reference files give to the tables, rules and lists that a
// trace reports by address. Built once from a loaded ReferenceData, whose
// tables keep every address until the next load; the grouping
// code itself carries no names, so naming costs it nothing.
class TraceNames {
public:
    explicit TraceNames(const ReferenceData& data);

    // The rule's name, or "" for a rule the data does not hold (or null).
    std::string_view rule(const Rule* rule) const;
    std::string_view list(const CodeList* list) const;
    // Null for groups that are not a trigger table's entry for a code.
    const TriggerSource* triggerSource(const TriggerGroupList* groups) const;

private:
    std::unordered_map<const Rule*, std::string_view> rules;
    std::unordered_map<const CodeList*, std::string_view> lists;
    std::unordered_map<const TriggerGroupList*, TriggerSource> triggers;
};

}  // namespace velmar::host
