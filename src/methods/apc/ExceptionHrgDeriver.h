#pragma once

#include "model/Episode.h"
#include "refdata/ReferenceData.h"
#include "refdata/RequirementLookup.h"
#include "rules/RuleEvaluator.h"

namespace velmar {

// Proposes the global-exception candidate HRG from the default trigger "0" of
// "Core5" / "Default". An error result ("U...") is still proposed, and the
// record is given the global-exception error so that it ends ungrouped.
class ExceptionHrgDeriver {
public:
    // Keeps the trigger list of code "0" in "Core5" / "Default"; false if missing.
    bool prepare(const RuleEvaluator& ruleEvaluator, const RequirementLookup& data);
    bool isPrepared() const { return evaluator != nullptr; }
    // False only when not prepared.
    bool derive(Episode& record) const;

private:
    const RuleEvaluator* evaluator = nullptr;
    const TriggerGroupList* defaultTrigger = nullptr;
};

}  // namespace velmar
