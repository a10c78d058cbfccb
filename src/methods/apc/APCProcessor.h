#pragma once

#include "methods/apc/BurnHrgDeriver.h"
#include "methods/apc/ExceptionHrgDeriver.h"
#include "methods/apc/ProgrammeBudgetDeriver.h"
#include "methods/apc/SpellHrgDeriver.h"
#include "methods/apc/TraumaHrgDeriver.h"
#include "methods/shared/UnbundledHrgDeriver.h"
#include "methods/ModeProcessorBase.h"
#include "rules/CodeDeleteLogic.h"
#include "rules/DiagnosisHrgDeriver.h"
#include "rules/ProcedureHrgDeriver.h"
#include "rules/RuleEvaluator.h"
#include "validation/EpisodeValidator.h"
#include "validation/SpellValidator.h"

#include <memory>

namespace velmar {

// The "APC" grouping method (admitted patient care). Every episode runs a
// fixed pipeline (input checks, durations, complication diagnoses,
// combinations, unbundled HRGs, five candidate HRGs and the choice between
// them, programme budgeting); then the spell is checked and grouped, through
// its only episode or as a record merged from all episodes around a dominant
// one. Grouping refuses to run unless the last `prepare` succeeded, and never
// changes the method object.
class APCProcessor : public ModeProcessorBase {
public:
    APCProcessor() = default;
    APCProcessor(const APCProcessor&) = delete;
    APCProcessor& operator=(const APCProcessor&) = delete;

    const char* name() const override { return "APC"; }
    const char* description() const override { return "Admitted Patient Care (APC)"; }
    bool prepare(ReferenceData& data) override;
    bool group(Spell& spell) const override;
    std::int32_t maxEpisodes() const override { return 87; }
    bool hideSpellOutput() const override { return false; }

    // Pipeline step 1: identifier, diagnoses and procedures present and
    // upper-cased, then the episode validator. True when the input is valid.
    bool checkEpisodeInput(Episode& episode) const;
    void groupEpisode(Episode& episode) const;

    // Steps 4 to 6: "EpiDurValue", the adjusted "EpiDur", "EpiDurArray" and
    // "ReportingEpiDur".
    static void deriveDurations(Episode& episode);
    // Step 7: appends to "DiagnosisCC" every diagnosis that is neither a
    // repeat nor an unspecified ('9') variant of the primary diagnosis.
    static void buildDiagnosisCC(Episode& record);
    // Step 16: the first of the trauma, burns, procedure, exception and
    // diagnosis candidates, unless the record has errors or some candidate is
    // an error HRG; "UZ01Z" when no HRG results.
    static void chooseHrg(Episode& record);
    // "AgeType", "AdmiType" and "AdmiTypeNE" of the record reporting the spell.
    static void deriveAdmissionTypes(Episode& record);
    // The episodes' procedures appended to the spell's, one blank for each run
    // of blanks before a code, "|" between episodes, with `episodeRefs` kept
    // aligned (entries the request put on the spell refer to no episode).
    static void joinProcedures(Spell& spell);

private:
    void groupSingleEpisodeSpell(Spell& spell) const;
    void groupMultipleEpisodeSpell(Spell& spell) const;

    bool prepared = false;
    std::unique_ptr<EpisodeValidator> episodeValidator;
    std::unique_ptr<SpellValidator> spellValidator;
    CodeDeleteLogic codeDeleter;
    CombinationLogic combinations;
    UnbundledHrgDeriver unbundledHrgs;
    PalliativeCareHrgDeriver palliativeCare;
    ProcedureHrgDeriver procedureHrg;
    RuleEvaluator ruleEvaluator;
    TraumaHrgDeriver traumaHrg;
    BurnHrgDeriver burnHrg;
    ExceptionHrgDeriver exceptionHrg;
    DiagnosisHrgDeriver diagnosisHrg;
    ProgrammeBudgetDeriver programmeBudget{ProgrammeBudgetDeriver::Source::primaryDiagnosis};
    ProgrammeBudgetDeriver spellProgrammeBudget{ProgrammeBudgetDeriver::Source::spellPrimaryDiagnosis};
    SpellHrgDeriver spellHrg;
    const ReferenceData* referenceData = nullptr;
    const TriggerTable* abpTable = nullptr;
};

}  // namespace velmar
