/*
 * Works in two stages on one record: the primary diagnosis must yield a trauma HRG, and only then
 * may the highest-ranked trauma procedure replace it. Both stages go from a code to its trigger
 * groups in a table and let the evaluator pick an entry. The gate items name the list and position
 * being tested and are written before each evaluation. Once the first stage has succeeded, derive
 * returns true whatever the second one finds.
 */
#include "methods/apc/TraumaHrgDeriver.h"

#include "model/ItemNames.h"
#include "model/Text.h"
#include "model/TraceStep.h"
#include "rules/DominantByHierarchy.h"

#include <cstdint>
#include <string>

namespace velmar {

bool TraumaHrgDeriver::prepare(const RuleEvaluator& ruleEvaluator, const RequirementLookup& data) {
    evaluator = nullptr;
    diagnosisTable = data.triggerTable("Core4", "ICD");
    procedureTable = data.triggerTable("Core4", "OPCS");
    traumaProcedureHierarchy = data.list("MTPH");
    if (diagnosisTable == nullptr || procedureTable == nullptr || traumaProcedureHierarchy == nullptr) return false;
    evaluator = &ruleEvaluator;
    return true;
}

bool TraumaHrgDeriver::derive(Episode& record) const {
    if (!isPrepared()) return false;
    const TraceStep step(record, "trauma HRG");
    const ItemList* diagnoses = record.findListItem(item::Diagnosis);
    if (diagnoses == nullptr || diagnoses->empty()) return false;

    const TriggerGroupList* diagnosisGroups = diagnosisTable->find(diagnoses->front());
    // Written before the table result is checked, so the gate items stay on the record even when
    // derive returns false below. Position 0 is the primary diagnosis.
    record.setItem(item::GateTriggerPos) = "0";
    record.setItem(item::GateTriggerField) = "Diagnosis";
    if (diagnosisGroups == nullptr) return false;
    const TriggerMatch diagnosisMatch = evaluator->findTrigger(record, *diagnosisGroups, false);
    if (!diagnosisMatch) return false;
    record.setItem(item::TraumaHRG) = diagnosisMatch.entry->result;
    whenTraced(record, [&](GroupingTracer& tracer) {
        const TracedItem inputs[] = {{item::Diagnosis, 0}};
        tracer.decided(record, {.item = item::TraumaHRG,
                                .entry = diagnosisMatch.entry,
                                .how = "the primary diagnosis's trauma entry",
                                .inputs = inputs});
    });

    // The dominant trauma procedure: strictly greater values win, so the
    // earliest code keeps an equal value and -1 (no value) never counts.
    const ItemList* procedures = record.findListItem(item::Procedure);
    // From here on every exit returns true, because the HRG from the diagnosis stands when no
    // procedure refines it.
    if (procedures == nullptr) return true;
    const std::optional<DominantCode> found = dominantByHierarchy(*procedures, *traumaProcedureHierarchy);
    if (!found) return true;
    const std::size_t bestPosition = found->position;

    const std::string dominantCode = (*procedures)[bestPosition];
    // Stored before the OPCS lookup, so this item can be present while TraumaHRG still comes from
    // the diagnosis.
    record.setItem(item::DomTraumaProcedure) = dominantCode;
    // The position counts from zero, as it does for the diagnosis: the second procedure gives "1".
    record.setItem(item::GateTriggerPos) = text::decimal(static_cast<std::int64_t>(bestPosition));
    record.setItem(item::GateTriggerField) = "Procedure";
    const TriggerGroupList* procedureGroups = procedureTable->find(dominantCode);
    if (procedureGroups == nullptr) return true;
    const TriggerMatch procedureMatch = evaluator->findTrigger(record, *procedureGroups, false);
    if (procedureMatch) {
        std::string replaced;
        // The old HRG has to be saved before the next statement overwrites it. Only the trace
        // shows it, so untraced records skip the copy.
        whenTraced(record, [&](GroupingTracer&) { replaced = record.setItem(item::TraumaHRG); });
        record.setItem(item::TraumaHRG) = procedureMatch.entry->result;
        whenTraced(record, [&](GroupingTracer& tracer) {
            const TracedItem inputs[] = {{item::Procedure, bestPosition}};
            tracer.decided(record, {.item = item::TraumaHRG,
                                    .before = replaced,
                                    .entry = procedureMatch.entry,
                                    .how = "the entry of the trauma procedure with the highest MTPH value",
                                    .inputs = inputs});
        });
    }
    return true;
}

}  // namespace velmar
