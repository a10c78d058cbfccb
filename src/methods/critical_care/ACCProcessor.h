#pragma once

#include "methods/ModeProcessorBase.h"
#include "rules/RuleEvaluator.h"
#include "validation/EpisodeValidator.h"

#include <memory>

namespace velmar {

// The "ACC" grouping method: one adult critical-care period per episode gets
// the HRG of its unit function ("ACC1" / "ACC_CCUF"), the period length in
// days ("Calc_CC_Days") and "Flag" "F" when the dates or the day counts do not
// fit together. Grouping only reads the prepared state; a method whose
// preparation did not complete refuses to group.
class ACCProcessor : public ModeProcessorBase {
public:
    const char* name() const override { return "ACC"; }
    const char* description() const override { return "Adult Critical Care (ACC)"; }
    bool prepare(ReferenceData& data) override;
    bool group(Spell& spell) const override;
    std::int32_t maxEpisodes() const override { return 1; }
    bool hideSpellOutput() const override { return true; }

private:
    void deriveUnitFunctionHrg(Episode& episode) const;
    static void derivePeriodLengthAndFlag(Episode& episode);

    std::unique_ptr<EpisodeValidator> validator;
    RuleEvaluator evaluator;
    const TriggerTable* unitFunctionTable = nullptr;
    bool prepared = false;
};

}  // namespace velmar
