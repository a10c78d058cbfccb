/*
 * Looks up an episode's first diagnosis in a trigger table and lets the rule evaluator pick the
 * entry whose gate and rule hold. The entry's result becomes the diagnosis HRG, and a result from
 * the error chapter also yields an error item and possibly an error on the record. prepare must
 * succeed before derive; it keeps pointers, so the evaluator and the reference data have to
 * outlive this object.
 */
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
    // Any other second result adds no error to the record, though derive still copies it to
    // HRG_ERROR.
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

    // Gate-relative conditions read both items during the search, so they must be set first.
    // Position 0 is the primary diagnosis, so the code after the gate is at index 1.
    record.setItem(item::GateTriggerPos) = "0";
    record.setItem(item::GateTriggerField) = "Diagnosis";

    const TriggerGroupList* groups = table->find(primary);
    if (groups == nullptr) {
        whenTraced(record, [&](GroupingTracer& tracer) {
            const TracedItem primaryDiagnosis[] = {{item::Diagnosis, 0}};
            tracer.decided(record, {.item = item::DiagHRG,
                                    .how = "the primary diagnosis is not in Core1 / ICD: no diagnosis HRG",
                                    .inputs = primaryDiagnosis});
        });
        // Finding no HRG still counts as a completed derivation; the gate items stay set.
        return true;
    }
    // With false, conditions on procedures count every listed code, and DGVP is neither read nor
    // created.
    const TriggerMatch match = evaluator->findTrigger(record, *groups, false);
    if (!match) {
        whenTraced(record, [&](GroupingTracer& tracer) {
            const TracedItem primaryDiagnosis[] = {{item::Diagnosis, 0}};
            tracer.decided(record, {.item = item::DiagHRG,
                                    .how = "no entry of the primary diagnosis held: no diagnosis HRG",
                                    .inputs = primaryDiagnosis});
        });
        return true;
    }

    const TriggerEntry& entry = *match.entry;
    bool given = false;
    // Checked before setItemIfAbsent, since afterwards the item exists either way.
    whenTraced(record, [&](GroupingTracer&) { given = record.findItem(item::DiagHRG) != nullptr; });
    record.setItemIfAbsent(item::DiagHRG, entry.result);
    whenTraced(record, [&](GroupingTracer& tracer) {
        const TracedItem primaryDiagnosis[] = {{item::Diagnosis, 0}};
        tracer.decided(record, {.item = item::DiagHRG,
                                .entry = match.entry,
                                .how = given ? "the record already held one, which stays"
                                             : "the first entry of the primary diagnosis that held",
                                .inputs = primaryDiagnosis});
    });
    // Tests the matched entry, not the DiagHRG on the record, so an HRG kept from earlier does not
    // suppress the error.
    if (!isErrorChapterHrg(entry.result)) return true;

    record.setItem(item::HRG_ERROR) = entry.secondResult;
    const std::int32_t messageCode = diagnosisErrorFor(entry.secondResult);
    if (messageCode != messageNone) record.addError(GroupingError("Diagnosis", primary, 0, messageCode, sectionEpisode));
    return true;
}

}  // namespace velmar
