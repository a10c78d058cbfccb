#pragma once

#include "methods/ModeProcessorBase.h"
#include "rules/RuleEvaluator.h"
#include "validation/EpisodeValidator.h"

#include <memory>

namespace velmar {

// The "NRD" grouping method: one HRG per renal dialysis record from its
// modality ("Renal" / "RenalMod" triggers), after validating the site, access
// and blood-borne-virus items. A trigger whose second result is "UZ14" marks
// the modality as a renal error. A method whose preparation did not succeed
// refuses to group, reporting that it has not been initialised.
class RenalProcessor : public ModeProcessorBase {
public:
    const char* name() const override { return "NRD"; }
    const char* description() const override { return "National Renal Dataset (NRD)"; }
    bool prepare(ReferenceData& data) override;
    bool group(Spell& spell) const override;
    std::int32_t maxEpisodes() const override { return 1; }
    bool hideSpellOutput() const override { return true; }

private:
    // Validation, the virus-status list and the modality lookup of one record.
    bool groupEpisode(Episode& episode) const;

    const ReferenceData* referenceData = nullptr;
    // Set last in prepare: set exactly when preparation succeeded.
    const TriggerTable* modalityTable = nullptr;
    std::unique_ptr<EpisodeValidator> validator;
    RuleEvaluator ruleEvaluator;
};

}  // namespace velmar
