/*
 * Turns a primary diagnosis into a budgeting category by finding its trigger groups and letting
 * the evaluator choose among them. Both variants share setCategory() and differ only in where the
 * code comes from and what they return.
 */
#include "methods/apc/ProgrammeBudgetDeriver.h"

#include "model/ItemNames.h"
#include "model/TraceStep.h"

namespace velmar {
namespace {
constexpr std::string_view unknownCategory = "PBC02U1";
}

bool ProgrammeBudgetDeriver::prepare(const RuleEvaluator& ruleEvaluator, const RequirementLookup& data) {
    evaluator = nullptr;
    table = data.triggerTable("PBC1", "ICD");
    if (table == nullptr) return false;
    evaluator = &ruleEvaluator;
    return true;
}

void ProgrammeBudgetDeriver::setCategory(Episode& record, const std::string& code) const {
    if (const TriggerGroupList* groups = table->find(code)) {
        const TriggerMatch match = evaluator->findTrigger(record, *groups, false);
        if (match) {
            record.setItemIfAbsent(item::PBC, std::string("PBC").append(match.entry->result));
            // The stored item is traced, not the result just found, because a category already on
            // the record is kept.
            if (record.tracer != nullptr) [[unlikely]]
                traceFact(record, "PBC", *record.findItem(item::PBC));
            return;
        }
    }
    // Reached both when the code has no table entry and when its entry has no matching rule.
    record.setItemIfAbsent(item::PBC, unknownCategory);
    if (record.tracer != nullptr) [[unlikely]]
        traceFact(record, "PBC", *record.findItem(item::PBC));
}

bool ProgrammeBudgetDeriver::derive(Episode& record) const {
    const TraceStep step(record, "programme budgeting category");
    if (source == Source::spellPrimaryDiagnosis) {
        // Reading through setItem creates an empty PDiag when the spell has none, and the empty
        // text then leads to the unknown category.
        const std::string primary = record.setItem(item::PDiag);
        if (isPrepared() && !primary.empty()) {
            setCategory(record, primary);
        } else {
            record.setItemIfAbsent(item::PBC, unknownCategory);
        }
        return true;
    }
    const ItemList* diagnoses = record.findListItem(item::Diagnosis);
    if (diagnoses != nullptr && !diagnoses->empty() && isPrepared()) {
        const std::string primary = diagnoses->front();
        setCategory(record, primary);
        return true;
    }
    record.setItemIfAbsent(item::PBC, unknownCategory);
    return false;
}

}  // namespace velmar
