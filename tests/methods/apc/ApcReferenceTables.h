#pragma once

#include "refdata/ReferenceData.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace velmar::test {

// In-memory reference data holding every table the admitted patient care
// method needs, all empty, plus two rules: one that always holds and one that
// never does. Validation lists are absent, so the episode validator checks
// only "PROCODET" (the one rule without a list); tests add what they need.
class ApcReferenceTables {
public:
    ReferenceData data;

    ApcReferenceTables() {
        for (const char* name : {"Approach", "Site", "ProcHier", "DiagHier", "PNCO", "MTPH"}) data.lists[name];
        for (const char* table : {"Uassess", "UChem1", "UChem2", "UDrugs", "URad", "URadiot1", "URadiot2", "Urehab",
                                  "URenal", "Core1", "Core4"}) {
            data.triggers[table]["OPCS"];
        }
        for (const auto& [table, classification] :
             {std::pair{"Core1", "ICD"}, {"Core4", "ICD"}, {"Core3", "HRG6"}, {"PBC1", "ICD"}, {"ABP1", "HRG7"},
              {"USPC1", "TRETSPEF"}, {"USPC3", "SPC"}, {"UNPCC", "TRETSPEF"}}) {
            data.triggers[table][classification];
        }
        RuleCondition holds;
        holds.function = RuleFunction::True;
        data.rules["ALWAYS"].conditions.push_back(holds);
        // A condition that needs a list and has none never holds.
        RuleCondition fails;
        fails.function = RuleFunction::DataItemInList;
        fails.dataItem = "SEX";
        data.rules["NEVER"].conditions.push_back(fails);
        // The default triggers exist, with no entry until a test adds one.
        for (const char* table : {"Core7", "Core5"}) {
            TriggerTable& defaults = data.triggers[table]["Default"];
            defaults.addCode("0");
            defaults.finish();
        }
    }

    const Rule* always() const { return data.findRule("ALWAYS"); }
    const Rule* never() const { return data.findRule("NEVER"); }

    // A rule holding when the single item `item` has one of the given values.
    const Rule* itemIsOneOf(const std::string& item, std::initializer_list<std::string_view> values) {
        const std::string listName = "values of " + item + " " + std::to_string(++ruleCount);
        CodeList& list = data.lists[listName];
        for (std::string_view value : values) list.values[std::string(value)] = -1;
        RuleCondition condition;
        condition.function = RuleFunction::DataItemInList;
        condition.dataItem = item;
        condition.list = &list;
        condition.fromPosition = 1;
        condition.toPosition = 1;
        Rule& rule = data.rules["rule " + listName];
        rule.conditions.push_back(condition);
        return &rule;
    }

    // Appends an entry (in a new group when the gate differs from the last one).
    void addTrigger(const std::string& table, const std::string& classification, const std::string& code,
                    std::string result, std::string secondResult = {}, const Rule* rule = nullptr,
                    const Rule* gate = nullptr) {
        TriggerTable& triggers = data.triggers[table][classification];
        triggers.append(code, gate ? gate : always(), result, secondResult, rule ? rule : always());
        triggers.finish();
    }

    void setListValue(const std::string& list, const std::string& code, std::int32_t value) {
        data.lists[list].values[code] = value;
    }

    void addValidValues(const std::string& list, std::initializer_list<std::string_view> values) {
        for (std::string_view value : values) data.validationLists[list].insert(value);
    }

private:
    int ruleCount = 0;
};

}  // namespace velmar::test
