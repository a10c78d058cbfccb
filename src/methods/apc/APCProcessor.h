#pragma once

#include "methods/apc/BurnHrgDeriver.h"
#include "methods/apc/ExceptionHrgDeriver.h"
#include "methods/apc/ProgrammeBudgetDeriver.h"
#include "methods/apc/SpellHrgDeriver.h"
#include "methods/apc/TraumaHrgDeriver.h"
#include "methods/shared/UnbundledHrgDeriver.h"
#include "methods/PreparedMethod.h"
#include "rules/CodeDeleteLogic.h"
#include "rules/DiagnosisHrgDeriver.h"
#include "rules/ProcedureHrgDeriver.h"
#include "rules/RuleEvaluator.h"
#include "validation/EpisodeValidator.h"
#include "validation/SpellValidator.h"

#include <memory>

namespace velmar {

// What the "APC" method groups with, built by one preparation: the episode
// and spell validators, the code deleter and combinations, the unbundled and
// palliative steps, the five candidate-HRG derivers, programme budgeting and
// the spell HRG step, all sharing the one rule evaluator held here (so the
// object is neither copied nor moved).
struct APCPrepared {
    // Null when a table the method needs is missing; each miss is reported
    // through the lookup.
    static std::unique_ptr<const APCPrepared> build(const RequirementLookup& data);

    APCPrepared(const APCPrepared&) = delete;
    APCPrepared& operator=(const APCPrepared&) = delete;

    // Pipeline step 1: identifier, diagnoses and procedures present and
    // upper-cased, then the episode validator. True when the input is valid.
    // `traced` selects the instantiation that reports to the episode's tracer.
    template <bool traced>
    bool checkEpisodeInput(Episode& episode) const;
    void groupEpisode(Episode& episode) const;
    void groupSingleEpisodeSpell(Spell& spell) const;
    void groupMultipleEpisodeSpell(Spell& spell) const;

    MethodFields fields;
    std::unique_ptr<EpisodeValidator> episodeValidator;
    std::unique_ptr<SpellValidator> spellValidator;
    RuleEvaluator ruleEvaluator;
    CodeDeleteLogic codeDeleter;
    CombinationLogic combinations;
    UnbundledHrgDeriver unbundledHrgs;
    PalliativeCareHrgDeriver palliativeCare;
    ProcedureHrgDeriver procedureHrg;
    TraumaHrgDeriver traumaHrg;
    BurnHrgDeriver burnHrg;
    ExceptionHrgDeriver exceptionHrg;
    DiagnosisHrgDeriver diagnosisHrg;
    ProgrammeBudgetDeriver programmeBudget{ProgrammeBudgetDeriver::Source::primaryDiagnosis};
    ProgrammeBudgetDeriver spellProgrammeBudget{ProgrammeBudgetDeriver::Source::spellPrimaryDiagnosis};
    SpellHrgDeriver spellHrg;

private:
    APCPrepared() = default;
};

// The "APC" grouping method (admitted patient care). Every episode runs a
// fixed pipeline (input checks, durations, complication diagnoses,
// combinations, unbundled HRGs, five candidate HRGs and the choice between
// them, programme budgeting); then the spell is checked and grouped, through
// its only episode or as a record merged from all episodes around a dominant
// one. A method without a complete preparation refuses to group.
class APCProcessor : public PreparedMethod<APCPrepared> {
public:
    // The "Group" that requests give for this method.
    static constexpr const char* methodName = "APC";
    const char* name() const override { return methodName; }
    const char* description() const override { return "Admitted Patient Care (APC)"; }
    bool group(Spell& spell) const override;
    std::int32_t maxEpisodes() const override { return 87; }
    bool hideSpellOutput() const override { return false; }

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
};

}  // namespace velmar
