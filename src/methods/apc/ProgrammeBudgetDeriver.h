#pragma once

#include "model/Episode.h"
#include "refdata/ReferenceData.h"
#include "refdata/RequirementLookup.h"
#include "rules/RuleEvaluator.h"

namespace velmar {

// Derives the programme budgeting category "PBC" from "PBC1" / "ICD". The
// episode variant looks up the record's primary diagnosis, the spell variant
// the spell's "PDiag". "PBC" is only ever set when the record has none, to
// "PBC" followed by the found result, or to the unknown category "PBC02U1".
class ProgrammeBudgetDeriver {
public:
    enum class Source { primaryDiagnosis, spellPrimaryDiagnosis };

    explicit ProgrammeBudgetDeriver(Source source = Source::primaryDiagnosis) : source(source) {}

    // Keeps "PBC1" / "ICD"; false if missing.
    bool prepare(const RuleEvaluator& ruleEvaluator, const RequirementLookup& data);
    bool isPrepared() const { return evaluator != nullptr; }
    // Episode variant: false when no lookup could be made (no diagnosis, or
    // not prepared); the spell variant always returns true.
    bool derive(Episode& record) const;

private:
    // "PBC" + the result of looking `code` up, or "PBC02U1" when nothing is found.
    void setCategory(Episode& record, const std::string& code) const;

    Source source;
    const RuleEvaluator* evaluator = nullptr;
    const TriggerTable* table = nullptr;
};

}  // namespace velmar
