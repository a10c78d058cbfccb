/*
 * Groups emergency attendances by turning each one's investigation and treatment lists into a
 * single HRG, or into the error HRG when that fails. Preparation looks up the tables, then builds
 * the pair search and the patient-group override, which grouping only reads afterwards. For each
 * attendance, a missing half is filled with a default code before validation. The pair search then
 * writes the HRG into the record, and the override may replace it. Errors gathered on the episode
 * outrank any HRG found along the way.
 */
#include "methods/other/EMProcessor.h"

#include "model/ErrorHrg.h"
#include "model/ItemNames.h"
#include "model/TraceStep.h"

#include <cstddef>
#include <string_view>

namespace velmar {
namespace {

constexpr std::string_view methodTable = "EM";
// Defaults for a missing half of an attendance: "no investigation" and "no treatment".
constexpr std::string_view noInvestigation = "24";
constexpr std::string_view noTreatment = "99";

}  // namespace

void PatientGroupOverride::apply(Episode& record, std::string& hrg) const {
    if (record.tracer == nullptr) [[likely]]
        applyAs<false>(record, hrg);
    else
        applyAs<true>(record, hrg);
}

template <bool traced>
void PatientGroupOverride::applyAs(Episode& record, std::string& hrg) const {
    // Opened before the lookup, so the facts and the decision reported below fall within this
    // step.
    const TraceStepIf<traced> step(record, "patient-group override");
    const std::string& patientGroup = record.setItem(item::AEPatGroup);
    const TriggerGroupList* groups = table.find(patientGroup);
    if (groups == nullptr) {
        if constexpr (traced)
            record.tracer->fact(record, "patient group",
                                patientGroup.empty() ? std::string("none recorded: the combination's HRG stays")
                                                     : "\"" + patientGroup +
                                                           "\" is not in EM / AEPatGroup: the combination's HRG stays");
        return;
    }
    const TriggerMatch match = evaluator.findTrigger(record, *groups, false);
    // The replacement is unconditional once an entry matches: unlike the pair search, nothing
    // compares the two HRGs, so a result that sorts later than the combination's still wins. The
    // error HRG is excluded so that a patient group cannot turn a grouped attendance into a failed
    // one.
    if (match && !isErrorHrg(match.entry->result)) {
        if constexpr (traced) {
            // The HRG is overwritten in place, so the old value is copied first for the tracer to
            // show both.
            const std::string replaced = hrg;
            hrg = match.entry->result;
            const TracedItem inputs[] = {{item::AEPatGroup}};
            record.tracer->decided(record, {.item = item::HRG,
                                            .before = replaced,
                                            .entry = match.entry,
                                            .how = "the patient group's HRG replaces the combination's, whichever "
                                                   "sorts first",
                                            .inputs = inputs});
        } else {
            hrg = match.entry->result;
        }
    } else {
        if constexpr (traced)
            record.tracer->fact(record, "patient group",
                                match ? "its entry gives UZ01Z, which never overrides: the combination's HRG stays"
                                      : "no entry held: the combination's HRG stays");
    }
}

std::unique_ptr<const EMPrepared> EMPrepared::build(const RequirementLookup& data) {
    std::unique_ptr<EMPrepared> prepared(new EMPrepared);
    prepared->validator = std::make_unique<EpisodeValidator>(data.data().validationLists);
    EpisodeValidator& validator = *prepared->validator;
    validator.addRule(item::Invest, "Invest", true);
    validator.addRule(item::Treat, "Treat", true);
    validator.addRule(item::Age, "Age", false);
    validator.addRule(item::AEPatGroup, "AEPatGroup", true);
    // Missing validation lists are reported, but they do not by themselves make this function
    // return null.
    data.reportMissingValidationLists(validator.missingLists());

    const TriggerTable* combinations = data.triggerTable(methodTable, "Combination");
    const bool evaluatorPrepared = prepared->ruleEvaluator.prepare(data);
    const TriggerTable* patientGroups = data.triggerTable(methodTable, "AEPatGroup");
    // Tested only after all three lookups have run, so that one preparation reports every missing
    // table instead of stopping at the first.
    if (combinations == nullptr || !evaluatorPrepared || patientGroups == nullptr) return nullptr;
    // The override keeps references to the evaluator inside this object and to the table. The
    // evaluator's address must therefore stay fixed, which holds because the object lives on the
    // heap and cannot be copied, and the table must outlive it.
    prepared->patientGroupOverride =
        std::make_unique<const PatientGroupOverride>(prepared->ruleEvaluator, *patientGroups);
    prepared->pairSearch = std::make_unique<const CombinationPairSearch>(*combinations);

    prepared->fields.inputEpisode = {item::Age, item::AEPatGroup, item::Invest, item::Treat};
    prepared->fields.outputEpisode = {item::HRG};
    return prepared;
}

bool EMProcessor::group(Spell& spell) const {
    const EMPrepared* prepared = preparedState();
    return prepared != nullptr && prepared->group(spell);
}

bool EMPrepared::group(Spell& spell) const {
    // A spell without episodes counts as a success, with nothing written to it but the flag.
    if (spell.episodes.empty()) {
        spell.success = true;
        return true;
    }
    bool allGrouped = true;
    for (Episode& episode : spell.episodes) {
        const TraceStep step(episode, "episode");
        ItemList& investigations = episode.listItem(item::Invest);
        ItemList& treatments = episode.listItem(item::Treat);
        // With both lists empty no default is added below, and these two errors lead to the error
        // HRG.
        if (investigations.empty() && treatments.empty()) {
            episode.addError(GroupingError("Invest", "", 0, messageBlank, sectionEpisode));
            episode.addError(GroupingError("Treat", "", 0, messageBlank, sectionEpisode));
        }
        // Must run before validation and the search, which builds its codes from both lists.
        // Treatment "12" alone becomes the pair "24" and "12", looked up as "I 24+T 12". At most
        // one of the two defaults is ever added, since each needs the other list to be filled.
        if (investigations.empty() && !treatments.empty()) {
            investigations.emplace_back(noInvestigation);
            whenTraced(episode, [&](GroupingTracer& tracer) {
                const TracedItem inputs[] = {{item::Treat}};
                tracer.derived(episode, {.item = item::Invest,
                                         .position = 0,
                                         .how = "no investigation recorded: \"24\" stands for none",
                                         .inputs = inputs});
            });
        }
        if (!investigations.empty() && treatments.empty()) {
            treatments.emplace_back(noTreatment);
            whenTraced(episode, [&](GroupingTracer& tracer) {
                const TracedItem inputs[] = {{item::Invest}};
                tracer.derived(episode, {.item = item::Treat,
                                         .position = 0,
                                         .how = "no treatment recorded: \"99\" stands for none",
                                         .inputs = inputs});
            });
        }

        const bool valid = validator->validate(episode);
        if (valid) {
            pairSearch->findSmallestHrg(ruleEvaluator, spell, episode);
            std::string& hrg = episode.setItem(item::HRG);
            // An attendance whose pairs gave no HRG never reaches the override, so a patient group
            // cannot supply one by itself. The override changes only the HRG: "PINV" and "PTRE" on
            // the spell still name the winning pair.
            if (episode.errors.empty() && !hrg.empty()) patientGroupOverride->apply(episode, hrg);
        }

        std::string& hrg = episode.setItem(item::HRG);
        // Also reached when validation failed and the search was skipped. An HRG already on the
        // record is overwritten if there are errors.
        if (hrg.empty() || !episode.errors.empty()) {
            const bool noCombination = episode.errors.empty();
            hrg = errorHrg;
            allGrouped = false;
            whenTraced(episode, [&](GroupingTracer& tracer) {
                tracer.decided(episode, {.item = item::HRG,
                                         .how = noCombination ? "no combination of the investigations and "
                                                                "treatments matched"
                                                              : "the attendance has grouping errors"});
            });
        } else {
            episode.success = true;
        }
    }
    // One failed attendance clears the spell's flag, though the others are still grouped. The
    // return value stays true, because it tells that the method ran, not that every attendance got
    // an HRG.
    spell.success = allGrouped;
    return true;
}

}  // namespace velmar
