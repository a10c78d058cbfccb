#pragma once

#include "model/Episode.h"
#include "refdata/ReferenceData.h"
#include "refdata/RequirementLookup.h"
#include "rules/RuleEvaluator.h"

namespace velmar {

// Picks the dominant procedure by "ProcHier" and derives the HRG it points to
// ("Core1" / "OPCS"), writing "DGVP", "ProcHRG" and the UZ05/UZ06 errors.
class ProcedureHrgDeriver {
public:
    bool prepare(const RuleEvaluator& evaluator, const RequirementLookup& data);
    bool isPrepared() const { return ready; }
    // True exactly when an HRG was found and "ProcHRG" written.
    bool derive(Episode& record) const;

private:
    bool ready = false;
    const RuleEvaluator* evaluator = nullptr;
    const CodeList* hierarchy = nullptr;
    const TriggerTable* table = nullptr;
};

}  // namespace velmar
