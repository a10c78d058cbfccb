#pragma once

#include "methods/shared/UnbundledHrgDeriver.h"
#include "methods/PreparedMethod.h"
#include "rules/CodeDeleteLogic.h"
#include "rules/ProcedureHrgDeriver.h"
#include "rules/RuleEvaluator.h"
#include "validation/EpisodeValidator.h"

#include <memory>

namespace velmar {

// What the "NAC" method groups with, built by one preparation: the
// admitted-care procedure machinery in its non-admitted configuration (code
// deleter, combinations, unbundled and palliative steps, procedure HRG), the
// core tables, the rule evaluator they share and the validator.
struct NACPrepared {
    // Null when a table the method needs is missing; each miss is reported
    // through the lookup.
    static std::unique_ptr<const NACPrepared> build(const RequirementLookup& data);

    NACPrepared(const NACPrepared&) = delete;
    NACPrepared& operator=(const NACPrepared&) = delete;

    void groupEpisode(Episode& episode, bool& spellResult) const;

    MethodFields fields;
    std::unique_ptr<EpisodeValidator> validator;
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

private:
    NACPrepared() = default;
    void selectCoreHrg(Episode& episode) const;
    bool selectX62Hrg(Episode& episode) const;
};

// The "NAC" grouping method: one HRG per outpatient consultation, from its
// dominant procedure, an "X62" procedure, the default table or, failing those,
// the attendance table; unbundled HRGs beside it. A method that was never
// prepared answers that it has not been initialised; one whose last
// preparation failed refuses to group.
class NACProcessor : public PreparedMethod<NACPrepared> {
public:
    // The "Group" that requests give for this method.
    static constexpr const char* methodName = "NAC";
    const char* name() const override { return methodName; }
    const char* description() const override { return "Non-Admitted Consultations (NAC)"; }
    bool prepare(ReferenceData& data, RequirementObserver* observer = nullptr) override;
    bool group(Spell& spell) const override;
    std::int32_t maxEpisodes() const override { return 1; }
    bool hideSpellOutput() const override { return true; }

private:
    // Whether `prepare` ever ran: it tells the two refusals apart.
    bool preparationAttempted = false;
};

}  // namespace velmar
