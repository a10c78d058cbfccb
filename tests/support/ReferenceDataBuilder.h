#pragma once

#include "model/Episode.h"
#include "refdata/ReferenceData.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// Fills an in-memory ReferenceData directly, for tests of the step objects:
// named code lists, rules built from conditions, trigger rows and
// combinations. The tables by name are node-based, so the references it
// hands out stay valid while more is added; a trigger table is laid out again
// with each row, so what `find` gave before a later row of the same table is
// not (look codes up once the rows are in).
namespace velmar::test {

class ReferenceDataBuilder {
public:
    ReferenceData data;

    ValidationList& validationList(const std::string& name, std::initializer_list<const char*> values) {
        ValidationList& list = data.validationLists[name];
        for (const char* value : values) list.insert(value);
        return list;
    }

    // The two qualifier lists ("Approach", "Site") every rule evaluator needs.
    void qualifierLists() {
        list("Approach", {});
        list("Site", {});
    }

    CodeList& list(const std::string& name, std::initializer_list<std::pair<const char*, std::int32_t>> codes) {
        CodeList& codeList = data.lists[name];
        for (const auto& [code, value] : codes) codeList.values[code] = value;
        return codeList;
    }

    // A condition over `dataItem` with the named list (which must exist).
    RuleCondition condition(RuleFunction function, std::string dataItem, const std::string& listName,
                            std::int32_t fromPosition = 1, std::int32_t toPosition = 99, std::int16_t threshold = 0) {
        RuleCondition result;
        result.function = function;
        result.dataItem = std::move(dataItem);
        result.list = data.findList(listName);
        result.fromPosition = fromPosition;
        result.toPosition = toPosition;
        result.threshold = threshold;
        return result;
    }

    const Rule* rule(const std::string& name, std::vector<RuleCondition> conditions) {
        Rule& stored = data.rules[name];
        stored.conditions = std::move(conditions);
        return &stored;
    }

    // A rule that always holds and one that never does (a condition without a list).
    const Rule* always() { return rule("always", {trueCondition()}); }
    const Rule* never() {
        RuleCondition noList;
        noList.function = RuleFunction::DataItemInList;
        noList.dataItem = "Procedure";
        return rule("never", {noList});
    }
    static RuleCondition trueCondition() {
        RuleCondition result;
        result.function = RuleFunction::True;
        return result;
    }

    // Appends one trigger row: a new group unless the last group of the code
    // has the same gate rule.
    void trigger(const std::string& table, const std::string& classification, const std::string& code,
                 const std::string& result, const std::string& secondResult = {}, const Rule* entryRule = nullptr,
                 const Rule* gateRule = nullptr) {
        if (entryRule == nullptr) entryRule = always();
        if (gateRule == nullptr) gateRule = always();
        TriggerTable& triggers = data.triggers[table][classification];
        triggers.append(code, gateRule, result, secondResult, entryRule);
        triggers.finish();
    }

    // An empty trigger table (the table exists but holds no code).
    void table(const std::string& table, const std::string& classification) {
        (void)data.triggers[table][classification];
    }

    void combination(const std::string& name, const Rule* rule, const std::string& result) {
        data.combinations[name].append(result, rule);
    }
};

// The "Procedure" list of a record, for comparisons.
inline ItemList procedures(const Episode& record) {
    const ItemList* list = record.findListItem("Procedure");
    return list ? *list : ItemList{};
}

}  // namespace velmar::test
