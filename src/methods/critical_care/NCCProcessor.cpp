/*
 * Groups a spell of day records one by one, sharing nothing between them, while build collects the
 * validator, tables and evaluator that the grouping later only reads. For each day a weight
 * becomes a band, then dates and items are checked, and only a day that passes both gets extra
 * activity codes and has a dominant code picked, whose trigger entry gives the HRG. The order
 * matters: the band must exist before validation, and the extra codes before the pick. Failures
 * travel as errors on the day, which groupAs finally turns into the error HRG.
 */
#include "methods/critical_care/NCCProcessor.h"

#include "methods/critical_care/CriticalCareDates.h"
#include "model/ErrorHrg.h"
#include "model/ItemNames.h"
#include "model/Text.h"
#include "model/TraceStep.h"
#include "rules/DominantByHierarchy.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmar {
namespace {

// build copies these into the method's input fields. The count is part of the type: a name beyond
// it does not compile, and a count too high leaves empty names at the end.
constexpr std::array<std::string_view, 9> inputEpisodeNames = {item::PROCODET, item::CCDate, item::DISDATE,
                                                               item::NCC_CCUF, item::Age_days, item::DISMETH,
                                                               item::GestLen, item::PerWt, item::CCAC};

// Digits and at most one point, with at most three digits on either side.
bool hasWeightShape(std::string_view weight) {
    // Only upper limits are tested, so the empty text and a lone point pass here and are turned
    // away by the conversion in weightBand. "1000" fails with four digits before the point,
    // "1.2345" with four after it.
    std::size_t digitsBefore = 0;
    std::size_t digitsAfter = 0;
    bool pointSeen = false;
    for (char c : weight) {
        if (c == '.') {
            if (pointSeen) return false;
            pointSeen = true;
        } else if (c >= '0' && c <= '9') {
            ++(pointSeen ? digitsAfter : digitsBefore);
        } else {
            return false;
        }
    }
    return digitsBefore <= 3 && digitsAfter <= 3;
}

// The weight in thousandths of a kilogram when the text is digits with, if
// it has a point, digits on both sides of it; absent for any other text.
std::optional<std::int32_t> plainThousandths(std::string_view weight) {
    // Relies on hasWeightShape having passed the text: characters are turned into digits
    // unchecked, and three digits a side keep the result at 999999 or less, well inside 32 bits.
    std::int32_t whole = 0;
    std::int32_t fraction = 0;
    std::size_t position = 0;
    for (; position < weight.size() && weight[position] != '.'; ++position) whole = whole * 10 + (weight[position] - '0');
    // ".5" ends here and "5." at the test of fractionDigits; both go on to the conversion in
    // weightBand.
    if (position == 0) return std::nullopt;
    if (position == weight.size()) return whole * 1000;
    const std::size_t fractionDigits = weight.size() - position - 1;
    if (fractionDigits == 0) return std::nullopt;
    for (++position; position < weight.size(); ++position) fraction = fraction * 10 + (weight[position] - '0');
    // Pads to three decimals by the count of digits written, not by the value, so leading zeros
    // keep their meaning: "1.25" reads 25 and becomes 250, while "1.025" reads 25 from three
    // digits and stays 25, giving 1250 and 1025.
    for (std::size_t digits = fractionDigits; digits < 3; ++digits) fraction *= 10;
    return whole * 1000 + fraction;
}

}  // namespace

// Text that fits no band comes back unchanged and can so become the day's PerWtBand, where the
// validator's rule for that item judges it.
std::string_view NCCProcessor::weightBand(std::string_view weight) {
    if (!hasWeightShape(weight)) return weight;
    // The usual shapes ("3", "1.25") are compared in exact thousandths: with
    // at most three decimals no weight lies close enough to 0, 2 or 10 for the
    // single-precision reading below to judge it differently.
    if (const std::optional<std::int32_t> thousandths = plainThousandths(weight)) {
        // The edges in numbers: "2.000" gives 2000 and the lower band, "2.001" the upper one,
        // "9.999" is still banded, and "10" gives 10000 and returns as text, as does "0.000".
        if (*thousandths <= 0 || *thousandths >= 10000) return weight;
        return *thousandths <= 2000 ? "0001_2000" : "2001_9999";
    }
    // The shape leaves at most seven characters of digits and one point, all
    // of which a single-precision conversion reads; a text without digits
    // ("", ".") does not convert.
    float value = 0.0f;
    // from_chars takes ".5" as 0.5 and "5." as 5, ignores the locale, and reports failure through
    // its result instead of throwing.
    const auto [end, error] = std::from_chars(weight.data(), weight.data() + weight.size(), value);
    if (error != std::errc() || end != weight.data() + weight.size()) return weight;
    if (!(value > 0.0f) || value >= 10.0f) return weight;
    return value <= 2.0f ? "0001_2000" : "2001_9999";
}

// Tries the evaluator and both tables before testing any of them, so that one miss does not keep
// the others from being looked up. Missing validation lists are reported too, but do not make the
// result null.
std::unique_ptr<const NCCPrepared> NCCPrepared::build(const RequirementLookup& data) {
    // The constructor is private, so make_unique cannot reach it. The object is filled through
    // this non-const pointer and becomes read-only when returned.
    std::unique_ptr<NCCPrepared> prepared(new NCCPrepared);
    prepared->validator = std::make_unique<EpisodeValidator>(data.data().validationLists);
    EpisodeValidator& validator = *prepared->validator;
    validator.addRule(item::DISMETH, "DISMETH", false);
    validator.addRule(item::Age_days, "Age_days", false, "0");
    validator.addRule(item::CCAC, "CCAC", true);
    validator.addRule(item::NCC_CCUF, "NCC_CCUF", false);
    // Checks the band, which is why groupAs derives PerWtBand before it validates.
    validator.addRule(item::PerWtBand, "PerWtBand", false, "", "PerWt");
    validator.addRule(item::GestLen, "GestLen", false, "0");

    data.reportMissingValidationLists(validator.missingLists());

    const bool evaluatorPrepared = prepared->evaluator.prepare(data);
    prepared->hierarchy = data.list("NCCHier");
    prepared->activityTable = data.triggerTable("NCC1", "CCAC");
    if (!evaluatorPrepared || prepared->hierarchy == nullptr || prepared->activityTable == nullptr) return nullptr;
    // Comes after the null test because it dereferences both tables.
    prepared->activityCodes.emplace(*prepared->hierarchy, *prepared->activityTable);

    prepared->fields.inputEpisode.assign(inputEpisodeNames.begin(), inputEpisodeNames.end());
    prepared->fields.outputEpisode.emplace_back(item::HRG);
    return prepared;
}

// Without a prepared state it returns false and leaves the spell untouched.
bool NCCProcessor::group(Spell& spell) const {
    const NCCPrepared* prepared = preparedState();
    return prepared != nullptr && prepared->group(spell);
}

// The tracer is tested once per spell. The traced steps then use the day's own tracer without a
// test, so a spell with a tracer needs one on its days too.
bool NCCPrepared::group(Spell& spell) const {
    if (spell.tracer == nullptr) [[likely]]
        return groupAs<false>(spell);
    return groupAs<true>(spell);
}

template <bool traced>
bool NCCPrepared::groupAs(Spell& spell) const {
    for (Episode& day : spell.episodes) {
        const TraceStepIf<traced> step(day, "day");
        if (const std::string* weight = day.findItem(item::PerWt)) {
            [[maybe_unused]] bool bandGiven = false;
            // Must be read before the next statement, after which the band is present either way.
            if constexpr (traced) bandGiven = day.findItem(item::PerWtBand) != nullptr;
            // A band already on the day wins over the weight. A day without PerWt gets no band
            // here.
            day.setItemIfAbsent(item::PerWtBand, NCCProcessor::weightBand(*weight));
            if constexpr (traced) {
                GroupingTracer& tracer = *day.tracer;
                const TracedItem inputs[] = {{item::PerWt}};
                tracer.derived(day, {.item = item::PerWtBand,
                                     .how = bandGiven ? "given in the request: kept, not worked out from PerWt"
                                                      : "the band of the weight (up to 2.0, above 2.0 and below "
                                                        "10.0; any other weight is its own band)",
                                     .inputs = inputs});
            }
        }

        // Both checks run before their results are combined, so a day with a bad date still gets
        // its item errors.
        const bool datesValid = checkCriticalCareDayDates(day);
        const bool itemsValid = validator->validate(day);
        if (datesValid && itemsValid) {
            addDerivedActivityCodes<traced>(day);
            selectDayHrg<traced>(day);
        } else {
            if constexpr (traced)
                day.tracer->fact(day, "no codes derived and no HRG selected", "the day's dates or items are invalid");
        }

        // Tests the errors, not the HRG: a day for which no trigger entry held can be free of
        // errors and then succeeds. Errors may come from the checks above or from selectDayHrg.
        if (day.errors.empty()) {
            day.success = true;
        } else {
            // Replaces an HRG that selectDayHrg may already have stored, as when an entry's second
            // result raised an error.
            day.setItem(item::HRG) = errorHrg;
            day.setItem(item::GroupingMethodFlag) = "U";
            if constexpr (traced) {
                GroupingTracer& tracer = *day.tracer;
                tracer.decided(day, {.item = item::HRG, .how = "the day has grouping errors"});
            }
        }
    }
    // Errors of the days show on the days only.
    spell.success = spell.errors.empty();
    // True says that the spell was processed, not that its days succeeded.
    return true;
}

// Expects a day that passed the date and item checks. Codes are appended, so recorded ones keep
// their positions, and several can be added: a day with no codes, Age_days 2, GestLen 33 and no
// death ends with "99" at 0 and "09" at 1.
template <bool traced>
void NCCPrepared::addDerivedActivityCodes(Episode& day) const {
    // This reference is read again after further setItem calls, so it needs the item's string to
    // stay in place.
    const std::string& unitFunction = day.setItem(item::NCC_CCUF);
    const std::int32_t ageDays = text::leadingInteger(day.setItem(item::Age_days));
    const std::int32_t gestation = text::leadingInteger(day.setItem(item::GestLen));

    // With GestLen 35, Age_days 2 qualifies and 3 does not; with GestLen 34 the last such age is
    // 7. Below 34 age plays no part, and a GestLen that reads as 0 falls there too. The last
    // clause compares the band text, so it depends on groupAs having filled it.
    const bool premature = (ageDays < 3 && gestation == 35) || (ageDays < 8 && gestation == 34) || gestation < 34 ||
                           (ageDays < 3 && itemOrEmpty(day, item::PerWtBand) == "0001_2000");

    const ItemList* activity = day.findListItem(item::CCAC);
    bool deathCode = false;
    if (activity != nullptr) {
        // Both spellings count, but the flag matters only together with unit function "13".
        for (const std::string& code : *activity) deathCode = deathCode || code == "03" || code == "3";
    }
    // The dates are compared as texts. The two causes are alternatives, so "01" is added once even
    // when both hold.
    const bool died = (itemOrEmpty(day, item::DISDATE) == itemOrEmpty(day, item::CCDate) &&
                       itemOrEmpty(day, item::DISMETH) == "4") ||
                      (unitFunction == "13" && deathCode);

    // Held as a flag because the list grows below, after which its size no longer tells whether
    // codes were recorded.
    const bool noActivity = activity == nullptr || activity->empty();
    if (!noActivity && !premature && !died) return;
    ItemList& codes = day.listItem(item::CCAC);
    // At most three codes follow: "99", "09" and "01".
    codes.reserve(codes.size() + 3);
    if (noActivity) {
        codes.emplace_back("99");
        if constexpr (traced) {
            GroupingTracer& tracer = *day.tracer;
            tracer.derived(day, {.item = item::CCAC,
                                 .position = codes.size() - 1,
                                 .how = "no activity code recorded: \"99\" stands for none"});
        }
    }
    if (premature) {
        codes.emplace_back("09");
        if constexpr (traced) {
            GroupingTracer& tracer = *day.tracer;
            std::string why;
            const auto add = [&why](std::string_view reason) {
                if (!why.empty()) why += "; ";
                why += reason;
            };
            // Repeats the clauses of premature to name those that held, so a change to one needs
            // the same change here.
            if (ageDays < 3 && gestation == 35) add("Age_days below 3 with GestLen 35");
            if (ageDays < 8 && gestation == 34) add("Age_days below 8 with GestLen 34");
            if (gestation < 34) add("GestLen below 34");
            if (ageDays < 3 && itemOrEmpty(day, item::PerWtBand) == "0001_2000")
                add("Age_days below 3 with PerWtBand 0001_2000");
            const TracedItem inputs[] = {{item::Age_days}, {item::GestLen}, {item::PerWtBand}};
            tracer.derived(day, {.item = item::CCAC,
                                 .position = codes.size() - 1,
                                 .how = "for a premature baby: " + why,
                                 .inputs = inputs});
        }
    }
    if (died) {
        codes.emplace_back("01");
        if constexpr (traced) {
            GroupingTracer& tracer = *day.tracer;
            // When both causes of died hold, the trace names this one.
            const bool onTheDay = itemOrEmpty(day, item::DISDATE) == itemOrEmpty(day, item::CCDate) &&
                                  itemOrEmpty(day, item::DISMETH) == "4";
            // Both arrays must live until the call ends because the spans only point at them. The
            // spans are spelled out since the arrays differ in length and so in type.
            const TracedItem onTheDayInputs[] = {{item::DISMETH}, {item::DISDATE}, {item::CCDate}};
            const TracedItem unitInputs[] = {{item::NCC_CCUF}};
            tracer.derived(day, {.item = item::CCAC,
                                 .position = codes.size() - 1,
                                 .how = onTheDay ? "for a death on the day: DISMETH 4 with DISDATE equal to CCDate"
                                                 : "for a death: unit function 13 with activity code 03",
                                 .inputs = onTheDay ? std::span<const TracedItem>(onTheDayInputs)
                                                    : std::span<const TracedItem>(unitInputs)});
        }
    }
}

// Runs after addDerivedActivityCodes, which leaves at least one code, so the null test is only a
// guard. The early returns store no HRG and add no error.
template <bool traced>
void NCCPrepared::selectDayHrg(Episode& day) const {
    const ItemList* activity = day.findListItem(item::CCAC);
    if (activity == nullptr) {
        if constexpr (traced) day.tracer->decided(day, {.item = item::HRG, .how = "no activity code: no HRG"});
        return;
    }
    const std::optional<DominantCode> found = dominantByHierarchy(*activity, *activityCodes);
    if (!found) {
        if constexpr (traced) {
            GroupingTracer& tracer = *day.tracer;
            tracer.decided(day, {.item = item::HRG, .how = "no activity code is in NCCHier: no HRG"});
        }
        return;
    }
    // Clamped to 32 bits because the same number serves as index, as the GateTriggerPos text and
    // as the position in an error.
    const std::int32_t bestPosition = text::saturate(static_cast<std::int64_t>(found->position));

    // The dominant code is stored once, when the scan has found it.
    std::string& dominant = day.setItem(item::DomCC);
    dominant = (*activity)[static_cast<std::size_t>(bestPosition)];
    if constexpr (traced) {
        GroupingTracer& tracer = *day.tracer;
        const TracedItem dominantCode[] = {{item::CCAC, found->position}};
        const std::string how = "the activity code with the highest NCCHier value, " + text::decimal(found->value) +
                                " (the others: " + otherHierarchyValues(*activity, *activityCodes, found->position) +
                                ")";
        tracer.derived(day, {.item = item::DomCC, .how = how, .inputs = dominantCode});
    }
    const TriggerGroupList* groups = activityCodes->groups(dominant);
    // Both gate items are written before the null test, so they are set even when the dominant
    // code has no triggers.
    day.setItem(item::GateTriggerPos) = text::decimal(bestPosition);
    day.setItem(item::GateTriggerField) = "CCAC";
    if (groups == nullptr) {
        if constexpr (traced) {
            GroupingTracer& tracer = *day.tracer;
            const TracedItem dominantCode[] = {{item::CCAC, found->position}};
            tracer.decided(
                day,
                {.item = item::HRG, .how = "the dominant code is not in NCC1 / CCAC: no HRG", .inputs = dominantCode});
        }
        return;
    }
    // The day is passed as it now stands, with added codes, band and gate items in place.
    const TriggerMatch match = evaluator.findTrigger(day, *groups, true);
    if (!match) {
        if constexpr (traced) {
            GroupingTracer& tracer = *day.tracer;
            const TracedItem dominantCode[] = {{item::CCAC, found->position}};
            tracer.decided(
                day, {.item = item::HRG, .how = "no entry of the dominant code held: no HRG", .inputs = dominantCode});
        }
        return;
    }
    day.setItem(item::HRG) = match.entry->result;
    if constexpr (traced) {
        GroupingTracer& tracer = *day.tracer;
        const TracedItem dominantCode[] = {{item::CCAC, found->position}};
        tracer.decided(day, {.item = item::HRG,
                             .entry = match.entry,
                             .how = "the dominant activity code's entry",
                             .inputs = dominantCode});
    }
    // The second result decides what happens beside the HRG. "UZ11" and "UZ21" add an error naming
    // the dominant code and its position, and groupAs then replaces the HRG just stored. Any other
    // text starting with "UZ" only goes to HRG_ERROR and the HRG stays.
    const std::string_view secondResult = match.entry->secondResult;
    if (!text::startsWith(secondResult, "UZ")) return;
    if (secondResult == "UZ11") {
        day.addError(GroupingError("CCAC", dominant, bestPosition, messageNeonatalCriticalCareError, sectionEpisode));
    } else if (secondResult == "UZ21") {
        day.addError(GroupingError("CCAC", dominant, bestPosition, messageCcacInappropriateForNcc, sectionEpisode));
    } else {
        day.setItem(item::HRG_ERROR) = secondResult;
    }
}

}  // namespace velmar
