#pragma once

#include "methods/PreparedMethod.h"
#include "methods/critical_care/ActivityCodeIndex.h"
#include "rules/RuleEvaluator.h"
#include "validation/EpisodeValidator.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace velmar {

// What the "PCC" method groups with, built by one preparation: the activity
// hierarchy, the activity and refinement tables, the rule evaluator and the
// day validator.
struct PCCPrepared {
    // Null when a table the method needs is missing; each miss is reported
    // through the lookup.
    static std::unique_ptr<const PCCPrepared> build(const RequirementLookup& data);

    PCCPrepared(const PCCPrepared&) = delete;
    PCCPrepared& operator=(const PCCPrepared&) = delete;

    bool group(Spell& spell) const;

    MethodFields fields;
    std::unique_ptr<EpisodeValidator> validator;
    RuleEvaluator evaluator;
    const CodeList* hierarchy = nullptr;
    const TriggerTable* activityTable = nullptr;
    // The hierarchy and the activity table, read ahead for two-digit codes.
    std::optional<ActivityCodeIndex> activityCodes;
    const TriggerTable* refinementTable = nullptr;

private:
    PCCPrepared() = default;

    // Lengths of the current runs of "XB06Z" days dominated by "52" and "53".
    struct RunCounters {
        std::int32_t run52 = 0;
        std::int32_t run53 = 0;
    };

    // Each step below is instantiated twice: `traced` reports to the day's
    // tracer, the plain one has no trace code at all.
    template <bool traced>
    bool groupAs(Spell& spell) const;
    template <bool traced>
    bool validateDay(Episode& day) const;
    // `activity` is the day's "CCAC" list.
    template <bool traced>
    void selectDayHrg(Episode& day, ItemList& activity, RunCounters& runs) const;
    // Finds the dominant code and groups the day by it; false when no code
    // ranks above 0.
    template <bool traced>
    bool groupByDominantCode(Episode& day, const ItemList& activity) const;
    // Counts the day into `run` when it continues it (grouped "XB06Z" with
    // `code` dominant) and ends the run otherwise; past the long-run length
    // the day's `code` entries become `recode` and the day is grouped again
    // (then true).
    template <bool traced>
    bool followRun(Episode& day, ItemList& activity, bool continuesRun, std::string_view code, std::string_view recode,
                   std::int32_t& run) const;
};

// The "PCC" grouping method: a spell of paediatric critical-care days, one
// episode per day, each grouped by its dominant activity code ("CCAC", ranked
// by "PCCHier") through "PCC1" / "CCAC" and refined through "PCC2" / "HRG6".
// Across the days of one spell it limits activity code "13" to seven days and
// recodes "52" / "53" after 90 consecutive "XB06Z" days. Those counters live
// in one call of `group`; grouping never changes the method object.
class PCCProcessor : public PreparedMethod<PCCPrepared> {
public:
    // The "Group" that requests give for this method.
    static constexpr const char* methodName = "PCC";
    const char* name() const override { return methodName; }
    const char* description() const override { return "Paediatric Critical Care (PCC)"; }
    bool group(Spell& spell) const override;
    std::int32_t maxEpisodes() const override { return 99; }
    bool hideSpellOutput() const override { return true; }
};

}  // namespace velmar
