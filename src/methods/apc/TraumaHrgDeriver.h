#pragma once

#include "model/Episode.h"
#include "refdata/ReferenceData.h"
#include "refdata/RequirementLookup.h"
#include "rules/RuleEvaluator.h"

namespace velmar {

// Proposes the trauma candidate HRG of a record: the primary diagnosis is
// looked up in "Core4" / "ICD"; when it names a trauma HRG, the procedure with
// the highest "MTPH" value (the earliest on equal values) may refine it
// through "Core4" / "OPCS". Writes "TraumaHRG", "DomTraumaProcedure" and the
// gate items; never adds errors.
class TraumaHrgDeriver {
public:
    // Keeps "Core4" / "ICD", "Core4" / "OPCS" and the list "MTPH"; false if any is missing.
    bool prepare(const RuleEvaluator& ruleEvaluator, const RequirementLookup& data);
    bool isPrepared() const { return evaluator != nullptr; }
    // False when not prepared or no trauma HRG was found.
    bool derive(Episode& record) const;

private:
    const RuleEvaluator* evaluator = nullptr;
    const TriggerTable* diagnosisTable = nullptr;
    const TriggerTable* procedureTable = nullptr;
    const CodeList* traumaProcedureHierarchy = nullptr;
};

}  // namespace velmar
