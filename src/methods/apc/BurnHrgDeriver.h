#pragma once

#include "model/Episode.h"
#include "refdata/ReferenceData.h"
#include "refdata/RequirementLookup.h"
#include "rules/RuleEvaluator.h"

namespace velmar {

// Proposes the burns candidate HRG: the default trigger "0" of "Core7" /
// "Default" applies to every record and its rules decide. A regular result is
// refined through "Core3" / "HRG6" by the entry's second result; an error
// result ("U...") is kept as it is and, with second result "UZ15", reported as
// the burns primary diagnosis error.
class BurnHrgDeriver {
public:
    // Keeps the trigger list of code "0" in "Core7" / "Default" and the table
    // "Core3" / "HRG6"; false if any is missing.
    bool prepare(const RuleEvaluator& ruleEvaluator, const RequirementLookup& data);
    bool isPrepared() const { return evaluator != nullptr; }
    // True when a burns HRG was written.
    bool derive(Episode& record) const;

private:
    const RuleEvaluator* evaluator = nullptr;
    const TriggerGroupList* defaultTrigger = nullptr;
    const TriggerTable* refinementTable = nullptr;
};

}  // namespace velmar
