/*
 * Works out which procedure codes a matched rule has used up and blanks them, and replaces a code
 * that starts a combination by the combination's result. Deletion has two stages: markDeletions
 * only collects positions, and applyDeletions then clears those strings in place, so rules and
 * tracer read unchanged codes in between. CombinationLogic borrows markDeletions from a
 * CodeDeleteLogic, passing deleteAll false where deleteTriggerCodes passes true. Both objects must
 * be prepared first; until then marking and combining return without effect.
 */
#include "rules/CodeDeleteLogic.h"

#include "model/ItemNames.h"
#include "model/Text.h"
#include "model/TraceStep.h"

#include <algorithm>
#include <cstddef>

namespace velmar {

namespace {

bool inList(const RuleCondition& condition, std::string_view code) {
    return condition.list != nullptr && condition.list->contains(code);
}

bool hasValue(const RuleCondition& condition, std::string_view code, std::int32_t value) {
    if (condition.list == nullptr) return false;
    const std::int32_t* found = condition.list->find(code);
    return found != nullptr && *found == value;
}

// The first 0-based index after the gate position (never negative).
std::size_t firstIndexAfter(std::int32_t gatePosition) {
    // The cast comes before the addition, so the largest gate position cannot overflow a signed
    // integer. Gate position 2 gives 3; -1 gives 0, the head of the list.
    return gatePosition < 0 ? 0 : static_cast<std::size_t>(gatePosition) + 1;
}

// Tells the tracer which positions are marked now that `reported` does not
// hold yet (in list order, each once), with the codes they hold, and adds
// them to `reported`.
void reportNewMarks(GroupingTracer& tracer, const Rule* rule, std::string_view reason, const DeletionMarks& marks,
                    DeletionMarks& reported, const ItemList& procedures) {
    std::vector<std::size_t> positions;
    for (std::size_t position : marks.positions()) {
        if (!reported.test(position)) positions.push_back(position);
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    std::vector<std::string> codes;
    for (std::size_t position : positions) {
        reported.set(static_cast<std::int64_t>(position));
        // A mark beyond the list gets an empty text, which keeps `codes` and `positions` the same
        // length. The codes are read here, so the report has to precede applyDeletions.
        codes.push_back(position < procedures.size() ? procedures[position] : std::string());
    }
    if (!positions.empty()) tracer.codesBlanked(rule, reason, positions, codes);
}

// Tells the tracer that the code at `position` starts a combination.
[[gnu::cold, gnu::noinline]] void reportCombinationCode(const Episode& record, const std::string& code,
                                                        std::size_t position) {
    record.tracer->fact(record, "combination code", "\"" + code + "\" at " + tracedPosition(item::Procedure, position));
}

// Replaces the code at `position` by the combination's result and tells the
// tracer what it replaced.
[[gnu::cold, gnu::noinline]] void combineTraced(const Episode& record, ItemList& procedures, std::size_t position,
                                                const TriggerEntry& entry) {
    const std::string combined = procedures[position];
    procedures[position] = entry.result;
    record.tracer->derived(record, {.item = item::Procedure,
                                    .position = position,
                                    .before = combined,
                                    .entry = &entry,
                                    .how = "combined: the combination's rule held"});
}

}  // namespace

// Both lists are looked up before either is tested, so that when both are missing both get
// reported. The pointers refer into the reference data, which must outlive this object.
bool CodeDeleteLogic::prepare(const RequirementLookup& data) {
    approach = data.list("Approach");
    site = data.list("Site");
    ready = approach != nullptr && site != nullptr;
    return ready;
}

// A blank code is never a qualifier. The runs in markDeletions therefore end at a code blanked
// earlier, while deleteTriggerCodes tests for blanks itself and passes over them.
bool CodeDeleteLogic::isQualifier(std::string_view code) const {
    if (!ready || code.empty()) return false;
    return approach->contains(code) || site->contains(code);
}

// Adds to `marks` and leaves `procedures` alone, so each condition sees the same codes whatever
// the others marked. `gatePosition` is 0-based, unlike the positions in the conditions. With
// `deleteAll` set, qualifiers are taken along more freely than the condition's list alone would
// allow.
void CodeDeleteLogic::markDeletions(std::int32_t gatePosition, const Rule* rule, const ItemList& procedures,
                                    DeletionMarks& marks, bool deleteAll) const {
    if (!ready || rule == nullptr) return;
    // 1-based positions as in the rules; std::int64_t so that no bound can overflow.
    const std::int64_t count = static_cast<std::int64_t>(procedures.size());

    for (const RuleCondition& condition : rule->conditions) {
        if (condition.dataItem != "Procedure") continue;
        const std::int64_t from = condition.fromPosition;
        const std::int64_t to = condition.toPosition;

        switch (condition.function) {
        case RuleFunction::DataItemInList: {
            bool following = false;
            // With deleteAll, range 1 to 1 and codes A, Q, Q, B, A, where A is listed and Q is a
            // qualifier, the first three are marked and B ends the scan. The `following` test
            // precedes the range test, so qualifiers beyond `to` still go.
            for (std::int64_t position = 1; position <= count; ++position) {
                const std::string& code = procedures[static_cast<std::size_t>(position - 1)];
                if (following) {
                    // The qualifiers directly after the consumed code go with it.
                    if (!isQualifier(code)) break;
                    marks.set(position - 1);
                    continue;
                }
                if (position < from) continue;
                if (position > to) break;
                if (inList(condition, code)) {
                    marks.set(position - 1);
                    // Without deleteAll, or when the match is itself a qualifier, the scan goes on
                    // and marks further listed codes up to `to`.
                    if (deleteAll && !isQualifier(code)) following = true;
                }
            }
            break;
        }
        case RuleFunction::NestedDataItemInList: {
            // A run opens at a code of value 1 and collects the qualifiers after
            // it; a non-qualifier erases the run's marks. Only in-range positions
            // count towards the threshold.
            DeletionMarks runMarks(marks.size());
            std::int32_t level = 1;
            // With deleteAll, threshold 2, range 1 to 4 and codes A, Q, B, A, where A has value 1,
            // the first A and Q are marked, B erases both, and the last A opens a new run: only
            // the fourth code is marked.
            for (std::int64_t position = std::max<std::int64_t>(from, 1); position <= count && position <= to;
                 ++position) {
                const std::string& code = procedures[static_cast<std::size_t>(position - 1)];
                bool handled = false;
                if (level >= 2) {
                    if (!isQualifier(code)) {
                        runMarks.reset();
                        level = 1;
                    } else {
                        // Without deleteAll only a qualifier of value 2 is marked here; another
                        // one stays but does not end the run.
                        if (deleteAll || hasValue(condition, code, level)) runMarks.set(position - 1);
                        handled = true;
                    }
                }
                // Also reached by the code that has just broken a run, so that it can open the
                // next one itself.
                if (!handled && hasValue(condition, code, 1)) {
                    runMarks.set(position - 1);
                    level = 2;
                }
                // A threshold of 1 stops the scan right after the opening code, leaving that code
                // alone marked.
                if (level > condition.threshold) break;
            }
            // The run has its own marks so that erasing it cannot drop those of earlier conditions
            // or of another rule.
            marks |= runMarks;
            break;
        }
        case RuleFunction::RelDataItemInList: {
            // At most the first qualifier after the gate code that qualifies.
            for (std::size_t index = firstIndexAfter(gatePosition); index < procedures.size(); ++index) {
                const std::string& code = procedures[index];
                if (!isQualifier(code)) break;
                if (deleteAll || inList(condition, code)) {
                    marks.set(static_cast<std::int64_t>(index));
                    break;
                }
            }
            break;
        }
        case RuleFunction::NextDataItemInList: {
            // Widened before adding, so the largest gate position cannot overflow; -1 selects the
            // first code. The code here need not be a qualifier, and with deleteAll it need not be
            // listed either.
            const std::int64_t index = static_cast<std::int64_t>(gatePosition) + 1;
            if (index >= 0 && index < count) {
                if (deleteAll || inList(condition, procedures[static_cast<std::size_t>(index)])) marks.set(index);
            }
            break;
        }
        default:
            // The remaining functions consume no codes.
            break;
        }
    }
}

// Group and entry may each be null and are then skipped. The entry rule is matched against the
// codes as they stood before the gate rule's deletions, since nothing is cleared until the end.
void CodeDeleteLogic::deleteTriggerCodes(std::int32_t gatePosition, const TriggerMatch& match, ItemList& procedures,
                                         GroupingTracer* tracer) const {
    if (!ready) return;
    DeletionMarks marks(procedures.size());
    DeletionMarks reported(tracer != nullptr ? procedures.size() : 0);
    const auto report = [&](const Rule* rule, std::string_view reason) {
        if (tracer != nullptr) [[unlikely]]
            reportNewMarks(*tracer, rule, reason, marks, reported, procedures);
    };
    if (match.group != nullptr) {
        markDeletions(gatePosition, match.group->gateRule, procedures, marks, true);
        report(match.group->gateRule, "gate rule");
    }
    if (match.entry != nullptr) {
        markDeletions(gatePosition, match.entry->rule, procedures, marks, true);
        report(match.entry->rule, "entry rule");
    }

    // A gate position outside the list skips this step only; what the two rules marked is still
    // deleted.
    if (gatePosition >= 0 && static_cast<std::size_t>(gatePosition) < procedures.size()) {
        marks.set(gatePosition);
        // The trigger code takes the qualifiers after it, passing over codes
        // already deleted, up to the next other code.
        for (std::size_t index = static_cast<std::size_t>(gatePosition) + 1; index < procedures.size(); ++index) {
            // For T, Q, blank, Q, B, Q with the gate at T, both qualifiers before B are marked and
            // the last one stays. Codes marked in this call still hold their text, so a
            // non-qualifier among them ends the loop too.
            const std::string& code = procedures[index];
            if (isQualifier(code))
                marks.set(static_cast<std::int64_t>(index));
            else if (!code.empty())
                break;
        }
        report(nullptr, "the trigger code and the qualifiers after it");
    }
    applyDeletions(procedures, marks);
}

// Clears instead of erasing, because gate positions and pending marks are indexes that must not
// shift. Marks past the end are ignored.
void CodeDeleteLogic::applyDeletions(ItemList& procedures, const DeletionMarks& marks) {
    for (const std::size_t index : marks.positions()) {
        if (index < procedures.size()) procedures[index].clear();
    }
}

// Keeps the addresses of its arguments' objects, so deleter, evaluator and reference data must
// outlive this one. Whether `codeDeleter` is prepared is not checked here: unprepared, it would
// mark nothing and combinations would replace their code without consuming others.
bool CombinationLogic::prepare(const CodeDeleteLogic& codeDeleter, const RuleEvaluator& ruleEvaluator,
                               const RequirementLookup& data) {
    approach = data.list("Approach");
    site = data.list("Site");
    evaluator = &ruleEvaluator;
    deleter = &codeDeleter;
    combinations = &data.data().combinations;
    ready = approach != nullptr && site != nullptr;
    return ready;
}

// Makes one forward pass in which later positions see the blanks and results left by earlier ones;
// a result is not looked up again at its own position. Returns true even when nothing was
// combined, false only when not prepared.
bool CombinationLogic::applyCombinations(Episode& record) const {
    if (!ready) return false;
    const TraceStep step(record, "combinations");
    ItemList& procedures = record.listItem(item::Procedure);
    record.setItem(item::GateTriggerField) = "Procedure";

    for (std::size_t position = 0; position < procedures.size(); ++position) {
        const CombinationList* entries = findIn(*combinations, procedures[position]);
        if (entries == nullptr) continue;
        const std::int32_t gatePosition = text::saturate(static_cast<std::int64_t>(position));
        // Set before the entries are tried, as evaluateRule is given the record and not the
        // position.
        record.setItem(item::GateTriggerPos) = text::decimal(gatePosition);
        if (record.tracer != nullptr) [[unlikely]]
            reportCombinationCode(record, procedures[position], position);
        for (const TriggerEntry& entry : *entries) {
            if (!evaluator->evaluateRule(record, entry.rule, false)) continue;
            DeletionMarks marks(procedures.size());
            deleter->markDeletions(gatePosition, entry.rule, procedures, marks, false);
            if (record.tracer != nullptr) [[unlikely]] {
                DeletionMarks reported(procedures.size());
                reportNewMarks(*record.tracer, entry.rule, "combination rule", marks, reported, procedures);
            }
            // Deletions go first: the rule may have marked `position` itself, and clearing
            // afterwards would wipe out the result.
            CodeDeleteLogic::applyDeletions(procedures, marks);
            if (record.tracer != nullptr) [[unlikely]]
                combineTraced(record, procedures, position, entry);
            else
                procedures[position] = entry.result;
            // The first entry whose rule holds wins; later ones would be judged on a list already
            // changed.
            break;
        }
    }
    return true;
}

}  // namespace velmar
