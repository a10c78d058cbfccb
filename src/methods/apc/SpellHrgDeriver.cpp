/*
 * Turns the episodes of a spell into one spell-level record. derive settles a dominant episode
 * from the ranked procedures, a trauma HRG in the first episode or the primary diagnoses, and the
 * loop that ranks the diagnoses also merges the code lists and adds up the day counts. The steps
 * after the loop rely on that choice being final. prepare must have succeeded, and episodeRefs
 * must match the joined procedure list position by position, before derive runs.
 */
#include "methods/apc/SpellHrgDeriver.h"

#include "model/ItemNames.h"
#include "model/Text.h"
#include "model/TraceStep.h"
#include "rules/DominantByHierarchy.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmar {
namespace {

// Level of a choice that no diagnosis may displace. In derive, level is -1 while nothing is
// chosen, a DiagHier value when a diagnosis decided, and this value when a procedure or trauma
// did.
constexpr std::int32_t dominantLevel = 9999;

// Sets the spell's item to the source record's value; an item the source
// lacks is read without creating it there and gives the empty text.
void copyItem(Spell& spell, const Episode& source, ItemName name, ItemName targetName) {
    const std::string* value = source.findItem(name);
    std::string& target = spell.setItem(targetName);
    if (value != nullptr) {
        target = *value;
    } else {
        // An earlier value on the spell is dropped here, so an item the source lacks never leaves
        // a stale one behind.
        target.clear();
    }
}

void copyItem(Spell& spell, const Episode& source, ItemName name) { copyItem(spell, source, name, name); }

// Tells the spell's tracer which items the spell took from its episodes.
[[gnu::cold, gnu::noinline]] void reportSpellItems(const Spell& spell, const Episode& reporting,
                                                   bool dayCaseOfNoLength) {
    // The tracer is used without a null test, so callers must check it first, as derive does.
    GroupingTracer& tracer = *spell.tracer;
    tracer.derived(reporting, {.item = item::SpellReportFlag, .how = "the dominant episode reports the spell"});
    // These conditions mirror the ones under which derive fills PDiag and SDiag, so the two places
    // have to change together.
    if (const ItemList* diagnoses = reporting.findListItem(item::Diagnosis); diagnoses && !diagnoses->empty()) {
        tracer.derived(spell, {.item = item::PDiag,
                               .how = "the dominant episode's primary diagnosis, unless the request gave one"});
        if (diagnoses->size() >= 2)
            tracer.derived(spell, {.item = item::SDiag,
                                   .how = "the dominant episode's second diagnosis, unless the request gave one"});
    }
    tracer.derived(spell, {.item = item::Diagnosis,
                           .how = "every episode's diagnoses, the dominant episode's first; repeats of the primary "
                                  "blanked, and the PNCO codes when an episode has none of them"});
    if (spell.findListItem(item::UnbundledHRG) != nullptr)
        tracer.derived(spell, {.item = item::UnbundledHRG, .how = "every episode's unbundled HRGs, in order"});
    tracer.derived(spell, {.item = item::EpiDur, .how = "the sum of the episodes' adjusted durations"});
    tracer.derived(spell, {.item = item::CRITICALCAREDAYS, .how = "the sum of the episodes' critical-care days"});
    const TracedItem inputs[] = {{item::EpiDur}, {item::CLASSPAT}};
    tracer.derived(spell, {.item = item::SpellReportingEpiDur,
                           .how = dayCaseOfNoLength ? "1 for an ordinary admission (CLASSPAT 1) of no length"
                                                    : "the spell's duration",
                           .inputs = inputs});
}

// A missing item counts as 0 and is not created by the reading. The result is 64 bits wide to suit
// the sums in derive.
std::int64_t numberOf(const Episode& record, ItemName name) {
    const std::string* value = record.findItem(name);
    return value ? text::leadingInteger(*value) : 0;
}

}  // namespace

bool SpellHrgDeriver::prepare(const RequirementLookup& data) {
    procedureHierarchy = data.list("ProcHier");
    diagnosisHierarchy = data.list("DiagHier");
    pncoList = data.list("PNCO");
    // All three lists are required, because derive and its helpers use them without further null
    // tests once this flag is set.
    prepared = procedureHierarchy != nullptr && diagnosisHierarchy != nullptr && pncoList != nullptr;
    return prepared;
}

// The episode of the earliest procedure with the highest hierarchy value, when
// that value exceeds 2. Positions that refer to no episode (procedures the
// request itself put on the spell) take no part.
Episode* SpellHrgDeriver::dominantByProcedure(const Spell& spell) const {
    const ItemList* procedures = spell.findListItem(item::Procedure);
    if (procedures == nullptr) return nullptr;
    // The predicate indexes episodeRefs without a bounds test, so it relies on being offered only
    // positions below the size passed beside it.
    const std::optional<DominantCode> found =
        dominantByHierarchy(*procedures, *procedureHierarchy, -1, spell.episodeRefs.size(),
                            [&spell](std::size_t position) { return spell.episodeRefs[position] != nullptr; });
    if (spell.tracer != nullptr && found) [[unlikely]] {
        spell.tracer->fact(spell, "highest procedure",
                           "\"" + (*procedures)[found->position] + "\" at joined " +
                               tracedPosition(item::Procedure, found->position) + " (ProcHier value " +
                               text::decimal(found->value) +
                               (found->value > 2 ? ", above 2: its episode dominates)" : ", not above 2)"));
    }
    // The limit applies to the winning value alone. A highest value of 3 makes its episode
    // dominant, while a highest value of 2 gives null and leaves the choice to the later criteria.
    return found && found->value > 2 ? spell.episodeRefs[found->position] : nullptr;
}

// A null or empty list counts as holding none, so a single episode without diagnoses is enough to
// make derive blank the PNCO codes of the whole spell.
bool SpellHrgDeriver::holdsNoPnco(const ItemList* diagnoses) const {
    if (diagnoses == nullptr) return true;
    for (const std::string& code : *diagnoses) {
        if (pncoList->contains(code)) return false;
    }
    return true;
}

bool SpellHrgDeriver::derive(Spell& spell) const {
    if (!prepared) return false;
    const TraceStep step(spell, "dominant episode and spell items");
    // Has to come before front() and back(), which are undefined on an empty vector.
    if (spell.episodes.empty()) {
        spell.addError(GroupingError("SPELL", "Zero episode spell"));
        return false;
    }
    Episode& first = spell.episodes.front();
    const Episode& last = spell.episodes.back();

    Episode* dominant = dominantByProcedure(spell);
    // Starting at -1 lets any DiagHier value of 0 or more win over having no choice at all.
    std::int32_t level = dominant ? dominantLevel : -1;
    std::string_view reason = "the highest procedure";

    // Admission data belong to the first episode whichever one becomes dominant. Its CLASSPAT and
    // Age go under the PSS names because the plain items are filled from the dominant episode
    // further down.
    copyItem(spell, first, item::ADMIMETH);
    copyItem(spell, first, item::ADMISORC);
    copyItem(spell, first, item::CLASSPAT, item::PSSCLASSPAT);
    copyItem(spell, first, item::Age, item::PSSAge);

    const std::string* firstTrauma = first.findItem(item::TraumaHRG);
    // Trauma in the first episode overrides even a procedure found above: both use the same level,
    // and this assignment comes later.
    if (firstTrauma != nullptr && !firstTrauma->empty()) {
        dominant = &first;
        level = dominantLevel;
        reason = "the first episode has a trauma HRG";
    }

    // The spell's list takes every episode's diagnoses (or one blank for an
    // episode without any): room for all of them is made at once, so a long
    // spell's list is never grown by doubling.
    ItemList& spellDiagnoses = spell.listItem(item::Diagnosis);
    // Counting starts from the current size because the spell may already hold diagnoses of its
    // own, which the merge keeps.
    std::size_t diagnosisCount = spellDiagnoses.size();
    for (const Episode& episode : spell.episodes) {
        const ItemList* diagnoses = episode.findListItem(item::Diagnosis);
        // This is an upper bound: the merge adds a blank only while the spell's list is still
        // empty, not for each episode without diagnoses.
        diagnosisCount += diagnoses == nullptr || diagnoses->empty() ? 1 : diagnoses->size();
    }
    spellDiagnoses.reserve(std::max<std::size_t>(diagnosisCount, 30));
    bool someEpisodeWithoutPnco = false;
    std::int64_t durationSum = 0;
    std::int64_t durationValueSum = 0;
    std::int64_t criticalCareSum = 0;
    // The spell's list is created with the first HRG appended to it.
    ItemList* spellUnbundled = nullptr;
    for (Episode& episode : spell.episodes) {
        if (const ItemList* unbundled = episode.findListItem(item::UnbundledHRG)) {
            for (const std::string& hrg : *unbundled) {
                if (spellUnbundled == nullptr) spellUnbundled = &spell.listItem(item::UnbundledHRG);
                spellUnbundled->push_back(hrg);
            }
        }

        const ItemList* diagnoses = episode.findListItem(item::Diagnosis);
        if (diagnoses == nullptr || diagnoses->empty()) {
            // When nothing precedes it, an episode without diagnoses takes the front place with a
            // blank, so codes appended later start at position 1. Codes of a dominant episode
            // still go in ahead of it.
            if (spellDiagnoses.empty()) spellDiagnoses.emplace_back();
        } else {
            if (level < dominantLevel) {
                const std::int32_t* value = diagnosisHierarchy->find(diagnoses->front());
                // Only a strictly greater value takes over, so the earlier episode keeps a tie.
                // Primary diagnoses valued 5, 8 and 8 make the second episode dominant.
                if (value != nullptr && *value > level) {
                    dominant = &episode;
                    level = *value;
                    reason = "the highest primary diagnosis in DiagHier";
                }
            }
            if (dominant == &episode) {
                // Each new dominant episode goes in ahead of everything merged so far, which
                // leaves the final one in front. If episode 1 has A, B with value 5 and episode 2
                // has C with value 8, the list becomes C, A, B.
                spellDiagnoses.insert(spellDiagnoses.begin(), diagnoses->begin(), diagnoses->end());
            } else {
                spellDiagnoses.insert(spellDiagnoses.end(), diagnoses->begin(), diagnoses->end());
            }
        }

        if (!someEpisodeWithoutPnco && holdsNoPnco(diagnoses)) someEpisodeWithoutPnco = true;

        durationSum += numberOf(episode, item::EpiDur);
        durationValueSum += numberOf(episode, item::EpiDurValue);
        criticalCareSum += numberOf(episode, item::CRITICALCAREDAYS);
    }
    // dominant is still null exactly when level is -1, so this guarantees a valid pointer below.
    // Nothing was inserted at the front in this case, so the first episode's diagnoses already
    // precede those of the other episodes.
    if (level == -1) {
        dominant = &first;
        reason = "no procedure or diagnosis ranks: the first episode";
    }
    if (spell.tracer != nullptr) [[unlikely]] {
        const std::string* id = dominant->findItem(item::Id);
        // The pointer difference is the episode's offset in the vector; adding 1 makes the trace
        // count from one.
        std::string chosen = "episode " + text::decimal(dominant - spell.episodes.data() + 1);
        if (id != nullptr) chosen += " (Id \"" + *id + "\")";
        chosen += ": ";
        chosen += reason;
        // A value is shown only when a diagnosis decided, as the other outcomes carry no DiagHier
        // value.
        if (level != dominantLevel && level >= 0) chosen += " (value " + text::decimal(level) + ")";
        spell.tracer->fact(spell, "dominant episode", chosen);
    }

    // The dominant episode reports the spell.
    Episode& reporting = *dominant;
    reporting.setItem(item::SpellReportFlag) = "1";
    for (const ItemName name : {item::Age, item::SEX, item::CLASSPAT, item::MAINSPEF, item::TRETSPEF, item::NEOCARE}) {
        copyItem(spell, reporting, name);
    }
    if (const ItemList* diagnoses = reporting.findListItem(item::Diagnosis); diagnoses && !diagnoses->empty()) {
        // Taken from the episode's own list, not the merged one, so the blanking below cannot
        // affect it. A diagnosis already on the spell is kept.
        spell.setItemIfAbsent(item::PDiag, diagnoses->front());
        if (diagnoses->size() >= 2) spell.setItemIfAbsent(item::SDiag, (*diagnoses)[1]);
    }
    copyItem(spell, last, item::DISMETH);
    copyItem(spell, last, item::DISDEST);

    // Repeats of the primary diagnosis, and (when some episode has no PNCO
    // diagnosis) every PNCO diagnosis, are blanked in place.
    if (!spellDiagnoses.empty()) {
        const std::string primary = spellDiagnoses.front();
        for (std::size_t position = 1; position < spellDiagnoses.size(); ++position) {
            // Cleared entries keep their place, so later positions do not shift: A, B, A becomes
            // A, B and a blank.
            if (spellDiagnoses[position] == primary) spellDiagnoses[position].clear();
        }
        if (someEpisodeWithoutPnco) {
            // This pass starts at position 0, unlike the one above, so the primary entry of the
            // merged list can be blanked as well.
            for (std::string& code : spellDiagnoses) {
                if (pncoList->contains(code)) code.clear();
            }
        }
    }

    // The sums are clamped to 32 bits only here, so a very large total ends at the limit instead
    // of wrapping round.
    const std::int32_t duration = text::saturate(durationSum);
    spell.setItem(item::EpiDur) = text::decimal(duration);
    spell.setItem(item::SpellEpiDurValue) = text::decimal(text::saturate(durationValueSum));
    spell.setItem(item::CRITICALCAREDAYS) = text::decimal(text::saturate(criticalCareSum));

    const std::string* classification = spell.findItem(item::CLASSPAT);
    // CLASSPAT is the dominant episode's value by now, so this must follow the copying above. With
    // a duration of 0, class "1" reports 1 and any other class reports 0; EpiDur itself stays 0 in
    // both cases.
    const bool dayCaseOfNoLength = duration == 0 && classification != nullptr && *classification == "1";
    spell.setItem(item::SpellReportingEpiDur) = dayCaseOfNoLength ? std::string("1") : text::decimal(duration);

    if (spell.tracer != nullptr) [[unlikely]]
        reportSpellItems(spell, reporting, dayCaseOfNoLength);
    return true;
}

}  // namespace velmar
