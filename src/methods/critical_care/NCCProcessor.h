#pragma once

#include "methods/PreparedMethod.h"
#include "methods/critical_care/ActivityCodeIndex.h"
#include "rules/RuleEvaluator.h"
#include "validation/EpisodeValidator.h"

#include <memory>
#include <optional>
#include <string_view>

namespace velmar {

// What the "NCC" method groups with, built by one preparation: the
// activity hierarchy and table, the rule evaluator and the day validator.
struct NCCPrepared {
    // Null when a table the method needs is missing; each miss is reported
    // through the lookup.
    static std::unique_ptr<const NCCPrepared> build(const RequirementLookup& data);

    NCCPrepared(const NCCPrepared&) = delete;
    NCCPrepared& operator=(const NCCPrepared&) = delete;

    bool group(Spell& spell) const;

    MethodFields fields;
    std::unique_ptr<EpisodeValidator> validator;
    RuleEvaluator evaluator;
    const CodeList* hierarchy = nullptr;
    const TriggerTable* activityTable = nullptr;
    // The hierarchy and the activity table, read ahead for two-digit codes.
    std::optional<ActivityCodeIndex> activityCodes;

private:
    NCCPrepared() = default;
    // Each step is instantiated twice: `traced` reports to the day's tracer,
    // the plain one has no trace code at all.
    template <bool traced>
    bool groupAs(Spell& spell) const;
    // Kept out of the day loop, where it would crowd the registers.
    template <bool traced>
    [[gnu::noinline]] void addDerivedActivityCodes(Episode& day) const;
    template <bool traced>
    void selectDayHrg(Episode& day) const;
};

// The "NCC" grouping method: a spell of neonatal critical-care days, one
// episode per day. Each day's weight is banded ("PerWtBand"), activity codes
// for prematurity ("09"), death ("01") and no activity ("99") are added, and
// the day gets the HRG of its dominant activity code ("NCCHier", then
// "NCC1" / "CCAC"). Days are independent; the spell succeeds unless the spell
// record itself carries errors.
class NCCProcessor : public PreparedMethod<NCCPrepared> {
public:
    // The "Group" that requests give for this method.
    static constexpr const char* methodName = "NCC";
    const char* name() const override { return methodName; }
    const char* description() const override { return "Neonatal Critical Care (NCC)"; }
    bool group(Spell& spell) const override;
    std::int32_t maxEpisodes() const override { return 99; }
    bool hideSpellOutput() const override { return true; }

    // The band of a weight text in kilograms: "0001_2000" up to 2 kg,
    // "2001_9999" above 2 and below 10 kg, and otherwise (no accepted shape of
    // at most three digits either side of one point, no digit, not above 0,
    // 10 or more) the text itself, returned as a view of `weight`.
    static std::string_view weightBand(std::string_view weight);
};

}  // namespace velmar
