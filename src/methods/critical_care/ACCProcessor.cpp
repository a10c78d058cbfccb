/*
 * Groups each critical care period of a spell on its own. ACCPrepared::build assembles the
 * validator, the rule evaluator and the unit function table once, and group then takes every
 * episode through validation, collection of day counts, the unit function lookup and the length
 * check. The order matters: the day counts must be in place before rules are evaluated, and the
 * errors gathered on the episode are judged last, when they replace its HRG by the error HRG. A
 * spell succeeds only if all its episodes do.
 */
#include "methods/critical_care/ACCProcessor.h"

#include "methods/critical_care/CriticalCareDates.h"
#include "model/ErrorHrg.h"
#include "model/ItemNames.h"
#include "model/Text.h"
#include "model/TraceStep.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace velmar {
namespace {

// The day counts collected into "ACCDays", in the order rules read them by position.
constexpr std::array<ItemName, 10> dayCountItems = {item::BCSD, item::ACSD, item::BRSD, item::ARSD, item::RSD,
                                                            item::NSD, item::DSD, item::LSD, item::CCL2D, item::CCL3D};

// The ten day counts stand here in the same order as in dayCountItems. A count added to one array
// is not picked up by the other.
constexpr std::array<std::string_view, 13> inputEpisodeNames = {item::ACC_CCUF, item::BCSD, item::ACSD, item::BRSD,
                                                                item::ARSD, item::RSD, item::NSD, item::DSD, item::LSD,
                                                                item::CCL2D, item::CCL3D, item::CC_Start_Date,
                                                                item::CC_Discharge_Date};

// Flag is listed although it is written only for inconsistent periods, so a consistent one may
// have no such item.
constexpr std::array<std::string_view, 3> outputEpisodeNames = {item::HRG, item::Calc_CC_Days, item::Flag};

// Tells the record's tracer how the period's length and flag came out.
[[gnu::cold, gnu::noinline]] void reportPeriod(const Episode& episode, std::int64_t length, bool inconsistent,
                                               std::int64_t criticalCareDays, std::int64_t respiratorySupportDays) {
    GroupingTracer& tracer = *episode.tracer;
    const TracedItem dates[] = {{item::CC_Start_Date}, {item::CC_Discharge_Date}};
    tracer.derived(episode, {.item = item::Calc_CC_Days,
                             .how = length < 0 ? "the dates are missing, invalid or the wrong way round"
                                               : "the days from the start to the discharge date, both counted",
                             .inputs = dates});
    if (!inconsistent) return;
    const std::string period = text::decimal(length);
    std::string why;
    const auto add = [&why](const std::string& reason) { why += (why.empty() ? "" : "; ") + reason; };
    // Every reason that applies is listed, and the tests repeat those in
    // derivePeriodLengthAndFlag, so both must change together. An unknown length is -1, which even
    // sums of 0 exceed, so the next two reasons then appear as well and show a period of -1.
    if (length < 0) add("the period's length is unknown");
    if (criticalCareDays > length)
        add("CCL2D + CCL3D (" + text::decimal(criticalCareDays) + ") exceed the period (" + period + ")");
    if (respiratorySupportDays > length)
        add("BRSD + ARSD (" + text::decimal(respiratorySupportDays) + ") exceed the period (" + period + ")");
    if (respiratorySupportDays > criticalCareDays)
        add("BRSD + ARSD (" + text::decimal(respiratorySupportDays) + ") exceed CCL2D + CCL3D (" +
            text::decimal(criticalCareDays) + ")");
    const TracedItem counts[] = {{item::CCL2D}, {item::CCL3D}, {item::BRSD}, {item::ARSD}};
    tracer.derived(episode, {.item = item::Flag, .how = why, .inputs = counts});
}

}  // namespace

std::unique_ptr<const ACCPrepared> ACCPrepared::build(const RequirementLookup& data) {
    std::unique_ptr<ACCPrepared> prepared(new ACCPrepared);
    prepared->validator = std::make_unique<EpisodeValidator>(data.data().validationLists);
    EpisodeValidator& validator = *prepared->validator;
    // The unit function has a validation list of its own, while the ten day counts share one. The
    // two dates have no rule here: a bad date shows up as an unknown length, not as a validation
    // error.
    validator.addRule(item::ACC_CCUF, "ACC_CCUF", false);
    validator.addRule(item::BCSD, "ACCDays", true);
    validator.addRule(item::ACSD, "ACCDays", true);
    // The four counts given "0" here and below are the ones derivePeriodLengthAndFlag adds up.
    validator.addRule(item::BRSD, "ACCDays", true, "0");
    validator.addRule(item::ARSD, "ACCDays", true, "0");
    validator.addRule(item::RSD, "ACCDays", true);
    validator.addRule(item::NSD, "ACCDays", true);
    validator.addRule(item::DSD, "ACCDays", true);
    validator.addRule(item::LSD, "ACCDays", true);
    validator.addRule(item::CCL2D, "ACCDays", true, "0");
    validator.addRule(item::CCL3D, "ACCDays", true, "0");

    // Missing validation lists are reported but do not stop the build; only the evaluator and the
    // unit function table can make it return null.
    data.reportMissingValidationLists(validator.missingLists());

    const bool evaluatorPrepared = prepared->evaluator.prepare(data);
    prepared->unitFunctionTable = data.triggerTable("ACC1", "ACC_CCUF");
    if (!evaluatorPrepared || prepared->unitFunctionTable == nullptr) return nullptr;

    prepared->fields.inputEpisode.assign(inputEpisodeNames.begin(), inputEpisodeNames.end());
    prepared->fields.outputEpisode.assign(outputEpisodeNames.begin(), outputEpisodeNames.end());
    return prepared;
}

bool ACCProcessor::group(Spell& spell) const {
    const ACCPrepared* prepared = preparedState();
    return prepared != nullptr && prepared->group(spell);
}

bool ACCPrepared::group(Spell& spell) const {
    if (spell.episodes.empty()) {
        spell.success = true;
        return true;
    }
    bool spellSucceeded = true;
    for (Episode& episode : spell.episodes) {
        const TraceStep step(episode, "episode");
        validator->validate(episode);  // only its errors matter

        ItemList& dayCounts = episode.listItem(item::ACCDays);
        dayCounts.reserve(dayCounts.size() + dayCountItems.size());
        for (const ItemName name : dayCountItems) {
            const std::string* value = episode.findItem(name);
            // A missing count still takes a place as empty text, because rules read the list by
            // position. Skipping an absent BCSD would move ACSD from position 1 to 0. The counts
            // are appended, so these positions hold only if the list was empty before.
            dayCounts.push_back(value ? *value : std::string());
        }
        whenTraced(episode, [&](GroupingTracer& tracer) {
            tracer.derived(episode, {.item = item::ACCDays,
                                     .how = "the day counts BCSD, ACSD, BRSD, ARSD, RSD, NSD, DSD, LSD, CCL2D, "
                                            "CCL3D in this order, for rules to read by position"});
        });

        deriveUnitFunctionHrg(episode);
        derivePeriodLengthAndFlag(episode);

        // Validation errors and the one added for "UZ13" both count here. An inconsistent period
        // only sets Flag and adds no error, so it does not fail the episode by itself.
        if (episode.errors.empty()) {
            episode.success = true;
        } else {
            // Replaces whatever HRG the unit function lookup has stored.
            episode.setItem(item::HRG) = errorHrg;
            episode.success = false;
            // One failed episode fails the spell, but the loop goes on, so the remaining episodes
            // are still grouped.
            spellSucceeded = false;
            whenTraced(episode, [&](GroupingTracer& tracer) {
                tracer.decided(episode, {.item = item::HRG, .how = "the period has grouping errors"});
            });
        }
    }
    spell.success = spellSucceeded;
    return true;
}

void ACCPrepared::deriveUnitFunctionHrg(Episode& episode) const {
    // Read with creation, as validation does for this required item; the
    // reference stays valid while rules add other items (node-based map).
    const std::string& unitFunction = episode.setItem(item::ACC_CCUF);
    const TriggerGroupList* groups = unitFunctionTable->find(unitFunction);
    // Neither this exit nor the one for no match adds an error or writes HRG, so the episode fails
    // only if something else recorded an error.
    if (groups == nullptr) {
        whenTraced(episode, [&](GroupingTracer& tracer) {
            const TracedItem inputs[] = {{item::ACC_CCUF}};
            tracer.decided(
                episode,
                {.item = item::HRG, .how = "the unit function is not in ACC1 / ACC_CCUF: no HRG", .inputs = inputs});
        });
        return;
    }
    // Entries are evaluated against the episode itself, which is why group fills ACCDays before
    // calling this method.
    const TriggerMatch match = evaluator.findTrigger(episode, *groups, true);
    if (!match) {
        whenTraced(episode, [&](GroupingTracer& tracer) {
            const TracedItem inputs[] = {{item::ACC_CCUF}};
            tracer.decided(episode,
                           {.item = item::HRG, .how = "no entry of the unit function held: no HRG", .inputs = inputs});
        });
        return;
    }
    episode.setItem(item::HRG) = match.entry->result;
    whenTraced(episode, [&](GroupingTracer& tracer) {
        const TracedItem inputs[] = {{item::ACC_CCUF}};
        tracer.decided(episode, {.item = item::HRG,
                                 .entry = match.entry,
                                 .how = "the first entry of the unit function that held",
                                 .inputs = inputs});
    });
    // The marker is in the entry's second result, so a match can store an HRG and still be an
    // error. group then sees the error and overwrites the HRG stored just above.
    if (match.entry->secondResult == "UZ13") {
        episode.addError(GroupingError("ACC_CCUF", unitFunction, messageAccGroupingError, sectionEpisode));
    }
}

void ACCPrepared::derivePeriodLengthAndFlag(Episode& episode) {
    // -1 stands for an unknown length and is also what Calc_CC_Days receives if the dates give no
    // usable period.
    std::int64_t length = -1;
    const std::string* start = episode.findItem(item::CC_Start_Date);
    const std::string* discharge = episode.findItem(item::CC_Discharge_Date);
    if (start && discharge && !start->empty() && !discharge->empty()) {
        const std::int32_t days = DaysBetween(*start, *discharge);
        // Both end dates count as days: a discharge on the start date gives 0 + 1 = 1, and one two
        // days later gives 3. A negative difference leaves the length unknown.
        if (days >= 0) length = std::int64_t{days} + 1;
    }
    bool inconsistent = length < 0;

    // Sums of saturated 32-bit readings, compared in 64 bits so they cannot overflow.
    const std::int64_t criticalCareDays = std::int64_t{text::leadingInteger(episode.setItem(item::CCL2D))} +
                                          text::leadingInteger(episode.setItem(item::CCL3D));
    // Reading through setItem creates an absent count as empty text, so all four items exist on
    // the episode afterwards.
    const std::int64_t respiratorySupportDays = std::int64_t{text::leadingInteger(episode.setItem(item::BRSD))} +
                                                text::leadingInteger(episode.setItem(item::ARSD));
    // Equal values pass. For a length of 3, CCL2D 2 and CCL3D 1 add up to 3 and are accepted,
    // while BRSD 2 and ARSD 2 add up to 4, which exceeds both the length and the critical care
    // days.
    if (criticalCareDays > length) inconsistent = true;
    if (respiratorySupportDays > length) inconsistent = true;
    if (respiratorySupportDays > criticalCareDays) inconsistent = true;

    // Written only for an inconsistent period; otherwise the item is left as it was.
    if (inconsistent) episode.setItem(item::Flag) = "F";
    episode.setItem(item::Calc_CC_Days) = text::decimal(length);

    if (episode.tracer != nullptr) [[unlikely]]
        reportPeriod(episode, length, inconsistent, criticalCareDays, respiratorySupportDays);
}

}  // namespace velmar
