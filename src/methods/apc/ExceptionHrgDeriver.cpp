/*
 * Proposes an exception candidate for a record by testing one fixed trigger list, which prepare
 * looks up once and derive reuses for each record. derive needs a successful prepare first, and it
 * reports whether it could run, not whether anything matched.
 */
#include "methods/apc/ExceptionHrgDeriver.h"

#include "model/ErrorHrg.h"
#include "model/ItemNames.h"
#include "model/Text.h"
#include "model/TraceStep.h"

namespace velmar {

bool ExceptionHrgDeriver::prepare(const RuleEvaluator& ruleEvaluator, const RequirementLookup& data) {
    // Cleared first and set last, so a failed repeat of prepare also turns isPrepared back to
    // false.
    evaluator = nullptr;
    defaultTrigger = data.triggerCode("Core5", "Default", "0");
    if (defaultTrigger == nullptr) return false;
    evaluator = &ruleEvaluator;
    return true;
}

bool ExceptionHrgDeriver::derive(Episode& record) const {
    if (!isPrepared()) return false;
    const TraceStep step(record, "exception HRG");
    const TriggerMatch match = evaluator->findTrigger(record, *defaultTrigger, false);
    if (match) {
        const std::string_view result = match.entry->result;
        // The message text is the system's own, spelling included.
        if (isErrorChapterHrg(result))
            record.addError(GroupingError("EPISODE", "Global exception grouped to chaper U"));
        record.setItem(item::ExceptHRG) = result;
        whenTraced(record, [&](GroupingTracer& tracer) {
            tracer.decided(
                record, {.item = item::ExceptHRG, .entry = match.entry, .how = "the first exception entry that held"});
        });
    }
    // No match is a normal outcome: ExceptHRG is left untouched and the result is still true.
    return true;
}

}  // namespace velmar
