#pragma once

#include "methods/other/CombinationPairSearch.h"
#include "methods/ModeProcessorBase.h"
#include "rules/RuleEvaluator.h"
#include "validation/EpisodeValidator.h"

#include <memory>
#include <string>

namespace velmar {

// Replaces an attendance's HRG by the one its patient group points to
// ("EM" / "AEPatGroup" triggers). Holds references to the method's rule
// evaluator and to the table; does nothing unless both are set.
class PatientGroupOverride {
public:
    bool prepare(const RuleEvaluator& ruleEvaluator, const ReferenceData& data);
    void reset();
    bool isPrepared() const { return evaluator != nullptr && table != nullptr; }
    // The HRG of the record's patient group, unless the group is not in the
    // table, its triggers match nothing, or the match is the error HRG "UZ01Z";
    // then the HRG stays. Reads "AEPatGroup" with creation.
    void apply(Episode& record, std::string& hrg) const;

private:
    const RuleEvaluator* evaluator = nullptr;
    const TriggerTable* table = nullptr;
};

// The "EM" grouping method: one HRG per emergency attendance from the
// smallest HRG over its investigation and treatment pairs ("EM" /
// "Combination" triggers), optionally replaced by the patient group's HRG.
// The spell records the pair that gave the HRG as "PINV" and "PTRE".
// A method whose preparation did not succeed refuses to group.
class EMProcessor : public ModeProcessorBase {
public:
    const char* name() const override { return "EM"; }
    const char* description() const override { return "Emergency Medicine (EM)"; }
    bool prepare(ReferenceData& data) override;
    bool group(Spell& spell) const override;
    std::int32_t maxEpisodes() const override { return 1; }
    bool hideSpellOutput() const override { return true; }

private:
    void reset();

    std::unique_ptr<const CombinationPairSearch> pairSearch;
    std::unique_ptr<EpisodeValidator> validator;
    RuleEvaluator ruleEvaluator;
    PatientGroupOverride patientGroupOverride;
    bool prepared = false;
};

}  // namespace velmar
