#include "methods/apc/APCProcessor.h"

#include "model/ErrorHrg.h"
#include "model/ItemNames.h"
#include "model/Text.h"
#include "model/TraceStep.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace velmar {
namespace {

void setUngrouped(Episode& record) {
    record.setItem(item::HRG) = errorHrg;
    record.setItem(item::GroupingMethodFlag) = "U";
}

bool hasErrorHrg(const Episode& record) {
    const std::string* hrg = record.findItem(item::HRG);
    return hrg != nullptr && isErrorHrg(*hrg);
}

// Tells a trace why the record got the error HRG.
void traceUngrouped(const Episode& record, std::string_view why) {
    if (record.tracer != nullptr) [[unlikely]]
        traceFact(record, "HRG", std::string(errorHrg) + ": " + std::string(why));
}

// Copies an item within one record; an absent source is created empty.
void copyWithinRecord(Episode& record, ItemName from, ItemName to) {
    std::string value = record.setItem(from);
    record.setItem(to) = std::move(value);
}

}  // namespace

std::unique_ptr<const APCPrepared> APCPrepared::build(const RequirementLookup& data) {
    std::unique_ptr<APCPrepared> prepared(new APCPrepared);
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

    data.reportMissingValidationLists(episodeRules.missingLists());
    data.reportMissingValidationLists(steps.spellValidator->missingLists());

    // Every step prepares, so that each missing table is reported.
    const RuleEvaluator& evaluator = steps.ruleEvaluator;
    bool complete = steps.ruleEvaluator.prepare(data);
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

    steps.fields.inputEpisode = {item::PROCODET, item::Age, item::SEX, item::CLASSPAT, item::ADMISORC, item::ADMIMETH,
                                 item::DISDEST, item::DISMETH, item::EpiDur, item::MAINSPEF, item::NEOCARE,
                                 item::TRETSPEF, item::Diagnosis, item::Procedure, item::CRITICALCAREDAYS,
                                 item::REHABILITATIONDAYS, item::SPCDAYS};
    steps.fields.outputSpell = {item::HRG, item::GroupingMethodFlag, item::DGVP, item::PDiag, item::SDiag,
                                item::EpiCount, item::EpiDur, item::CRITICALCAREDAYS, item::PBC, item::UnbundledHRG,
                                item::SpellSSC, item::BP};
    steps.fields.outputEpisode = {item::HRG, item::GroupingMethodFlag, item::DGVP, item::PBC, item::EpiDur,
                                  item::SpellReportFlag, item::UnbundledHRG, item::SSC};
    return prepared;
}

bool APCProcessor::group(Spell& spell) const {
    const APCPrepared* prepared = preparedState();
    if (prepared == nullptr) return false;
    for (Episode& episode : spell.episodes) {
        const TraceStep step(episode, "episode");
        prepared->groupEpisode(episode);
    }
    const TraceStep step(spell, "spell");
    if (spell.episodes.size() == 1) {
        prepared->groupSingleEpisodeSpell(spell);
    } else {
        prepared->groupMultipleEpisodeSpell(spell);
    }
    return true;
}

bool APCPrepared::checkEpisodeInput(Episode& episode) const {
    const TraceStep step(episode, "input checks");
    bool valid = true;
    const std::string* id = episode.findItem(item::Id);
    if (id == nullptr || id->empty()) {
        episode.addError(GroupingError("Id", "", messageBlank, sectionEpisode));
        valid = false;
    }

    ItemList& diagnoses = episode.listItem(item::Diagnosis);
    if (diagnoses.empty() || diagnoses.front().empty()) {
        episode.addError(GroupingError("Diagnosis", "", 0, messageBlank, sectionEpisode));
        valid = false;
    } else {
        for (std::string& code : diagnoses) text::toUpperAscii(code);
    }

    for (std::string& code : episode.listItem(item::Procedure)) text::toUpperAscii(code);

    const bool validated = episodeValidator->validate(episode);
    return valid && validated;
}

void APCProcessor::deriveDurations(Episode& episode) {
    std::string& duration = episode.setItem(item::EpiDur);
    episode.setItem(item::EpiDurValue) = duration;
    const std::string& criticalCare = episode.setItem(item::CRITICALCAREDAYS);
    const std::string& rehabilitation = episode.setItem(item::REHABILITATIONDAYS);
    const std::string& palliative = episode.setItem(item::SPCDAYS);
    std::int64_t adjusted = std::int64_t{text::leadingInteger(duration)} - text::leadingInteger(criticalCare) -
                            text::leadingInteger(rehabilitation) - text::leadingInteger(palliative);
    const std::int32_t days = std::max(text::saturate(adjusted), 0);
    const std::string adjustedText = text::decimal(days);
    duration = adjustedText;

    ItemList& durations = episode.listItem(item::EpiDurArray);
    durations.reserve(durations.size() + 4);
    durations.push_back(adjustedText);
    durations.push_back(criticalCare);
    durations.push_back(rehabilitation);
    durations.push_back(palliative.empty() ? std::string("0") : palliative);

    const std::string* classification = episode.findItem(item::CLASSPAT);
    const bool dayCaseOfNoLength = days == 0 && classification != nullptr && *classification == "1";
    episode.setItem(item::ReportingEpiDur) = dayCaseOfNoLength ? std::string("1") : adjustedText;
}

void APCProcessor::buildDiagnosisCC(Episode& record) {
    ItemList& complications = record.listItem(item::DiagnosisCC);
    const ItemList* diagnoses = record.findListItem(item::Diagnosis);
    if (diagnoses == nullptr || diagnoses->empty()) return;
    const std::string_view primary = diagnoses->front();
    const std::string_view primaryCategory = primary.substr(0, std::min<std::size_t>(3, primary.size()));
    complications.reserve(complications.size() + diagnoses->size());
    for (std::size_t position = 0; position < diagnoses->size(); ++position) {
        const std::string_view code = (*diagnoses)[position];
        bool considered = position == 0 || code.size() < 4 || code.substr(0, 3) != primaryCategory;
        if (!considered) {
            // Same category as the primary: an unspecified variant or the
            // primary itself adds nothing.
            considered = code[3] != '9' && code.substr(3) != primary.substr(3);
        }
        if (considered) complications.emplace_back(code);
    }
}

void APCProcessor::chooseHrg(Episode& record) {
    const TraceStep step(record, "HRG choice");
    if (record.errors.empty()) {
        struct Candidate {
            ItemName name;
            std::string_view flag;
        };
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
            if (isErrorChapterHrg(*hrg)) vetoed = true;
            if (chosen == nullptr) {
                chosen = &candidate;
                chosenHrg = hrg;
            }
        }
        if (chosen != nullptr && !vetoed) {
            const std::string hrg = *chosenHrg;
            record.setItem(item::HRG) = hrg;
            record.setItem(item::GroupingMethodFlag) = chosen->flag;
            if (record.tracer != nullptr) [[unlikely]]
                record.tracer->fact(record, "chosen", std::string(chosen->name) + " " + hrg + ", flag " +
                                                          std::string(chosen->flag));
            // Candidates are never empty, so the record now has its HRG.
            return;
        } else if (record.tracer != nullptr) [[unlikely]] {
            record.tracer->fact(record, "chosen",
                                vetoed ? "none: a candidate is an error HRG" : "none: no candidate HRG");
        }
    } else {
        traceFact(record, "chosen", "none: the record has errors");
    }
    const std::string* hrg = record.findItem(item::HRG);
    if (hrg == nullptr || hrg->empty()) {
        setUngrouped(record);
        traceFact(record, "HRG", errorHrg);
    }
}

void APCProcessor::deriveAdmissionTypes(Episode& record) {
    if (const std::string* age = record.findItem(item::PSSAge); age != nullptr && !age->empty()) {
        const std::optional<std::int32_t> years = text::parseLeadingInt32(*age);
        record.setItem(item::AgeType) = !years ? "" : (*years < 19 ? "Child" : "Adult");
    }
    const std::string* classification = record.findItem(item::PSSCLASSPAT);
    const std::string* method = record.findItem(item::ADMIMETH);
    if (classification == nullptr || classification->empty() || method == nullptr || method->empty()) return;
    const std::string patientClass = *classification;
    const bool elective = text::startsWith(*method, "1");
    const bool emergency = text::startsWith(*method, "2");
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
}

void APCPrepared::groupEpisode(Episode& episode) const {
    bool valid = checkEpisodeInput(episode);
    episode.setItem(item::SpellReportFlag) = "0";
    if (episode.findListItem(item::ProcedureOld) == nullptr) {
        ItemList procedures = episode.listItem(item::Procedure);
        episode.listItem(item::ProcedureOld) = std::move(procedures);
    }
    APCProcessor::deriveDurations(episode);
    APCProcessor::buildDiagnosisCC(episode);
    combinations.applyCombinations(episode);
    const bool unbundledValid = unbundledHrgs.derive(episode);
    valid = valid && unbundledValid;
    palliativeCare.derive(episode);
    traumaHrg.derive(episode);
    burnHrg.derive(episode);
    procedureHrg.derive(episode);
    exceptionHrg.derive(episode);
    diagnosisHrg.derive(episode);
    APCProcessor::chooseHrg(episode);
    programmeBudget.derive(episode);

    if (valid && episode.errors.empty()) {
        episode.success = true;
    } else {
        setUngrouped(episode);
        episode.success = false;
        traceUngrouped(episode, "the episode has errors or invalid input");
    }
}

void APCPrepared::groupSingleEpisodeSpell(Spell& spell) const {
    Episode& episode = spell.episodes.front();
    const bool checksPassed = spellValidator->validateSpell(spell);
    const bool spellOk = checksPassed && episode.success;
    spell.outputRecord = &episode;
    traceFact(spell, "reported through", "its only episode");

    episode.setItem(item::SpellReportFlag) = "1";
    episode.setItemIfAbsent(item::EpiCount, "1");
    if (std::string& criticalCare = episode.setItem(item::CRITICALCAREDAYS); criticalCare.empty()) criticalCare = "0";
    if (const ItemList* diagnoses = episode.findListItem(item::Diagnosis); diagnoses && !diagnoses->empty()) {
        episode.setItemIfAbsent(item::PDiag, diagnoses->front());
        if (diagnoses->size() >= 2) episode.setItemIfAbsent(item::SDiag, (*diagnoses)[1]);
    }
    if (!hasErrorHrg(episode)) {
        ItemList serviceCodes = episode.listItem(item::SSC);
        episode.listItem(item::SpellSSC) = std::move(serviceCodes);
    }
    copyWithinRecord(episode, item::CLASSPAT, item::PSSCLASSPAT);
    copyWithinRecord(episode, item::Age, item::PSSAge);
    copyWithinRecord(episode, item::ReportingEpiDur, item::SpellReportingEpiDur);
    copyWithinRecord(episode, item::EpiDurValue, item::SpellEpiDurValue);
    if (!spellOk) {
        setUngrouped(episode);
        traceUngrouped(spell, "the spell checks failed or the episode did not group");
    }
    APCProcessor::deriveAdmissionTypes(episode);
    episode.success = !hasErrorHrg(episode);
}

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
        if (index + 1 < spell.episodes.size()) append("|", &episode);
        if (const ItemList* episodePrevious = episode.findListItem(item::ProcedureOld)) {
            previousProcedures.insert(previousProcedures.end(), episodePrevious->begin(), episodePrevious->end());
        }
    }
}

void APCPrepared::groupMultipleEpisodeSpell(Spell& spell) const {
    spell.setItemIfAbsent(item::EpiCount, text::decimal(static_cast<std::int64_t>(spell.episodes.size())));
    const bool checksPassed = spellValidator->validateSpell(spell);
    const bool spellOk =
        checksPassed && std::all_of(spell.episodes.begin(), spell.episodes.end(),
                                    [](const Episode& episode) { return episode.success; });

    APCProcessor::joinProcedures(spell);
    if (spell.tracer != nullptr) [[unlikely]] {
        std::string joined;
        for (const std::string& code : *spell.findListItem(item::Procedure)) {
            if (!joined.empty()) joined += ' ';
            joined += code.empty() ? std::string_view("\"\"") : std::string_view(code);
        }
        spell.tracer->fact(spell, "joined procedures", joined);
    }
    combinations.applyCombinations(spell);
    spellHrg.derive(spell);
    APCProcessor::buildDiagnosisCC(spell);
    if (!spell.episodes.empty() && spell.episodes.front().findItem(item::TraumaHRG) != nullptr) traumaHrg.derive(spell);
    burnHrg.derive(spell);
    procedureHrg.derive(spell);
    exceptionHrg.derive(spell);
    diagnosisHrg.derive(spell);
    APCProcessor::chooseHrg(spell);
    spellProgrammeBudget.derive(spell);

    // The diagnosis and procedure errors were already reported on the
    // episodes; at spell level they only served the HRG choice.
    std::erase_if(spell.errors, [](const GroupingError& error) {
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
        traceUngrouped(spell, "the spell checks failed or an episode did not group");
    }
    if (!hasErrorHrg(spell)) {
        ItemList serviceCodes = spell.listItem(item::SSC);
        spell.listItem(item::SpellSSC) = std::move(serviceCodes);
    }
    spell.success = !hasErrorHrg(spell);
}

}  // namespace velmar
