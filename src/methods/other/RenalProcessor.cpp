/*
 * Groups renal dialysis records by looking up the modality in one trigger table. `build` sets up
 * the validator, evaluator and table; `group` then passes each episode through `groupEpisodeAs`,
 * which normalises and validates the items, collects the virus statuses for the rules and picks
 * the HRG. That function reports failure by its return value, and `group` answers it by writing
 * the error HRG. Tracing is a template parameter, so the untraced path carries no tracer tests.
 */
#include "methods/other/RenalProcessor.h"

#include "model/ErrorHrg.h"
#include "model/ItemNames.h"
#include "model/Text.h"
#include "model/TracedUpperCase.h"
#include "model/TraceStep.h"

#include <array>
#include <string_view>

namespace velmar {
namespace {

// Compared with the whole second result of an entry, not as a prefix.
constexpr std::string_view renalErrorMarker = "UZ14";
// The virus-status items, in the order they are collected into "RenalBBV".
constexpr std::array<ItemName, 3> virusStatusItems{item::HCV, item::HBV, item::HIV};

// Tells the record's tracer how its modality decided the HRG.
void traceModality(const Episode& episode, const TriggerEntry* entry, std::string_view how) {
    // The tracer is used without a null test, so this may be called only from the traced
    // instantiation. `entry` is null when no table entry decided.
    const TracedItem inputs[] = {{item::RenalMod}};
    episode.tracer->decided(episode, {.item = item::HRG, .entry = entry, .how = how, .inputs = inputs});
}

}  // namespace

std::unique_ptr<const RenalPrepared> RenalPrepared::build(const RequirementLookup& data) {
    std::unique_ptr<RenalPrepared> prepared(new RenalPrepared);
    prepared->validator = std::make_unique<EpisodeValidator>(data.data().validationLists);
    EpisodeValidator& validator = *prepared->validator;
    validator.addRule(item::Age, "Age", false);
    validator.addRule(item::RenalMod, "RenalMod", false);
    validator.addRule(item::RenalSite, "RenalSite", false);
    validator.addRule(item::RenalAccess, "RenalAccess", true);
    // The three virus statuses share one validation list.
    validator.addRule(item::HCV, "RenalBBV", true);
    validator.addRule(item::HBV, "RenalBBV", true);
    validator.addRule(item::HIV, "RenalBBV", true);

    data.reportMissingValidationLists(validator.missingLists());

    // Stored instead of returning at once, so that the modality table is looked up, and reported
    // if missing, even when the evaluator failed.
    const bool evaluatorPrepared = prepared->ruleEvaluator.prepare(data);
    prepared->modalityTable = data.triggerTable("Renal", "RenalMod");
    if (!evaluatorPrepared || prepared->modalityTable == nullptr) return nullptr;

    prepared->fields.inputEpisode = {item::RenalMod, item::RenalSite, item::RenalAccess, item::HBV, item::HCV,
                                     item::HIV, item::Age};
    prepared->fields.outputEpisode = {item::HRG};
    return prepared;
}

template <bool traced>
bool RenalPrepared::groupEpisodeAs(Episode& episode) const {
    // Blank statuses become empty items (which their rules accept); the
    // others are compared in upper case.
    episode.setItem(item::RenalAccess);
    for (const ItemName name : {item::HBV, item::HCV, item::HIV}) {
        if constexpr (traced)
            upperCaseValue(episode, name, episode.setItem(name));
        else
            text::toUpperAscii(episode.setItem(name));
    }
    // Later steps can turn this to false but never back to true.
    episode.success = validator->validate(episode);

    // The statuses are appended, blanks included, so each keeps its place: with only HBV given, an
    // empty list becomes blank, HBV, blank.
    ItemList& statuses = episode.listItem(item::RenalBBV);
    statuses.reserve(statuses.size() + virusStatusItems.size());
    for (const ItemName name : virusStatusItems) statuses.push_back(episode.setItem(name));
    if constexpr (traced)
        episode.tracer->derived(
            episode, {.item = item::RenalBBV, .how = "the virus statuses HCV, HBV, HIV in this order, for rules"});

    // An absent modality becomes an empty text here and is looked up like any other value.
    const std::string& modality = episode.setItem(item::RenalMod);
    if (const TriggerGroupList* groups = modalityTable->find(modality)) {
        if (const TriggerMatch match = ruleEvaluator.findTrigger(episode, *groups, false)) {
            const TriggerEntry& entry = *match.entry;
            if (!isErrorChapterHrg(entry.result)) {
                // After failed validation the HRG is left alone, because `group` writes the error
                // HRG for that record.
                if (episode.success) {
                    episode.setItem(item::HRG) = entry.result;
                    if constexpr (traced) traceModality(episode, &entry, "the first entry of the modality that held");
                }
            } else if (entry.secondResult == renalErrorMarker) {
                // Only the UZ14 marker fails the record. The other outcomes without an HRG keep
                // the validation result, so a valid record can return true with no HRG set here.
                episode.success = false;
                episode.addError(GroupingError("RenalMod", modality, messageRenalError, sectionEpisode));
            } else {
                if constexpr (traced)
                    traceModality(episode, &entry, "the modality's entry gives an error HRG without UZ14: no HRG");
            }
        } else {
            if constexpr (traced) traceModality(episode, nullptr, "no entry of the modality held: no HRG");
        }
    } else {
        if constexpr (traced) traceModality(episode, nullptr, "the modality is not in Renal / RenalMod: no HRG");
    }
    return episode.success;
}

// Returns false only when there is no prepared state; failed records show in `spell.success`.
bool RenalProcessor::group(Spell& spell) const {
    spell.success = false;
    const RenalPrepared* prepared = preparedState();
    // Never prepared and failed preparation end in the same error here.
    if (prepared == nullptr) {
        spell.addError(GroupingError("PLUGIN", "Renal Processor has not been initalised"));
        return false;
    }
    // An empty spell counts as processed, yet `success` stays false.
    if (spell.episodes.empty()) return true;
    bool allGrouped = true;
    for (Episode& episode : spell.episodes) {
        const TraceStep step(episode, "episode");
        if (!prepared->groupEpisode(episode)) {
            // One failed record gets the error HRG and the loop goes on, so the remaining episodes
            // are still grouped.
            episode.setItem(item::HRG) = errorHrg;
            allGrouped = false;
            whenTraced(episode, [&](GroupingTracer& tracer) {
                tracer.decided(episode, {.item = item::HRG, .how = "the record has grouping errors"});
            });
        }
    }
    spell.success = allGrouped;
    return true;
}

// The header's inline `groupEpisode` calls both versions, but the template body is visible only in
// this file. Without these instantiations other translation units would fail to link.
template bool RenalPrepared::groupEpisodeAs<false>(Episode& episode) const;
template bool RenalPrepared::groupEpisodeAs<true>(Episode& episode) const;

}  // namespace velmar
