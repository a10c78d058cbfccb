#pragma once

#include "model/Episode.h"
#include "refdata/ReferenceData.h"
#include "refdata/RequirementLookup.h"
#include "rules/RuleEvaluator.h"

namespace velmar {

// Derives the HRG the primary diagnosis points to ("Core1" / "ICD"), writing
// "DiagHRG" (only if absent), "HRG_ERROR" and the UZ01-UZ04/UZ15 errors.
class DiagnosisHrgDeriver {
public:
    bool prepare(const RuleEvaluator& evaluator, const RequirementLookup& data);
    bool isPrepared() const { return table != nullptr && evaluator != nullptr; }
    // False when unprepared or the record has no diagnosis.
    bool derive(Episode& record) const;

private:
    const RuleEvaluator* evaluator = nullptr;
    const TriggerTable* table = nullptr;
};

}  // namespace velmar
