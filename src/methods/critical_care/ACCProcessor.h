#pragma once

#include "methods/PreparedMethod.h"
#include "rules/RuleEvaluator.h"
#include "validation/EpisodeValidator.h"

#include <memory>

namespace velmar {

// What the "ACC" method groups with, built by one preparation: the unit
// function table, the rule evaluator and the validator of the period's items.
struct ACCPrepared {
    // Null when a table the method needs is missing; each miss is reported
    // through the lookup.
    static std::unique_ptr<const ACCPrepared> build(const RequirementLookup& data);

    ACCPrepared(const ACCPrepared&) = delete;
    ACCPrepared& operator=(const ACCPrepared&) = delete;

    bool group(Spell& spell) const;

    MethodFields fields;
    std::unique_ptr<EpisodeValidator> validator;
    RuleEvaluator evaluator;
    const TriggerTable* unitFunctionTable = nullptr;

private:
    ACCPrepared() = default;
    void deriveUnitFunctionHrg(Episode& episode) const;
    static void derivePeriodLengthAndFlag(Episode& episode);
};

// The "ACC" grouping method: one adult critical-care period per episode gets
// the HRG of its unit function ("ACC1" / "ACC_CCUF"), the period length in
// days ("Calc_CC_Days") and "Flag" "F" when the dates or the day counts do not
// fit together. A method without a complete preparation refuses to group.
class ACCProcessor : public PreparedMethod<ACCPrepared> {
public:
    // The "Group" that requests give for this method.
    static constexpr const char* methodName = "ACC";
    const char* name() const override { return methodName; }
    const char* description() const override { return "Adult Critical Care (ACC)"; }
    bool group(Spell& spell) const override;
    std::int32_t maxEpisodes() const override { return 1; }
    bool hideSpellOutput() const override { return true; }
};

}  // namespace velmar
