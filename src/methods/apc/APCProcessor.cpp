/*
 * Groups a spell of hospital episodes to an HRG: APCPrepared::build sets up validators and
 * derivation steps from the reference data, and APCProcessor::group runs each episode, then the
 * spell as a whole, through them. The steps share state only through the record they work on,
 * reading items that earlier steps set and adding items and errors of their own, so the order of
 * the calls matters. Candidate HRGs are derived first, chooseHrg settles on one, and failed checks
 * end in the error HRG. A spell of one episode is reported through that episode; any other spell
 * has its procedures joined and is grouped again at spell level.
 */
#include "methods/apc/APCProcessor.h"

#include "model/ErrorHrg.h"
#include "model/ItemNames.h"
#include "model/Text.h"
#include "model/TracedUpperCase.h"
#include "model/TraceStep.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace velmar {
namespace {

// Replaces whatever HRG was chosen and sets the flag with it, so that no flag of a rejected
// candidate stays beside the error HRG. The candidate items themselves are left as they are.
void setUngrouped(Episode& record) {
    record.setItem(item::HRG) = errorHrg;
    record.setItem(item::GroupingMethodFlag) = "U";
}

// A record without an HRG item does not count as an error. The callers that derive `success` from
// this rely on chooseHrg having run, as it leaves every record with an HRG that is not empty.
bool hasErrorHrg(const Episode& record) {
    const std::string* hrg = record.findItem(item::HRG);
    return hrg != nullptr && isErrorHrg(*hrg);
}

// Copies an item within one record; an absent source is created empty.
void copyWithinRecord(Episode& record, ItemName from, ItemName to) {
    // A copy is taken, so that the source item keeps its value; only the local string is moved
    // into the target.
    std::string value = record.setItem(from);
    record.setItem(to) = std::move(value);
}

// Tell the record's tracer that `name` was set, or how the HRG was decided
// when no candidate was taken: out of the grouping code's way, and called
// only for a traced record.
[[gnu::cold, gnu::noinline]] void reportDerived(const Episode& record, ItemName name, std::string_view how,
                                                std::span<const TracedItem> inputs = {}) {
    record.tracer->derived(record, {.item = name, .how = how, .inputs = inputs});
}

[[gnu::cold, gnu::noinline]] void reportHrgDecided(const Episode& record, std::string_view how) {
    record.tracer->decided(record, {.item = item::HRG, .how = how});
}

[[gnu::cold, gnu::noinline]] void reportCandidateChosen(const Episode& record, std::string_view candidate) {
    record.tracer->decided(record, {.item = item::HRG,
                                    .from = candidate,
                                    .how = "the first candidate HRG, in the order TraumaHRG, BurnHRG, ProcHRG, "
                                           "ExceptHRG, DiagHRG"});
}

// Tells the tracer how the episode's durations came out.
[[gnu::cold, gnu::noinline]] void reportDurations(const Episode& episode, bool dayCaseOfNoLength) {
    GroupingTracer& tracer = *episode.tracer;
    tracer.derived(episode, {.item = item::EpiDurValue, .how = "the episode's duration as given, kept"});
    // The pointers to EpiDurValue and EpiDur need no test for null: deriveDurations has set both
    // items on the episode before it calls here.
    const std::string& given = *episode.findItem(item::EpiDurValue);
    // The two are compared as text, so a duration that was only rewritten in another form is
    // reported as adjusted too.
    if (given != *episode.findItem(item::EpiDur)) {
        const TracedItem counts[] = {
            {item::EpiDurValue}, {item::CRITICALCAREDAYS}, {item::REHABILITATIONDAYS}, {item::SPCDAYS}};
        tracer.derived(episode, {.item = item::EpiDur,
                                 .before = given,
                                 .how = "the episode's days less its critical-care, rehabilitation and palliative-care "
                                        "days (0 at least)",
                                 .inputs = counts});
    }
    tracer.derived(episode, {.item = item::EpiDurArray,
                             .how = "the adjusted duration, then the critical-care, rehabilitation and "
                                    "palliative-care days, for rules"});
    const TracedItem reporting[] = {{item::EpiDur}, {item::CLASSPAT}};
    tracer.derived(episode, {.item = item::ReportingEpiDur,
                             .how = dayCaseOfNoLength ? "1 for an ordinary admission (CLASSPAT 1) of no length"
                                                      : "the adjusted duration",
                             .inputs = reporting});
}

}  // namespace

// Returns null as soon as one required table is missing, but only after every step has had its
// turn to prepare. PreparedMethod then holds no preparation, publishes empty field lists, and
// `group` returns false.
std::unique_ptr<const APCPrepared> APCPrepared::build(const RequirementLookup& data) {
    std::unique_ptr<APCPrepared> prepared(new APCPrepared);
    // The object lives on the heap from the start, so the addresses of its parts stay the same
    // when the pointer is returned. The later steps are handed the evaluator and the code deleter
    // inside this very object.
    APCPrepared& steps = *prepared;
    steps.episodeValidator = std::make_unique<EpisodeValidator>(data.data().validationLists);
    EpisodeValidator& episodeRules = *steps.episodeValidator;
    episodeRules.addRule(item::Age, "Age", false, "0");
    episodeRules.addRule(item::SEX, "SEX", false);
    episodeRules.addRule(item::ADMISORC, "ADMISORC", false);
    episodeRules.addRule(item::ADMIMETH, "ADMIMETH", false);
    episodeRules.addRule(item::DISDEST, "DISDEST", false);
    episodeRules.addRule(item::DISMETH, "DISMETH", false);
    episodeRules.addRule(item::MAINSPEF, "MAINSPEF", false);
    episodeRules.addRule(item::TRETSPEF, "TRETSPEF", false);
    episodeRules.addRule(item::NEOCARE, "NEOCARE", true);
    episodeRules.addRule(item::Diagnosis, "ICD", true);
    episodeRules.addRule(item::Procedure, "OPCS", true);
    episodeRules.addRule(item::EpiDur, "EpiDur", false, "0", "", "EpiDurV");
    episodeRules.addRule(item::CLASSPAT, "CLASSPAT", false);
    // The three day counts name the same "EpiDur" list as the episode's duration, so a change to
    // that list affects all four items.
    episodeRules.addRule(item::CRITICALCAREDAYS, "EpiDur", true, "0");
    episodeRules.addRule(item::REHABILITATIONDAYS, "EpiDur", true, "0");
    episodeRules.addRule(item::SPCDAYS, "EpiDur", true, "0");
    episodeRules.addRule(item::Id, "EPIORDER", true);
    episodeRules.addRule(item::PROCODET, "", false);
    steps.spellValidator = std::make_unique<SpellValidator>(data.data().validationLists);
    steps.spellValidator->addRule(item::Id, "", false);
    for (const ItemName name : {item::SEX, item::CLASSPAT, item::ADMIMETH, item::ADMISORC}) {
        steps.spellValidator->addConsistentItem(name);
    }

    // Missing validation lists are only reported. They do not clear `complete`, so unlike a
    // missing table they do not stop the method from being prepared.
    data.reportMissingValidationLists(episodeRules.missingLists());
    data.reportMissingValidationLists(steps.spellValidator->missingLists());

    // Every step prepares, so that each missing table is reported.
    const RuleEvaluator& evaluator = steps.ruleEvaluator;
    // The evaluator comes first and the code deleter second, because the steps below are given one
    // or both of them as already prepared.
    bool complete = steps.ruleEvaluator.prepare(data);
    // The call stands to the left of `&& complete` on purpose: the other way round, one failure
    // would short-circuit the remaining calls and their missing tables would go unreported.
    complete = steps.codeDeleter.prepare(data) && complete;
    complete = steps.combinations.prepare(steps.codeDeleter, evaluator, data) && complete;
    complete = steps.unbundledHrgs.prepare(steps.codeDeleter, evaluator, data,
                                           UnbundledConfiguration::admittedPatientCare()) &&
               complete;
    complete = steps.palliativeCare.prepare(steps.codeDeleter, evaluator, data) && complete;
    complete = steps.burnHrg.prepare(evaluator, data) && complete;
    complete = steps.traumaHrg.prepare(evaluator, data) && complete;
    complete = steps.procedureHrg.prepare(evaluator, data) && complete;
    complete = steps.exceptionHrg.prepare(evaluator, data) && complete;
    complete = steps.diagnosisHrg.prepare(evaluator, data) && complete;
    complete = steps.programmeBudget.prepare(evaluator, data) && complete;
    complete = steps.spellHrg.prepare(data) && complete;
    // The table is required of the reference data, although grouping never reads it.
    complete = data.triggerTable("ABP1", "HRG7") != nullptr && complete;
    complete = steps.spellProgrammeBudget.prepare(evaluator, data) && complete;
    if (!complete) return nullptr;

    // The field lists are filled last, once success is certain. `inputSpell` gets no fields here,
    // so this method publishes an empty list of spell inputs.
    steps.fields.inputEpisode = {item::PROCODET, item::Age, item::SEX, item::CLASSPAT, item::ADMISORC, item::ADMIMETH,
                                 item::DISDEST, item::DISMETH, item::EpiDur, item::MAINSPEF, item::NEOCARE,
                                 item::TRETSPEF, item::Diagnosis, item::Procedure, item::CRITICALCAREDAYS,
                                 item::REHABILITATIONDAYS, item::SPCDAYS};
    steps.fields.outputSpell = {item::HRG, item::GroupingMethodFlag, item::DGVP, item::PDiag, item::SDiag,
                                item::EpiCount, item::EpiDur, item::CRITICALCAREDAYS, item::PBC, item::UnbundledHRG,
                                item::SpellSSC, item::BP};
    steps.fields.outputEpisode = {item::HRG, item::GroupingMethodFlag, item::DGVP, item::PBC, item::EpiDur,
                                  item::SpellReportFlag, item::UnbundledHRG, item::SSC};
    // From here on the object is reached through a pointer to const, which is what lets several
    // requests be grouped with it at once.
    return prepared;
}

// The result tells only whether the method was prepared. A spell that cannot be grouped still
// returns true, with its `success` false and the error HRG set.
bool APCProcessor::group(Spell& spell) const {
    const APCPrepared* prepared = preparedState();
    if (prepared == nullptr) return false;
    // Every episode is finished before the spell is looked at, because the spell steps read the
    // episodes' `success` flags, procedures and derived items.
    for (Episode& episode : spell.episodes) {
        const TraceStep step(episode, "episode");
        prepared->groupEpisode(episode);
    }
    const TraceStep step(spell, "spell");
    // A spell without episodes takes the second branch as well: its EpiCount becomes "0" unless
    // one was given, and the test that all its episodes succeeded holds trivially.
    if (spell.episodes.size() == 1) {
        prepared->groupSingleEpisodeSpell(spell);
    } else {
        prepared->groupMultipleEpisodeSpell(spell);
    }
    return true;
}

// Checks the identifier, the primary diagnosis and the validator's rules, and puts codes in upper
// case on the way. A failed check does not end the method, so one pass records all the problems it
// can find. The tracing variant is chosen at compile time, which keeps the loops of an untraced
// episode free of tracer tests.
template <bool traced>
bool APCPrepared::checkEpisodeInput(Episode& episode) const {
    const TraceStepIf<traced> step(episode, "input checks");
    bool valid = true;
    const std::string* id = episode.findItem(item::Id);
    if (id == nullptr || id->empty()) {
        episode.addError(GroupingError("Id", "", messageBlank, sectionEpisode));
        valid = false;
    }

    // Only the first diagnosis must be present. If it is blank, the diagnoses keep the case they
    // came in, as the episode is invalid already; the procedures are put in upper case regardless.
    ItemList& diagnoses = episode.listItem(item::Diagnosis);
    if (diagnoses.empty() || diagnoses.front().empty()) {
        episode.addError(GroupingError("Diagnosis", "", 0, messageBlank, sectionEpisode));
        valid = false;
    } else {
        if constexpr (traced)
            upperCaseValuesTraced(episode, item::Diagnosis, diagnoses);
        else
            for (std::string& code : diagnoses) text::toUpperAscii(code);
    }

    if constexpr (traced)
        upperCaseValuesTraced(episode, item::Procedure, episode.listItem(item::Procedure));
    else
        for (std::string& code : episode.listItem(item::Procedure)) text::toUpperAscii(code);

    // Runs after the codes were put in upper case, so the rules see them in that form. The result
    // goes into a variable of its own because `valid && validate(...)` would skip the validator
    // after an earlier failure and lose its errors.
    const bool validated = episodeValidator->validate(episode);
    return valid && validated;
}

// Takes the critical-care, rehabilitation and palliative-care days off the episode's duration.
// With EpiDur 10 and 3, 2 and 0 such days, EpiDur becomes "5", EpiDurValue keeps "10" and
// EpiDurArray gains "5", "3", "2", "0". The references into the episode are held across further
// setItem calls, so setItem must not move items that already exist.
void APCProcessor::deriveDurations(Episode& episode) {
    std::string& duration = episode.setItem(item::EpiDur);
    // The given duration must be saved before `duration`, a reference to the EpiDur item itself,
    // is overwritten below.
    episode.setItem(item::EpiDurValue) = duration;
    const std::string& criticalCare = episode.setItem(item::CRITICALCAREDAYS);
    const std::string& rehabilitation = episode.setItem(item::REHABILITATIONDAYS);
    const std::string& palliative = episode.setItem(item::SPCDAYS);
    // Widening the first operand makes the whole subtraction 64-bit, so extreme day counts cannot
    // overflow it.
    std::int64_t adjusted = std::int64_t{text::leadingInteger(duration)} - text::leadingInteger(criticalCare) -
                            text::leadingInteger(rehabilitation) - text::leadingInteger(palliative);
    // More days taken off than the episode has give 0: 2 days less 3 is -1, which becomes 0.
    const std::int32_t days = std::max(text::saturate(adjusted), 0);
    const std::string adjustedText = text::decimal(days);
    duration = adjustedText;

    // The four values are appended in a fixed order that rules depend on. Anything the list
    // already holds stays in front of them.
    ItemList& durations = episode.listItem(item::EpiDurArray);
    durations.reserve(durations.size() + 4);
    durations.push_back(adjustedText);
    durations.push_back(criticalCare);
    durations.push_back(rehabilitation);
    // An empty palliative-care count goes in as "0", while the two counts before it go in with the
    // text they hold.
    durations.push_back(palliative.empty() ? std::string("0") : palliative);

    const std::string* classification = episode.findItem(item::CLASSPAT);
    // This looks at the adjusted days, not the given ones: a class 1 episode of 2 days, both in
    // critical care, comes to 0 and is therefore reported as 1.
    const bool dayCaseOfNoLength = days == 0 && classification != nullptr && *classification == "1";
    episode.setItem(item::ReportingEpiDur) = dayCaseOfNoLength ? std::string("1") : adjustedText;

    if (episode.tracer != nullptr) [[unlikely]]
        reportDurations(episode, dayCaseOfNoLength);
}

// Lists the diagnoses that rules may count as complications. With the primary E112 followed by
// E119, E113, I10 and E112, the result is E112, E113, I10: E119 is an unspecified code of the
// primary's category and the last E112 repeats the primary.
void APCProcessor::buildDiagnosisCC(Episode& record) {
    ItemList& complications = record.listItem(item::DiagnosisCC);
    const ItemList* diagnoses = record.findListItem(item::Diagnosis);
    if (diagnoses == nullptr || diagnoses->empty()) return;
    // The views point into the diagnosis list, which does not change here, as the loop appends to
    // a different list.
    const std::string_view primary = diagnoses->front();
    const std::string_view primaryCategory = primary.substr(0, std::min<std::size_t>(3, primary.size()));
    complications.reserve(complications.size() + diagnoses->size());
    for (std::size_t position = 0; position < diagnoses->size(); ++position) {
        const std::string_view code = (*diagnoses)[position];
        // Codes shorter than four characters are accepted at this point, so reading `code[3]`
        // below is within bounds. Reaching that test also means the primary has at least three
        // characters, without which `primary.substr(3)` would throw.
        bool considered = position == 0 || code.size() < 4 || code.substr(0, 3) != primaryCategory;
        if (!considered) {
            // Same category as the primary: an unspecified variant or the
            // primary itself adds nothing.
            considered = code[3] != '9' && code.substr(3) != primary.substr(3);
        }
        if (considered) complications.emplace_back(code);
    }
    if (record.tracer != nullptr) [[unlikely]]
        reportDerived(record, item::DiagnosisCC,
                      "the diagnoses that count as complications: the primary, and every other except an unspecified "
                      "code (fourth character 9) or a repeat of the primary's own category and detail");
}

// Takes the first candidate that is not empty, in the order of the table, with the flag that
// belongs to it. Records that already carry errors skip the candidates altogether. Without a
// choice, an HRG already on the record stays and only a missing or empty one becomes the error
// HRG, so callers that must reject the record call setUngrouped afterwards.
void APCProcessor::chooseHrg(Episode& record) {
    const TraceStep step(record, "HRG choice");
    std::string_view noChoice = "the record has grouping errors: UZ01Z";
    if (record.errors.empty()) {
        struct Candidate {
            ItemName name;
            std::string_view flag;
        };
        // The order of the entries is the order of precedence: moving one changes which HRG wins
        // when several were derived.
        static constexpr Candidate candidates[] = {{item::TraumaHRG, "M"},
                                                   {item::BurnHRG, "B"},
                                                   {item::ProcHRG, "P"},
                                                   {item::ExceptHRG, "G"},
                                                   {item::DiagHRG, "D"}};
        const Candidate* chosen = nullptr;
        const std::string* chosenHrg = nullptr;
        bool vetoed = false;
        for (const Candidate& candidate : candidates) {
            const std::string* hrg = record.findItem(candidate.name);
            if (hrg == nullptr || hrg->empty()) continue;
            // The loop goes on after a choice is made because a later candidate can still veto it.
            // With a normal ProcHRG and a DiagHRG from the error chapter, ProcHRG is chosen first
            // but the record still gets no candidate.
            if (isErrorChapterHrg(*hrg)) vetoed = true;
            if (chosen == nullptr) {
                chosen = &candidate;
                chosenHrg = hrg;
            }
        }
        if (chosen != nullptr && !vetoed) {
            // Copied first, because `chosenHrg` points into the same record that the next lines
            // write to.
            const std::string hrg = *chosenHrg;
            record.setItem(item::HRG) = hrg;
            record.setItem(item::GroupingMethodFlag) = chosen->flag;
            if (record.tracer != nullptr) [[unlikely]]
                reportCandidateChosen(record, chosen->name);
            // Candidates are never empty, so the record now has its HRG.
            return;
        }
        noChoice = vetoed ? "a candidate HRG is an error HRG: UZ01Z" : "no candidate HRG: UZ01Z";
    }
    const std::string* hrg = record.findItem(item::HRG);
    if (hrg == nullptr || hrg->empty()) {
        setUngrouped(record);
        if (record.tracer != nullptr) [[unlikely]]
            reportHrgDecided(record, noChoice);
    } else {
        if (record.tracer != nullptr) [[unlikely]]
            reportHrgDecided(record, "no candidate taken: the HRG the record held stays");
    }
}

// Derives the age type and the admission types from the PSS items and the admission method.
// Missing input leaves the items concerned untouched rather than blanking them.
void APCProcessor::deriveAdmissionTypes(Episode& record) {
    if (const std::string* age = record.findItem(item::PSSAge); age != nullptr && !age->empty()) {
        const std::optional<std::int32_t> years = text::parseLeadingInt32(*age);
        // An age of 18 gives Child and 19 gives Adult; text that does not begin with a number
        // gives an empty type.
        record.setItem(item::AgeType) = !years ? "" : (*years < 19 ? "Child" : "Adult");
        static constexpr TracedItem ageInputs[] = {{item::PSSAge}};
        if (record.tracer != nullptr) [[unlikely]]
            reportDerived(record, item::AgeType, "Child below 19 years, otherwise Adult", ageInputs);
    }
    const std::string* classification = record.findItem(item::PSSCLASSPAT);
    const std::string* method = record.findItem(item::ADMIMETH);
    if (classification == nullptr || classification->empty() || method == nullptr || method->empty()) return;
    // Copied because the record is written to below while the class is still needed.
    const std::string patientClass = *classification;
    const bool elective = text::startsWith(*method, "1");
    const bool emergency = text::startsWith(*method, "2");
    // Class 1 with method "21" gives NON here and EMR in AdmiTypeNE, while class 2 with method
    // "11" gives DAY and an empty AdmiTypeNE. An elective admission of a class other than 1 to 4
    // sets no AdmiType.
    if (!elective) {
        record.setItem(item::AdmiType) = "NON";
    } else if (patientClass == "1") {
        record.setItem(item::AdmiType) = "ELE";
    } else if (patientClass == "2") {
        record.setItem(item::AdmiType) = "DAY";
    } else if (patientClass == "3" || patientClass == "4") {
        record.setItem(item::AdmiType) = "REG";
    }
    record.setItem(item::AdmiTypeNE) = patientClass == "1" && emergency ? "EMR" : "";
    static constexpr TracedItem admissionInputs[] = {{item::ADMIMETH}, {item::PSSCLASSPAT}};
    if (record.tracer != nullptr) [[unlikely]] {
        GroupingTracer& tracer = *record.tracer;
        if (record.findItem(item::AdmiType) != nullptr)
            tracer.derived(record, {.item = item::AdmiType,
                                    .how = "NON unless the admission method is elective (1...); then ELE, DAY or REG "
                                           "by the patient class (1, 2, 3 or 4)",
                                    .inputs = admissionInputs});
        if (const std::string* type = record.findItem(item::AdmiTypeNE); type != nullptr && !type->empty())
            tracer.derived(record, {.item = item::AdmiTypeNE,
                                    .how = "EMR for an ordinary admission (class 1) by an emergency method (2...)",
                                    .inputs = admissionInputs});
    }
}

// Runs every step even for invalid input, so that the output items and errors are as complete as
// they can be; the verdict comes at the end.
void APCPrepared::groupEpisode(Episode& episode) const {
    bool valid = episode.tracer == nullptr ? checkEpisodeInput<false>(episode) : checkEpisodeInput<true>(episode);
    episode.setItem(item::SpellReportFlag) = "0";
    if (episode.tracer != nullptr) [[unlikely]]
        reportDerived(episode, item::SpellReportFlag,
                      "until the spell is grouped, when the episode that reports it gets 1");
    // The snapshot has to be taken before applyCombinations, which may change the procedures, and
    // after the input checks, so it holds upper-case codes. A ProcedureOld that is already present
    // is kept.
    if (episode.findListItem(item::ProcedureOld) == nullptr) {
        ItemList procedures = episode.listItem(item::Procedure);
        episode.listItem(item::ProcedureOld) = std::move(procedures);
        if (episode.tracer != nullptr) [[unlikely]]
            reportDerived(episode, item::ProcedureOld,
                          "the procedures as given, kept before codes are combined or blanked");
    }
    APCProcessor::deriveDurations(episode);
    APCProcessor::buildDiagnosisCC(episode);
    combinations.applyCombinations(episode);
    // Kept apart from `valid` so that the unbundled HRGs are derived for an invalid episode too.
    const bool unbundledValid = unbundledHrgs.derive(episode);
    valid = valid && unbundledValid;
    palliativeCare.derive(episode);
    traumaHrg.derive(episode);
    burnHrg.derive(episode);
    procedureHrg.derive(episode);
    exceptionHrg.derive(episode);
    diagnosisHrg.derive(episode);
    // All five candidates must have been derived by now, and errors added by the steps above
    // already count against them.
    APCProcessor::chooseHrg(episode);
    programmeBudget.derive(episode);

    // The errors are looked at again because steps after the choice can add some. `success` speaks
    // of input and errors only: an episode that ended with the error HRG but without a recorded
    // error keeps true here.
    if (valid && episode.errors.empty()) {
        episode.success = true;
    } else {
        setUngrouped(episode);
        episode.success = false;
        if (episode.tracer != nullptr) [[unlikely]]
            reportHrgDecided(episode, "the episode has grouping errors or invalid input: UZ01Z");
    }
}

// The only episode doubles as the spell's output record, so the spell-level items are written
// straight onto it instead of being grouped afresh.
void APCPrepared::groupSingleEpisodeSpell(Spell& spell) const {
    Episode& episode = spell.episodes.front();
    const bool checksPassed = spellValidator->validateSpell(spell);
    const bool spellOk = checksPassed && episode.success;
    // A pointer that owns nothing: it refers to the element inside `spell.episodes` and holds only
    // while that element stays in place.
    spell.outputRecord = &episode;
    if (spell.tracer != nullptr) [[unlikely]]
        spell.tracer->fact(spell, "reported through", "its only episode");

    episode.setItem(item::SpellReportFlag) = "1";
    if (episode.tracer != nullptr) [[unlikely]]
        reportDerived(episode, item::SpellReportFlag, "the episode reports the spell, as its only episode");
    episode.setItemIfAbsent(item::EpiCount, "1");
    if (episode.tracer != nullptr) [[unlikely]]
        reportDerived(episode, item::EpiCount, "the spell's one episode, unless the request gave a count");
    if (std::string& criticalCare = episode.setItem(item::CRITICALCAREDAYS); criticalCare.empty()) {
        criticalCare = "0";
        if (episode.tracer != nullptr) [[unlikely]]
            reportDerived(episode, item::CRITICALCAREDAYS, "none recorded");
    }
    if (const ItemList* diagnoses = episode.findListItem(item::Diagnosis); diagnoses && !diagnoses->empty()) {
        episode.setItemIfAbsent(item::PDiag, diagnoses->front());
        static constexpr TracedItem primary[] = {{item::Diagnosis, 0}};
        if (episode.tracer != nullptr) [[unlikely]]
            reportDerived(episode, item::PDiag, "the primary diagnosis, unless the request gave one", primary);
        if (diagnoses->size() >= 2) {
            episode.setItemIfAbsent(item::SDiag, (*diagnoses)[1]);
            static constexpr TracedItem secondary[] = {{item::Diagnosis, 1}};
            if (episode.tracer != nullptr) [[unlikely]]
                reportDerived(episode, item::SDiag, "the second diagnosis, unless the request gave one", secondary);
        }
    }
    // This tests the episode's own HRG, before the outcome of the spell checks is applied further
    // down.
    if (!hasErrorHrg(episode)) {
        ItemList serviceCodes = episode.listItem(item::SSC);
        episode.listItem(item::SpellSSC) = std::move(serviceCodes);
        if (episode.tracer != nullptr) [[unlikely]]
            reportDerived(episode, item::SpellSSC, "the episode's service codes (SSC)");
    }
    // These copies must come before deriveAdmissionTypes, which reads the class and the age from
    // the PSS items.
    copyWithinRecord(episode, item::CLASSPAT, item::PSSCLASSPAT);
    copyWithinRecord(episode, item::Age, item::PSSAge);
    copyWithinRecord(episode, item::ReportingEpiDur, item::SpellReportingEpiDur);
    if (episode.tracer != nullptr) [[unlikely]]
        reportDerived(episode, item::SpellReportingEpiDur, "the episode's reporting duration (ReportingEpiDur)");
    copyWithinRecord(episode, item::EpiDurValue, item::SpellEpiDurValue);
    if (!spellOk) {
        setUngrouped(episode);
        if (episode.tracer != nullptr) [[unlikely]]
            reportHrgDecided(episode,
                             checksPassed ? "its only episode did not group: UZ01Z" : "the spell checks failed: UZ01Z");
    }
    APCProcessor::deriveAdmissionTypes(episode);
    // Replaces the flag set by groupEpisode, so that failed spell checks and an error HRG without
    // a recorded error now count as failure too.
    episode.success = !hasErrorHrg(episode);
}

// Joins the episodes' procedures into one list, with "|" between episodes and `episodeRefs` naming
// the source of each entry at the same index. Runs of blanks shrink to one and trailing blanks go:
// A, blank, blank, B, blank in the first episode and C in the second give A, blank, B, "|", C. The
// references point into `spell.episodes`, whose elements must therefore stay in place.
void APCProcessor::joinProcedures(Spell& spell) {
    ItemList& procedures = spell.listItem(item::Procedure);
    ItemList& previousProcedures = spell.listItem(item::ProcedureOld);
    // Procedures the request put on the spell itself come from no episode.
    spell.episodeRefs.assign(procedures.size(), nullptr);
    // Room for every code and separator (blank runs only shorten it).
    std::size_t joinedSize = procedures.size() + spell.episodes.size();
    std::size_t previousSize = previousProcedures.size();
    for (const Episode& episode : spell.episodes) {
        if (const ItemList* episodeProcedures = episode.findListItem(item::Procedure))
            joinedSize += episodeProcedures->size();
        if (const ItemList* episodePrevious = episode.findListItem(item::ProcedureOld))
            previousSize += episodePrevious->size();
    }
    procedures.reserve(joinedSize);
    previousProcedures.reserve(previousSize);
    spell.episodeRefs.reserve(joinedSize);
    // Every entry added below goes through here, so the procedures and their references keep the
    // same length.
    const auto append = [&](std::string code, Episode* source) {
        procedures.push_back(std::move(code));
        spell.episodeRefs.push_back(source);
    };
    for (std::size_t index = 0; index < spell.episodes.size(); ++index) {
        Episode& episode = spell.episodes[index];
        if (const ItemList* episodeProcedures = episode.findListItem(item::Procedure)) {
            bool pendingBlank = false;
            for (const std::string& code : *episodeProcedures) {
                if (code.empty()) {
                    pendingBlank = true;
                    continue;
                }
                if (pendingBlank) {
                    append(std::string(), &episode);
                    pendingBlank = false;
                }
                append(code, &episode);
            }
        }
        // The separator is added even after an episode without procedures, so three episodes
        // always add two. It is credited to the episode before it.
        if (index + 1 < spell.episodes.size()) append("|", &episode);
        // The earlier procedures are joined plainly, with their blanks kept and no separators, so
        // their positions do not match those of the joined list.
        if (const ItemList* episodePrevious = episode.findListItem(item::ProcedureOld)) {
            previousProcedures.insert(previousProcedures.end(), episodePrevious->begin(), episodePrevious->end());
        }
    }
}

// Treats the spell itself as a record: it gets the joined procedures, passes through the same
// candidate steps and chooseHrg as an episode, and is then rejected if the spell checks or one of
// its episodes failed.
void APCPrepared::groupMultipleEpisodeSpell(Spell& spell) const {
    spell.setItemIfAbsent(item::EpiCount, text::decimal(static_cast<std::int64_t>(spell.episodes.size())));
    if (spell.tracer != nullptr) [[unlikely]]
        reportDerived(spell, item::EpiCount, "the number of the spell's episodes, unless the request gave a count");
    const bool checksPassed = spellValidator->validateSpell(spell);
    const bool spellOk =
        checksPassed && std::all_of(spell.episodes.begin(), spell.episodes.end(),
                                    [](const Episode& episode) { return episode.success; });

    APCProcessor::joinProcedures(spell);
    if (spell.tracer != nullptr) [[unlikely]] {
        std::string joined;
        for (const std::string& code : *spell.findListItem(item::Procedure)) {
            if (!joined.empty()) joined += ' ';
            // Blanks are shown as a pair of quotes, since they would otherwise vanish in the
            // joined text.
            joined += code.empty() ? std::string_view("\"\"") : std::string_view(code);
        }
        spell.tracer->fact(spell, "joined procedures", joined);
    }
    combinations.applyCombinations(spell);
    spellHrg.derive(spell);
    // Works on the spell record's own diagnoses, as they stand once spellHrg has run.
    APCProcessor::buildDiagnosisCC(spell);
    // The first episode decides: the step is skipped unless that episode has a TraumaHRG item,
    // even an empty one.
    if (!spell.episodes.empty() && spell.episodes.front().findItem(item::TraumaHRG) != nullptr) traumaHrg.derive(spell);
    burnHrg.derive(spell);
    procedureHrg.derive(spell);
    exceptionHrg.derive(spell);
    diagnosisHrg.derive(spell);
    // Must run before the errors are thinned out below, since any error on the spell keeps
    // chooseHrg from taking a candidate.
    APCProcessor::chooseHrg(spell);
    spellProgrammeBudget.derive(spell);

    // The diagnosis and procedure errors were already reported on the
    // episodes; at spell level they only served the HRG choice.
    std::erase_if(spell.errors, [](const GroupingError& error) {
        // Only these codes are dropped; errors of any other kind stay on the spell and are
        // reported with it.
        switch (error.messageCode) {
            case messageInvalidPrimaryDiagnosis:
            case messagePoorlyCodedPrimaryDiagnosis:
            case messageInvalidProcedure:
            case messagePoorlyCodedProcedure:
            case messageDiagnosisConflictsWithAge:
            case messageDiagnosisConflictsWithSite:
                return true;
            default:
                return false;
        }
    });

    APCProcessor::deriveAdmissionTypes(spell);
    if (!spellOk) {
        setUngrouped(spell);
        if (spell.tracer != nullptr) [[unlikely]]
            reportHrgDecided(spell,
                             checksPassed ? "an episode did not group: UZ01Z" : "the spell checks failed: UZ01Z");
    }
    // Tested after the rejection above, so a spell whose checks or episodes failed gets no
    // SpellSSC from this step.
    if (!hasErrorHrg(spell)) {
        ItemList serviceCodes = spell.listItem(item::SSC);
        spell.listItem(item::SpellSSC) = std::move(serviceCodes);
        if (spell.tracer != nullptr) [[unlikely]]
            reportDerived(spell, item::SpellSSC, "the spell's service codes (SSC)");
    }
    spell.success = !hasErrorHrg(spell);
}

}  // namespace velmar
