#pragma once

#include "methods/shared/UnbundledHrgDeriver.h"
#include "methods/ModeProcessorBase.h"
#include "rules/CodeDeleteLogic.h"
#include "rules/ProcedureHrgDeriver.h"
#include "rules/RuleEvaluator.h"
#include "validation/EpisodeValidator.h"

#include <memory>

namespace velmar {

// The "NAC" grouping method: one HRG per outpatient consultation, from its
// dominant procedure, an "X62" procedure, the default table or, failing those,
// the attendance table; unbundled HRGs beside it. Reuses the admitted-care
// procedure machinery in its non-admitted configuration. Groups only after a
// complete preparation; grouping changes nothing but the spell.
class NACProcessor : public ModeProcessorBase {
public:
    const char* name() const override { return "NAC"; }
    const char* description() const override { return "Non-Admitted Consultations (NAC)"; }
    bool prepare(ReferenceData& data) override;
    bool group(Spell& spell) const override;
    std::int32_t maxEpisodes() const override { return 1; }
    bool hideSpellOutput() const override { return true; }

private:
    bool prepareSteps(ReferenceData& data);
    void groupEpisode(Episode& episode, bool& spellResult) const;
    void selectCoreHrg(Episode& episode) const;
    bool selectX62Hrg(Episode& episode) const;

    // Present once preparation has begun; `prepared` only once it completed.
    std::unique_ptr<EpisodeValidator> validator;
    bool prepared = false;
    RuleEvaluator evaluator;
    CodeDeleteLogic codeDeleter;
    CombinationLogic combinations;
    UnbundledHrgDeriver unbundledDeriver;
    PalliativeCareHrgDeriver palliativeDeriver;
    ProcedureHrgDeriver procedureDeriver;
    const CodeList* procedureHierarchy = nullptr;
    const TriggerTable* procedureTable = nullptr;
    const TriggerTable* defaultTable = nullptr;
    const TriggerTable* mainSpecialtyTable = nullptr;
    const ReferenceData* referenceData = nullptr;
};

}  // namespace velmar
