/*
 * Gives a record its budgeting category by finding a diagnosis code in a table and testing the
 * trigger entries held under it. derive picks the code according to the source, and setCategory
 * does the lookup and the write. Writes go through setItemIfAbsent, so a category already present
 * survives. Without a successful prepare, derive still runs and falls back to the unknown
 * category.
 */
#include "methods/apc/ProgrammeBudgetDeriver.h"

#include "model/ItemNames.h"
#include "model/TraceStep.h"

namespace velmar {
namespace {
constexpr std::string_view unknownCategory = "PBC02U1";

[[gnu::always_inline]] inline void traceUnknown(const Episode& record) {
    whenTraced(record, [&](GroupingTracer& tracer) {
        tracer.derived(record, {.item = item::PBC, .how = "no primary diagnosis to look up: the unknown category"});
    });
}
// Tells the tracer where the category came from.
[[gnu::cold, gnu::noinline]] void reportCategory(const Episode& record, const TriggerEntry* entry, bool given,
                                                 bool fromSpellDiagnosis) {
    const TracedItem primary[] = {
        {fromSpellDiagnosis ? item::PDiag : item::Diagnosis, fromSpellDiagnosis ? TracedItem::wholeItem : 0}};
    // An existing category is tested for first, because the lookup may have found an entry even
    // though its result was not stored.
    record.tracer->derived(record, {.item = item::PBC,
                                    .entry = entry,
                                    .how = given   ? "the record already held one, which stays"
                                           : entry ? "\"PBC\" and the category of the primary diagnosis in PBC1 / ICD"
                                                   : "the primary diagnosis has no category in PBC1 / ICD",
                                    .inputs = primary});
}
}  // namespace

bool ProgrammeBudgetDeriver::prepare(const RuleEvaluator& ruleEvaluator, const RequirementLookup& data) {
    evaluator = nullptr;
    table = data.triggerTable("PBC1", "ICD");
    if (table == nullptr) return false;
    evaluator = &ruleEvaluator;
    return true;
}

void ProgrammeBudgetDeriver::setCategory(Episode& record, const std::string& code) const {
    // Has to be read before the category is written, since the item is present in either case
    // afterwards. Only the trace needs it, so untraced records skip the search.
    const bool given = record.tracer != nullptr && record.findItem(item::PBC) != nullptr;
    const TriggerEntry* entry = nullptr;
    if (const TriggerGroupList* groups = table->find(code)) {
        // entry stays null both when the code is not in the table and when none of its entries
        // holds, so both cases end in the unknown category.
        if (const TriggerMatch match = evaluator->findTrigger(record, *groups, false)) entry = match.entry;
    }
    if (entry != nullptr) {
        // A result of "02A", for example, is stored as "PBC02A".
        record.setItemIfAbsent(item::PBC, std::string("PBC").append(entry->result));
    } else {
        record.setItemIfAbsent(item::PBC, unknownCategory);
    }
    if (record.tracer != nullptr) [[unlikely]]
        reportCategory(record, entry, given, source == Source::spellPrimaryDiagnosis);
}

bool ProgrammeBudgetDeriver::derive(Episode& record) const {
    const TraceStep step(record, "programme budgeting category");
    if (source == Source::spellPrimaryDiagnosis) {
        // setItem serves as a read here and creates an empty PDiag when the spell has none. The
        // value is copied, so the lookup keeps its code whatever happens to the record meanwhile.
        const std::string primary = record.setItem(item::PDiag);
        if (isPrepared() && !primary.empty()) {
            setCategory(record, primary);
        } else {
            record.setItemIfAbsent(item::PBC, unknownCategory);
            traceUnknown(record);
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
    traceUnknown(record);
    return false;
}

}  // namespace velmar
