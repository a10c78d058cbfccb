#include "methods/apc/BurnHrgDeriver.h"

#include "model/ErrorHrg.h"
#include "model/ItemNames.h"
#include "model/Text.h"
#include "model/TraceStep.h"

namespace velmar {

bool BurnHrgDeriver::prepare(const RuleEvaluator& ruleEvaluator, const RequirementLookup& data) {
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
        if (entry.secondResult == "UZ15") {
            record.addError(GroupingError("Diagnosis", "", messageBurnsPrimaryDiagnosis, sectionEpisode));
        }
        record.setItem(item::BurnHRG) = entry.result;
        traceFact(record, "BurnHRG", entry.result);
        return true;
    }
    record.setItem(item::BurnHRG) = entry.result;
    if (const TriggerGroupList* refinement = refinementTable->find(entry.secondResult)) {
        const TriggerMatch refined = evaluator->findTrigger(record, *refinement, false);
        if (refined) record.setItem(item::BurnHRG) = refined.entry->result;
    }
    if (record.tracer != nullptr) [[unlikely]]
        traceFact(record, "BurnHRG", *record.findItem(item::BurnHRG));
    return true;
}

}  // namespace velmar
