#include "rules/DiagnosisHrgDeriver.h"

#include "model/ErrorHrg.h"
#include "model/ItemNames.h"
#include "model/Text.h"
#include "model/TraceStep.h"

#include <string>

namespace velmar {

namespace {

// The error a diagnosis entry's second result names, or messageNone.
std::int32_t diagnosisErrorFor(std::string_view secondResult) {
    if (secondResult == "UZ01") return messageInvalidPrimaryDiagnosis;
    if (secondResult == "UZ02") return messagePoorlyCodedPrimaryDiagnosis;
    if (secondResult == "UZ03") return messageDiagnosisConflictsWithAge;
    if (secondResult == "UZ04") return messageDiagnosisConflictsWithSite;
    if (secondResult == "UZ15") return messageBurnsPrimaryDiagnosis;
    return messageNone;
}

}  // namespace

bool DiagnosisHrgDeriver::prepare(const RuleEvaluator& ruleEvaluator, const RequirementLookup& data) {
    evaluator = &ruleEvaluator;
    table = data.triggerTable("Core1", "ICD");
    return isPrepared();
}

bool DiagnosisHrgDeriver::derive(Episode& record) const {
    if (!isPrepared()) return false;
    const TraceStep step(record, "diagnosis HRG");
    const ItemList& diagnoses = record.listItem(item::Diagnosis);
    if (diagnoses.empty()) return false;
    // Rules only create items, never touch this list, so the reference stays good.
    const std::string& primary = diagnoses.front();

    record.setItem(item::GateTriggerPos) = "0";
    record.setItem(item::GateTriggerField) = "Diagnosis";

    traceFact(record, "primary diagnosis", primary);
    const TriggerGroupList* groups = table->find(primary);
    if (groups == nullptr) {
        traceFact(record, "not in Core1 / ICD", primary);
        return true;
    }
    const TriggerMatch match = evaluator->findTrigger(record, *groups, false);
    if (!match) return true;

    const TriggerEntry& entry = *match.entry;
    record.setItemIfAbsent(item::DiagHRG, entry.result);
    if (record.tracer != nullptr) [[unlikely]]
        traceFact(record, "DiagHRG", *record.findItem(item::DiagHRG));
    if (!isErrorChapterHrg(entry.result)) return true;

    record.setItem(item::HRG_ERROR) = entry.secondResult;
    const std::int32_t messageCode = diagnosisErrorFor(entry.secondResult);
    if (messageCode != messageNone) record.addError(GroupingError("Diagnosis", primary, 0, messageCode, sectionEpisode));
    return true;
}

}  // namespace velmar
