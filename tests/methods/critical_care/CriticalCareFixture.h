#pragma once

#include "model/Episode.h"
#include "refdata/ReferenceData.h"
#include "support/RecordItems.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// In-memory reference data for the critical-care method tests: validation
// lists, code lists, two fixed rules ("always" holds, "never" does not) and
// trigger rows added one by one as the trigger loader would store them.
namespace velmar::test {

inline void addValidationList(ReferenceData& data, const std::string& name, std::initializer_list<const char*> values) {
    ValidationList& list = data.validationLists[name];
    for (const char* value : values) list.insert(value);
}

inline void addCodeList(ReferenceData& data, const std::string& name,
                        std::initializer_list<std::pair<const char*, std::int32_t>> codes) {
    CodeList& list = data.lists[name];
    for (const auto& [code, value] : codes) list.values[code] = value;
}

// The qualifier lists every rule evaluator needs, plus the two fixed rules.
inline void addRuleBasics(ReferenceData& data) {
    data.lists["Approach"];
    data.lists["Site"];
    data.rules["always"];  // no conditions: holds
    RuleCondition unlisted;  // a condition without a list never holds
    unlisted.function = RuleFunction::DataItemInList;
    unlisted.dataItem = "CCAC";
    data.rules["never"].conditions.push_back(unlisted);
}

// Appends an entry to the trigger groups of `code`, opening a new group when
// the gate differs from the last group's gate.
inline void addTrigger(ReferenceData& data, const std::string& table, const std::string& classification,
                       const std::string& code, const std::string& result, const std::string& secondResult = "",
                       const std::string& gateRule = "always", const std::string& entryRule = "always") {
    const Rule* gate = &data.rules.at(gateRule);
    const Rule* rule = &data.rules.at(entryRule);
    TriggerGroupList& groups = data.triggers[table][classification].codes[code];
    if (groups.empty() || groups.back().gateRule != gate) groups.push_back(TriggerGroup{gate, {}});
    groups.back().entries.push_back(TriggerEntry{result, secondResult, rule});
}

}  // namespace velmar::test
