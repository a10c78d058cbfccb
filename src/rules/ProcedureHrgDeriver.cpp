/*
 * Chooses one dominant procedure from the episode's list by hierarchy value and searches its
 * trigger entries for the procedure HRG. The choice is published on the record as the DGVP and
 * gate items, which the rule conditions read back while the evaluator searches. The first entry
 * that holds supplies the HRG, and its second result may add an error. prepare must succeed first,
 * and what it points to must outlive this object.
 */
#include "rules/ProcedureHrgDeriver.h"

#include "model/ErrorHrg.h"
#include "model/ItemNames.h"
#include "model/Text.h"
#include "model/TraceStep.h"
#include "rules/DominantByHierarchy.h"

#include <cstddef>
#include <string>

namespace velmar {

bool ProcedureHrgDeriver::prepare(const RuleEvaluator& ruleEvaluator, const RequirementLookup& data) {
    evaluator = &ruleEvaluator;
    hierarchy = data.list("ProcHier");
    table = data.triggerTable("Core1", "OPCS");
    ready = hierarchy != nullptr && table != nullptr;
    return ready;
}

bool ProcedureHrgDeriver::derive(Episode& record) const {
    if (!ready) return false;
    const TraceStep step(record, "procedure HRG");
    const ItemList& procedures = record.listItem(item::Procedure);

    // The dominant procedure: the highest hierarchy value, the earliest on ties;
    // codes outside the hierarchy and values of -1 or less never qualify.
    const std::optional<DominantCode> found = dominantByHierarchy(procedures, *hierarchy);
    // Leaves before anything is written, so DGVP and the gate items keep their earlier values.
    if (!found) {
        traceFact(record, "dominant procedure", "none (no procedure in ProcHier)");
        return false;
    }
    // With hierarchy values 5, 9, 9 the position is 1: the second 9 does not exceed the first.
    const std::size_t dominantPosition = found->position;

    const std::string dominant = procedures[dominantPosition];
    const std::int32_t gatePosition = text::saturate(static_cast<std::int64_t>(dominantPosition));
    // These three items must be in place before findTrigger. Procedure-aware conditions compare
    // list elements with DGVP, so a stale value would pass over the wrong code. Gate-relative
    // conditions start from the 0-based position: with "1" they look from index 2 on.
    record.setItem(item::DGVP) = dominant;
    record.setItem(item::GateTriggerPos) = text::decimal(gatePosition);
    record.setItem(item::GateTriggerField) = "Procedure";

    whenTraced(record, [&](GroupingTracer& tracer) {
        const TracedItem dominantProcedure[] = {{item::Procedure, dominantPosition}};
        const std::string how = "the procedure with the highest ProcHier value, " + text::decimal(found->value) +
                                " (the others: " + otherHierarchyValues(procedures, *hierarchy, dominantPosition) + ")";
        tracer.derived(record, {.item = item::DGVP, .how = how, .inputs = dominantProcedure});
    });
    const TriggerGroupList* groups = table->find(dominant);
    if (groups == nullptr) {
        whenTraced(record, [&](GroupingTracer& tracer) {
            const TracedItem dominantProcedure[] = {{item::Procedure, dominantPosition}};
            tracer.decided(record, {.item = item::ProcHRG,
                                    .how = "the dominant procedure is not in Core1 / OPCS: no procedure HRG",
                                    .inputs = dominantProcedure});
        });
        // Unlike the diagnosis derivation, a missing HRG returns false here, with DGVP and the
        // gate items already changed.
        return false;
    }
    // Procedure-aware: the rules' "Procedure" conditions pass over the dominant code once.
    const TriggerMatch match = evaluator->findTrigger(record, *groups, true);
    // One possible cause is the pass-over: a condition listing only the dominant code fails if
    // that code occurs once in its range and holds if it occurs twice.
    if (!match) {
        whenTraced(record, [&](GroupingTracer& tracer) {
            const TracedItem dominantProcedure[] = {{item::Procedure, dominantPosition}};
            tracer.decided(record, {.item = item::ProcHRG,
                                    .how = "no entry of the dominant procedure held: no procedure HRG",
                                    .inputs = dominantProcedure});
        });
        return false;
    }

    const TriggerEntry& entry = *match.entry;
    // Overwrites an earlier ProcHRG, whereas DiagHRG is kept when present.
    record.setItem(item::ProcHRG) = entry.result;
    whenTraced(record, [&](GroupingTracer& tracer) {
        const TracedItem dominantProcedure[] = {{item::Procedure, dominantPosition}};
        tracer.decided(record, {.item = item::ProcHRG,
                                .entry = match.entry,
                                .how = "the first entry of the dominant procedure that held",
                                .inputs = dominantProcedure});
    });
    if (isErrorChapterHrg(entry.result) || text::startsWith(entry.secondResult, "UZ")) {
        // Only UZ05 and UZ06 add an error, placed at the dominant procedure's position. ProcHRG
        // stays written and the result is still true.
        if (entry.secondResult == "UZ05")
            record.addError(GroupingError("Procedure", dominant, gatePosition, messageInvalidProcedure, sectionEpisode));
        else if (entry.secondResult == "UZ06")
            record.addError(
                GroupingError("Procedure", dominant, gatePosition, messagePoorlyCodedProcedure, sectionEpisode));
    }
    return true;
}

}  // namespace velmar
