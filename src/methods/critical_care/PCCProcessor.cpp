/*
 * Groups a spell's day records in their given order, because the treatment of one day depends on
 * those before it: a count of days holding code "13" and two run counters pass from day to day.
 * Each day is validated, then its codes and discharge method are adjusted, and a valid day has its
 * dominant code picked and turned into an HRG that a second table may refine. That HRG and the
 * dominant code feed the run counters, which after a long run recode the day and group it again.
 * One day with errors fails the spell.
 */
#include "methods/critical_care/PCCProcessor.h"

#include "methods/critical_care/CriticalCareDates.h"
#include "model/ErrorHrg.h"
#include "model/ItemNames.h"
#include "model/Text.h"
#include "model/TracedUpperCase.h"
#include "model/TraceStep.h"
#include "rules/DominantByHierarchy.h"

#include <array>
#include <string_view>

namespace velmar {
namespace {

// The count in the type must change with the list; build copies the names into the method's input
// fields.
constexpr std::array<std::string_view, 8> inputEpisodeNames = {item::PROCODET, item::CCDate, item::DISDATE,
                                                               item::DISMETH, item::PCC_CCUF, item::CCAC,
                                                               item::Procedure, item::Diagnosis};

// Activity code "13" may stay on at most this many days of a spell.
constexpr std::int32_t maxDaysWithCode13 = 7;
// Consecutive "XB06Z" days after which "52" / "53" are recoded.
constexpr std::int32_t longRunDays = 90;

}  // namespace

// Tries the evaluator and the three tables before testing any, so a first miss does not hide the
// next. Missing validation lists are reported but do not stop the preparation.
std::unique_ptr<const PCCPrepared> PCCPrepared::build(const RequirementLookup& data) {
    std::unique_ptr<PCCPrepared> prepared(new PCCPrepared);
    prepared->validator = std::make_unique<EpisodeValidator>(data.data().validationLists);
    EpisodeValidator& validator = *prepared->validator;
    validator.addRule(item::PCC_CCUF, "PCC_CCUF", false);
    validator.addRule(item::CCAC, "CCAC", true);
    validator.addRule(item::DISMETH, "DISMETH", false);
    validator.addRule(item::Diagnosis, "ICD", true);
    validator.addRule(item::Procedure, "OPCS", true);

    data.reportMissingValidationLists(validator.missingLists());

    const bool evaluatorPrepared = prepared->evaluator.prepare(data);
    prepared->hierarchy = data.list("PCCHier");
    prepared->activityTable = data.triggerTable("PCC1", "CCAC");
    prepared->refinementTable = data.triggerTable("PCC2", "HRG6");
    if (!evaluatorPrepared || prepared->hierarchy == nullptr || prepared->activityTable == nullptr ||
        prepared->refinementTable == nullptr) {
        return nullptr;
    }
    // Follows the null test because it dereferences both tables. The refinement table stays
    // outside the index, being looked up by the start of an HRG and not by an activity code.
    prepared->activityCodes.emplace(*prepared->hierarchy, *prepared->activityTable);

    prepared->fields.inputEpisode.assign(inputEpisodeNames.begin(), inputEpisodeNames.end());
    prepared->fields.outputEpisode.emplace_back(item::HRG);
    return prepared;
}

// Reports false, with the spell untouched, when there is no prepared state.
bool PCCProcessor::group(Spell& spell) const {
    const PCCPrepared* prepared = preparedState();
    return prepared != nullptr && prepared->group(spell);
}

// Chooses the instantiation once per spell. The traced one dereferences the day's tracer untested,
// so a spell with a tracer must have days with one.
bool PCCPrepared::group(Spell& spell) const {
    if (spell.tracer == nullptr) [[likely]]
        return groupAs<false>(spell);
    return groupAs<true>(spell);
}

template <bool traced>
bool PCCPrepared::groupAs(Spell& spell) const {
    if (spell.episodes.empty()) {
        spell.success = true;
        return true;
    }
    bool spellSucceeded = true;
    // This count and the runs belong to one spell. They are locals because the prepared state is
    // const and must hold nothing about a spell.
    std::int32_t daysWithCode13 = 0;
    RunCounters runs;
    for (Episode& day : spell.episodes) {
        const TraceStepIf<traced> step(day, "day");
        // Validation comes first, so it judges the codes and DISMETH as given, not as blanked or
        // rewritten below. The adjustments that follow are made to invalid days too, and an
        // invalid day holding "13" uses up one of the seven.
        const bool valid = validateDay<traced>(day);

        // Code "13" survives on at most seven days; later ones are blanked in
        // place so positions stay. Several "13" on one day count once.
        ItemList& activity = day.listItem(item::CCAC);
        bool dayHoldsCode13 = false;
        for (std::size_t position = 0; position < activity.size(); ++position) {
            std::string& code = activity[position];
            if (code != "13") continue;
            // The count is fixed while a day is scanned. On the seventh such day it is 6, so all
            // its "13" entries stay; afterwards it is 7 and the next day's are blanked. Counting
            // inside the loop would blank a second "13" on the seventh day.
            if (daysWithCode13 < maxDaysWithCode13) {
                dayHoldsCode13 = true;
            } else {
                code.clear();
                if constexpr (traced) {
                    GroupingTracer& tracer = *day.tracer;
                    tracer.derived(day, {.item = item::CCAC,
                                         .position = position,
                                         .before = "13",
                                         .how = "blanked: activity code 13 stays on seven days of a spell at most, "
                                                "and seven earlier days had it"});
                }
            }
        }
        if (dayHoldsCode13) ++daysWithCode13;

        bool anyCode = false;
        // Blanked entries do not count as codes: a later day whose list was only "13" now holds an
        // empty text at 0 and gets "99" at 1.
        for (const std::string& code : activity) anyCode = anyCode || !code.empty();
        if (!anyCode) {
            activity.emplace_back("99");
            if constexpr (traced) {
                GroupingTracer& tracer = *day.tracer;
                tracer.derived(day, {.item = item::CCAC,
                                     .position = activity.size() - 1,
                                     .how = "no activity code recorded: \"99\" stands for none"});
            }
        }

        // A death ("4") recorded on a day other than the discharge day reads
        // as discharge method "9" for that day.
        std::string* dischargeMethod = day.findItem(item::DISMETH);
        // Rewritten before the HRG is selected, so the trigger search gets the day with "9". If
        // both dates are absent they read as equal empty texts and the "4" stays.
        if (dischargeMethod && *dischargeMethod == "4" && itemOrEmpty(day, item::DISDATE) != itemOrEmpty(day, item::CCDate)) {
            *dischargeMethod = "9";
            if constexpr (traced) {
                GroupingTracer& tracer = *day.tracer;
                const TracedItem inputs[] = {{item::CCDate}, {item::DISDATE}};
                tracer.derived(day, {.item = item::DISMETH,
                                     .before = "4",
                                     .how = "a death recorded on a day other than the discharge day reads as 9",
                                     .inputs = inputs});
            }
        }

        // A day skipped here leaves both run counters as they are, neither adding to a run nor
        // ending it.
        if (valid) {
            selectDayHrg<traced>(day, activity, runs);
        } else {
            if constexpr (traced) {
                GroupingTracer& tracer = *day.tracer;
                tracer.fact(day, "no HRG selected", "the day's dates or items are invalid");
            }
        }

        // As the day's last step this replaces whatever HRG was selected. A day without errors
        // succeeds even if no HRG was found.
        if (day.errors.empty()) {
            day.success = true;
        } else {
            day.setItem(item::HRG) = errorHrg;
            spellSucceeded = false;
            if constexpr (traced) {
                GroupingTracer& tracer = *day.tracer;
                tracer.decided(day, {.item = item::HRG, .how = "the day has grouping errors"});
            }
        }
    }
    // One failed day is enough to fail the spell, while the return value only says that the spell
    // was processed.
    spell.success = spellSucceeded;
    return true;
}

// Upper-cases the codes in place before validating, so the item checks and the later trigger
// search read the same text. Both branches must change the codes alike, or tracing would alter the
// grouping.
template <bool traced>
bool PCCPrepared::validateDay(Episode& day) const {
    const bool datesValid = checkCriticalCareDayDates(day);
    if constexpr (traced) {
        upperCaseValuesTraced(day, item::Diagnosis, day.listItem(item::Diagnosis));
        upperCaseValuesTraced(day, item::Procedure, day.listItem(item::Procedure));
    } else {
        for (std::string& code : day.listItem(item::Diagnosis)) text::toUpperAscii(code);
        for (std::string& code : day.listItem(item::Procedure)) text::toUpperAscii(code);
    }
    const bool itemsValid = validator->validate(day);
    // Both results are already computed, so date errors do not hide item errors.
    return itemsValid && datesValid;
}

// Groups the day, then feeds both runs with the outcome. Without a dominant code it stops early
// and the runs keep their counts.
template <bool traced>
void PCCPrepared::selectDayHrg(Episode& day, ItemList& activity, RunCounters& runs) const {
    if (!groupByDominantCode<traced>(day, activity)) return;
    // One reading of the day's HRG and dominant code serves both runs, unless
    // the first run recodes the day and groups it again.
    bool longRunHrg = itemOrEmpty(day, item::HRG) == "XB06Z";
    // A view into the day's DomCC text, which a second grouping can overwrite, so it has to be
    // read again after a recode.
    std::string_view dominant = itemOrEmpty(day, item::DomCC);
    // The run of "52" goes first. Its recode may leave another HRG and dominant code, and the "53"
    // test below must use those.
    if (followRun<traced>(day, activity, longRunHrg && dominant == "52", "52", "57", runs.run52)) {
        longRunHrg = itemOrEmpty(day, item::HRG) == "XB06Z";
        dominant = itemOrEmpty(day, item::DomCC);
    }
    // Called even when the condition is false, since that is what resets the run: a day still on
    // "52" ends a run of "53".
    followRun<traced>(day, activity, longRunHrg && dominant == "53", "53", "58", runs.run53);
}

// True means that a dominant code was found, not that an HRG was. It runs again after a recode and
// then overwrites DomCC and the gate position; where no entry holds, it stores no HRG and the one
// already on the day stays.
template <bool traced>
bool PCCPrepared::groupByDominantCode(Episode& day, const ItemList& activity) const {
    const std::optional<DominantCode> found = dominantByHierarchy(activity, *activityCodes, 0);
    if (!found) {
        if constexpr (traced) {
            GroupingTracer& tracer = *day.tracer;
            tracer.decided(day, {.item = item::HRG, .how = "no activity code has a PCCHier value above 0: no HRG"});
        }
        return false;
    }
    const std::int32_t bestPosition = text::saturate(static_cast<std::int64_t>(found->position));

    // The dominant code is stored once, when the scan has found it.
    std::string& dominant = day.setItem(item::DomCC);
    dominant = activity[static_cast<std::size_t>(bestPosition)];
    if constexpr (traced) {
        GroupingTracer& tracer = *day.tracer;
        const TracedItem dominantCode[] = {{item::CCAC, found->position}};
        const std::string how = "the activity code with the highest PCCHier value, " + text::decimal(found->value) +
                                " (the others: " + otherHierarchyValues(activity, *activityCodes, found->position) +
                                ")";
        tracer.derived(day, {.item = item::DomCC, .how = how, .inputs = dominantCode});
    }
    const TriggerGroupList* groups = activityCodes->groups(dominant);
    day.setItem(item::GateTriggerPos) = text::decimal(bestPosition);
    day.setItem(item::GateTriggerField) = "Procedure";
    if (groups == nullptr) {
        if constexpr (traced) {
            GroupingTracer& tracer = *day.tracer;
            const TracedItem dominantCode[] = {{item::CCAC, found->position}};
            tracer.decided(
                day,
                {.item = item::HRG, .how = "the dominant code is not in PCC1 / CCAC: no HRG", .inputs = dominantCode});
        }
        return true;
    }
    const TriggerMatch match = evaluator.findTrigger(day, *groups, true);
    if (!match) {
        if constexpr (traced) {
            GroupingTracer& tracer = *day.tracer;
            const TracedItem dominantCode[] = {{item::CCAC, found->position}};
            tracer.decided(
                day, {.item = item::HRG, .how = "no entry of the dominant code held: no HRG", .inputs = dominantCode});
        }
        return true;
    }
    // Stored before a refinement is tried, so it is the day's HRG when none is listed or none
    // holds.
    day.setItem(item::HRG) = match.entry->result;
    if constexpr (traced) {
        GroupingTracer& tracer = *day.tracer;
        const TracedItem dominantCode[] = {{item::CCAC, found->position}};
        tracer.decided(day, {.item = item::HRG,
                             .entry = match.entry,
                             .how = "the dominant activity code's entry",
                             .inputs = dominantCode});
    }
    // A second result starting with "UZ" is only noted on the day; it adds no error here, so the
    // HRG stands.
    if (text::startsWith(match.entry->secondResult, "UZ")) day.setItem(item::HRG_ERROR) = match.entry->secondResult;

    // "XB06Z" gives the key "XB06". A result shorter than four characters is used whole, since
    // substr clips the length.
    const std::string_view hrgStem = std::string_view(match.entry->result).substr(0, 4);
    const TriggerGroupList* refinements = refinementTable->find(hrgStem);
    if (refinements == nullptr) return true;
    const TriggerMatch refinement = evaluator.findTrigger(day, *refinements, true);
    if (refinement) {
        // selectDayHrg compares this final HRG with "XB06Z", so a refinement decides whether the
        // day belongs to a run.
        day.setItem(item::HRG) = refinement.entry->result;
        if constexpr (traced) {
            GroupingTracer& tracer = *day.tracer;
            const TracedItem dominantCode[] = {{item::CCAC, found->position}};
            tracer.decided(day, {.item = item::HRG,
                                 .before = match.entry->result,
                                 .entry = refinement.entry,
                                 .how = "the refinement in PCC2 / HRG6 of the HRG's first four characters",
                                 .inputs = dominantCode});
        }
    } else {
        if constexpr (traced) day.tracer->fact(day, "no refinement held", "the dominant code's HRG stays");
    }
    return true;
}

// Advances or resets one run and returns true only when it recoded and regrouped the day, which
// tells the caller that its readings are stale. The counter belongs to the caller and must last
// from day to day.
template <bool traced>
bool PCCPrepared::followRun(Episode& day, ItemList& activity, bool continuesRun, std::string_view code,
                            std::string_view recode, std::int32_t& run) const {
    if (!continuesRun) {
        run = 0;
        return false;
    }
    ++run;
    // The 90th day in a row is still left alone and the 91st is the first recoded. Recoding does
    // not reset the count, so the 92nd is recoded as well if it first groups to the same HRG and
    // code.
    if (run <= longRunDays) return false;
    for (std::size_t position = 0; position < activity.size(); ++position) {
        // Each copy is recoded, not just the dominant one, so the old code cannot win the
        // regrouping. Positions stay the same.
        if (activity[position] != code) continue;
        activity[position] = recode;
        if constexpr (traced) {
            GroupingTracer& tracer = *day.tracer;
            const std::string how = "recoded: the " + text::decimal(run) + "th XB06Z day in a row with " +
                                    std::string(code) + " dominant (after " + text::decimal(longRunDays) +
                                    " such days the code is recoded), and the day grouped again";
            tracer.derived(day, {.item = item::CCAC, .position = position, .before = code, .how = how});
        }
    }
    // activity has to be the day's own CCAC list, so that the trigger search sees the recoded
    // entries too. The result is not needed, because the codes have changed either way.
    groupByDominantCode<traced>(day, activity);
    return true;
}

}  // namespace velmar
