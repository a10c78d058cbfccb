/*
 * Turns the rules of two reference tables into a burns candidate on the record, in up to two
 * lookups. Preparation borrows pointers to the evaluator and the tables, so these must outlive the
 * deriver. Derivation then reads the record through the evaluator, and the second result of the
 * first match selects the list for the second lookup.
 */
#include "methods/apc/BurnHrgDeriver.h"

#include "model/ErrorHrg.h"
#include "model/ItemNames.h"
#include "model/Text.h"
#include "model/TraceStep.h"

namespace velmar {

bool BurnHrgDeriver::prepare(const RuleEvaluator& ruleEvaluator, const RequirementLookup& data) {
    // Cleared first and set last, so a failed repeat preparation leaves the deriver unprepared
    // instead of using the earlier evaluator.
    evaluator = nullptr;
    defaultTrigger = data.triggerCode("Core7", "Default", "0");
    refinementTable = data.triggerTable("Core3", "HRG6");
    if (defaultTrigger == nullptr || refinementTable == nullptr) return false;
    evaluator = &ruleEvaluator;
    return true;
}

bool BurnHrgDeriver::derive(Episode& record) const {
    if (!isPrepared()) return false;
    const TraceStep step(record, "burns HRG");
    const TriggerMatch match = evaluator->findTrigger(record, *defaultTrigger, false);
    if (!match) return false;
    const TriggerEntry& entry = *match.entry;
    if (isErrorChapterHrg(entry.result)) {
        // Other error results are still written below, but add no error to the record here.
        if (entry.secondResult == "UZ15") {
            record.addError(GroupingError("Diagnosis", "", messageBurnsPrimaryDiagnosis, sectionEpisode));
        }
        record.setItem(item::BurnHRG) = entry.result;
        whenTraced(record, [&](GroupingTracer& tracer) {
            tracer.decided(record, {.item = item::BurnHRG, .entry = match.entry, .how = "the burns entry that held"});
        });
        return true;
    }
    // Written before refinement so that it stands when the second result has no list or no
    // refining entry matches.
    record.setItem(item::BurnHRG) = entry.result;
    whenTraced(record, [&](GroupingTracer& tracer) {
        tracer.decided(record, {.item = item::BurnHRG, .entry = match.entry, .how = "the burns entry that held"});
    });
    if (const TriggerGroupList* refinement = refinementTable->find(entry.secondResult)) {
        const TriggerMatch refined = evaluator->findTrigger(record, *refinement, false);
        if (refined) {
            record.setItem(item::BurnHRG) = refined.entry->result;
            whenTraced(record, [&](GroupingTracer& tracer) {
                tracer.decided(record, {.item = item::BurnHRG,
                                        .before = entry.result,
                                        .entry = refined.entry,
                                        .how = "refined in Core3 / HRG6 by the burns entry's second result"});
            });
        }
    }
    return true;
}

}  // namespace velmar
