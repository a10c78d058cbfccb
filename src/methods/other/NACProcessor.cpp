/*
 * Turns one consultation's items into a core HRG, its method flag and any unbundled HRGs. `build`
 * resolves the tables and connects the steps once; `group` then runs `groupEpisode` on each
 * episode, and a failing episode marks the whole spell as unsuccessful. The steps pass their
 * results on through the episode's items, so their order matters: codes are combined first, the
 * unbundled step then blanks the codes it has used, and `selectCoreHrg` works from what is left.
 * Invalid input or an unbundled error HRG replaces the core HRG at the end.
 */
#include "methods/other/NACProcessor.h"

#include "model/ErrorHrg.h"
#include "model/ItemNames.h"
#include "model/Text.h"
#include "model/TracedUpperCase.h"
#include "model/TraceStep.h"
#include "rules/DominantByHierarchy.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmar {

namespace {


// The attendance HRG: first or follow-up (and how) by "FIRSTATT", single or
// multi-professional.
std::string_view attendanceHrg(std::string_view firstAttendance, bool multiProfessional) {
    // Only "1", "3" and "4" are told apart; any other value, blank included, takes the "A" ending.
    // FIRSTATT "3" with a multi-professional code gives WF02D, without one WF01D.
    if (firstAttendance == "1") return multiProfessional ? "WF02B" : "WF01B";
    if (firstAttendance == "3") return multiProfessional ? "WF02D" : "WF01D";
    if (firstAttendance == "4") return multiProfessional ? "WF02C" : "WF01C";
    return multiProfessional ? "WF02A" : "WF01A";
}

// Sets the HRG and its flag; `report`, called with the tracer of a traced
// record only, tells it how they were decided.
template <class Report>
void setHrg(Episode& episode, std::string_view hrg, std::string_view methodFlag, Report report) {
    episode.setItem(item::HRG) = hrg;
    episode.setItem(item::GroupingMethodFlag) = methodFlag;
    // Runs after both items are written, so a report that reads the episode sees the new HRG.
    whenTraced(episode, report);
}

// A report that the HRG was decided as `how` says, with no entry or input.
auto decidedAs(const Episode& episode, std::string_view how) {
    // The lambda holds the episode by reference and `how` as a view, so both must outlive it; the
    // callers here pass string literals and use the report at once.
    return [&episode, how](GroupingTracer& tracer) { tracer.decided(episode, {.item = item::HRG, .how = how}); };
}

}  // namespace

// The flag is set before the base class runs, so a preparation that fails still counts as
// attempted and `group` takes its second refusal instead of the first.
bool NACProcessor::prepare(ReferenceData& data, RequirementObserver* observer) {
    preparationAttempted = true;
    return PreparedMethod::prepare(data, observer);
}

// Uses plain `new` because the constructor is private and `std::make_unique` could not reach it.
std::unique_ptr<const NACPrepared> NACPrepared::build(const RequirementLookup& data) {
    std::unique_ptr<NACPrepared> prepared(new NACPrepared);
    prepared->validator = std::make_unique<EpisodeValidator>(data.data().validationLists);
    EpisodeValidator& validator = *prepared->validator;
    // A missing validation list leaves its check out; it does not fail preparation.
    validator.addRule(item::Age, "Age", false);
    validator.addRule(item::SEX, "SEX", false);
    validator.addRule(item::MAINSPEF, "MAINSPEF", false);
    validator.addRule(item::TRETSPEF, "TRETSPEF", false);
    validator.addRule(item::FIRSTATT, "FIRSTATT", false);
    validator.addRule(item::Procedure, "OPCS", true);

    data.reportMissingValidationLists(validator.missingLists());

    // Every step prepares, so that each missing table is reported.
    NACPrepared& steps = *prepared;
    bool complete = steps.codeDeleter.prepare(data);
    // The call stands left of `&&` so that it runs even when an earlier step has failed; with
    // `complete` first, short-circuiting would skip it and its missing tables would go unreported.
    complete = steps.evaluator.prepare(data) && complete;
    complete = steps.combinations.prepare(steps.codeDeleter, steps.evaluator, data) && complete;
    // The deriver keeps the addresses of the deleter and evaluator, which live in this same
    // object. The object therefore has to stay where it was allocated; copying it is deleted.
    complete = steps.unbundledDeriver.prepare(steps.codeDeleter, steps.evaluator, data,
                                              UnbundledConfiguration::nonAdmitted()) &&
               complete;
    // The overload without a code deleter looks up USPC2 only and has no fallback table.
    complete = steps.palliativeDeriver.prepare(steps.evaluator, data) && complete;
    complete = steps.procedureDeriver.prepare(steps.evaluator, data) && complete;
    // These are borrowed pointers into the reference data, which must outlive the prepared state.
    // Null is tested only after all four lookups.
    steps.procedureHierarchy = data.list("ProcHier");
    steps.procedureTable = data.triggerTable("Core1", "OPCS");
    steps.defaultTable = data.triggerTable("Core5", "Default");
    steps.mainSpecialtyTable = data.triggerTable("Core6", "MAINSPEF");
    if (!complete || steps.procedureHierarchy == nullptr || steps.procedureTable == nullptr ||
        steps.defaultTable == nullptr || steps.mainSpecialtyTable == nullptr) {
        return nullptr;
    }

    // The inputs are the same six items that the validator has rules for; keep the two lists in
    // step.
    steps.fields.inputEpisode = {item::Age, item::SEX, item::MAINSPEF, item::TRETSPEF, item::FIRSTATT, item::Procedure};
    steps.fields.outputEpisode = {item::HRG, item::GroupingMethodFlag, item::DGVP, item::ALT_HRG, item::UnbundledHRG};
    return prepared;
}

// The return value says whether grouping ran, and `spell.success` whether it succeeded: a spell
// with a failed episode still returns true.
bool NACProcessor::group(Spell& spell) const {
    spell.success = false;
    if (!preparationAttempted) {
        spell.addError(GroupingError("PLUGIN", "NAC Processor has not been initalised"));
        return false;
    }
    // A preparation that stopped part-way leaves tables unresolved: refuse
    // rather than report a grouping made without them.
    const NACPrepared* prepared = preparedState();
    // No error is added to the spell here, unlike the refusal above.
    if (prepared == nullptr) return false;
    // A spell without episodes returns true but keeps `success` false.
    if (spell.episodes.empty()) return true;

    // Starts true and is only ever turned false, so one failed episode decides the spell whatever
    // its position.
    bool spellResult = true;
    for (Episode& episode : spell.episodes) {
        const TraceStep step(episode, "episode");
        prepared->groupEpisode(episode, spellResult);
    }
    spell.success = spellResult;
    return true;
}

void NACPrepared::groupEpisode(Episode& episode, bool& spellResult) const {
    episode.success = false;

    ItemList* procedures = episode.findListItem(item::Procedure);
    if (procedures != nullptr && !procedures->empty()) {
        upperCaseValues(episode, item::Procedure, *procedures);
    } else {
        // Makes sure the list exists: later steps read it, and the attendance report dereferences
        // it without a null test.
        episode.listItem(item::Procedure);
    }
    // Rules may read the diagnosis lists; a consultation carries none.
    episode.listItem(item::Diagnosis);
    episode.listItem(item::DiagnosisCC);
    // The result is kept rather than acted on, so the derivation steps still run for an invalid
    // consultation; the HRG is overridden further down.
    const bool valid = validator->validate(episode);

    // Must come before `applyCombinations`. The unbundled step later appends to this list the
    // combined codes that gave it an HRG.
    episode.listItem(item::ProcedureOld) = episode.listItem(item::Procedure);
    whenTraced(episode, [&](GroupingTracer& tracer) {
        tracer.derived(episode, {.item = item::ProcedureOld,
                                 .how = "the procedures as given, kept before codes are combined or blanked"});
    });
    // Replaces any duration supplied with the input, before the steps that evaluate rules.
    episode.setItem(item::EpiDur) = "0";

    combinations.applyCombinations(episode);
    // Runs before the procedure step so that a code which gave an unbundled HRG is blanked and
    // cannot also decide the core HRG. False means an error HRG came up.
    const bool unbundled = unbundledDeriver.derive(episode);
    palliativeDeriver.derive(episode);
    procedureDeriver.derive(episode);
    selectCoreHrg(episode);

    // Overrides whatever `selectCoreHrg` chose. When both conditions hold, the trace names the
    // invalid input.
    if (!unbundled || !valid) {
        setHrg(
            episode, errorHrg, "U",
            decidedAs(episode, !valid ? "the consultation's input is invalid" : "an unbundled procedure gave UZ01Z"));
        spellResult = false;
    }
    // Looked up only now, because the HRG may have become an error either in `selectCoreHrg` or in
    // the override above.
    const std::string* hrg = episode.findItem(item::HRG);
    if (hrg != nullptr && isErrorHrg(*hrg)) {
        episode.setItem(item::ALT_HRG).clear();
        whenTraced(episode, [&](GroupingTracer& tracer) {
            tracer.derived(episode, {.item = item::ALT_HRG, .how = "emptied: the HRG is UZ01Z"});
        });
    }

    // Episode success follows the error list alone. An unbundled error HRG that added no error has
    // already failed the spell above, while the episode itself still counts as successful.
    if (episode.errors.empty())
        episode.success = true;
    else
        spellResult = false;
}

// Tries the sources in order and returns at the first that gives an HRG. The flag tells which one
// it was: "U" for errors, "P" for a procedure, "G" for the default table, "O" for the attendance.
void NACPrepared::selectCoreHrg(Episode& episode) const {
    const TraceStep step(episode, "core HRG");
    if (!episode.errors.empty()) {
        setHrg(episode, errorHrg, "U", decidedAs(episode, "the consultation has grouping errors"));
        return;
    }
    if (const std::string* procedureHrg = episode.findItem(item::ProcHRG); procedureHrg != nullptr && !procedureHrg->empty()) {
        // Copied because `setHrg` takes a view and writes to the same episode that holds this
        // text.
        const std::string hrg = *procedureHrg;
        setHrg(episode, hrg, "P", [&](GroupingTracer& tracer) {
            tracer.decided(
                episode,
                {.item = item::HRG, .from = item::ProcHRG, .how = "the procedure HRG comes before every other rule"});
        });
        return;
    }
    if (selectX62Hrg(episode)) return;
    traceFact(episode, "no procedure HRG", "trying Core5 / Default, code 0");

    // The default table is keyed by the code "0"; without it the attendance decides.
    if (const TriggerGroupList* groups = defaultTable->find("0")) {
        if (const TriggerMatch match = evaluator.findTrigger(episode, *groups, false)) {
            setHrg(episode, match.entry->result, "G", [&](GroupingTracer& tracer) {
                tracer.decided(
                    episode,
                    {.item = item::HRG, .entry = match.entry, .how = "the first entry of the default table that held"});
            });
            return;
        }
    }

    // Looks at the codes as the earlier steps left them, so an X622 that was blanked no longer
    // counts. The match is exact: a combined code containing X622 does not count either.
    bool multiProfessional = false;
    for (const std::string& code : episode.listItem(item::Procedure))
        if (code == "X622" || code == "X623") multiProfessional = true;
    traceFact(episode, "no default entry held", "the attendance decides");
    // The last resort, which cannot fail: `attendanceHrg` has a result for any FIRSTATT.
    setHrg(
        episode, attendanceHrg(episode.setItem(item::FIRSTATT), multiProfessional), "O", [&](GroupingTracer& tracer) {
            // The first multi-professional code decides with the attendance.
            const ItemList& procedures = *episode.findListItem(item::Procedure);
            const auto code = std::find_if(procedures.begin(), procedures.end(),
                                           [](const std::string& value) { return value == "X622" || value == "X623"; });
            // With no multi-professional code the search stops at `end()` and this second position
            // lies past the list; the span below then covers the first input only.
            const TracedItem attendance[] = {{item::FIRSTATT},
                                             {item::Procedure, static_cast<std::size_t>(code - procedures.begin())}};
            tracer.decided(
                episode, {.item = item::HRG,
                          .how = multiProfessional ? "the attendance table: first attendance or follow-up by FIRSTATT, "
                                                     "multi-professional by the code X622 or X623"
                                                   : "the attendance table: first attendance or follow-up by FIRSTATT, "
                                                     "single professional (no X622 or X623 among the procedures)",
                          .inputs = std::span<const TracedItem>(attendance, multiProfessional ? 2 : 1)});
        });
}

// A false return leaves the HRG untouched, so the caller can go on to the default table.
bool NACPrepared::selectX62Hrg(Episode& episode) const {
    // The "X62" code with the highest hierarchy value (at least 0), the earliest on ties.
    const ItemList& procedures = episode.listItem(item::Procedure);
    const auto isX62 = [&procedures](std::size_t position) { return text::startsWith(procedures[position], "X62"); };
    // The -1 is a bound to be exceeded, so a value of 0 still qualifies. With X62 codes valued 3,
    // 5 and 5 at positions 0, 1 and 2, position 1 is found.
    const std::optional<DominantCode> found =
        dominantByHierarchy(procedures, *procedureHierarchy, -1, procedures.size(), isX62);
    if (!found) return false;

    // Only the dominant code is tried: if it is not in the table or none of its entries holds, the
    // next X62 code is not considered.
    const TriggerGroupList* groups = procedureTable->find(procedures[found->position]);
    if (groups == nullptr) {
        whenTraced(episode, [&](GroupingTracer& tracer) {
            tracer.fact(episode, "dominant X62 procedure",
                        "\"" + procedures[found->position] + "\" is not in Core1 / OPCS");
        });
        return false;
    }
    const TriggerMatch match = evaluator.findTrigger(episode, *groups, false);
    if (!match) return false;
    // Keeps the error detail beside the HRG; the HRG itself still comes from the entry's first
    // result.
    if (text::startsWith(match.entry->secondResult, "UZ")) episode.setItem(item::HRG_ERROR) = match.entry->secondResult;
    setHrg(episode, match.entry->result, "P", [&](GroupingTracer& tracer) {
        const TracedItem dominant[] = {{item::Procedure, found->position}};
        tracer.decided(episode, {.item = item::HRG,
                                 .entry = match.entry,
                                 .how = "the entry of the X62 procedure with the highest ProcHier value",
                                 .inputs = dominant});
    });
    return true;
}

}  // namespace velmar
