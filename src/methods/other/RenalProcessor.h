#pragma once

#include "methods/PreparedMethod.h"
#include "rules/RuleEvaluator.h"
#include "validation/EpisodeValidator.h"

#include <memory>

namespace velmar {

// What the "NRD" method groups with, built by one preparation: the modality
// table, the rule evaluator and the validator of the renal items.
struct RenalPrepared {
    // Null when a table the method needs is missing; each miss is reported
    // through the lookup.
    static std::unique_ptr<const RenalPrepared> build(const RequirementLookup& data);

    RenalPrepared(const RenalPrepared&) = delete;
    RenalPrepared& operator=(const RenalPrepared&) = delete;

    // Validation, the virus-status list and the modality lookup of one record.
    bool groupEpisode(Episode& episode) const {
        if (episode.tracer == nullptr) [[likely]]
            return groupEpisodeAs<false>(episode);
        return groupEpisodeAs<true>(episode);
    }
    // `traced` selects the instantiation that reports to the episode's tracer.
    template <bool traced>
    bool groupEpisodeAs(Episode& episode) const;

    MethodFields fields;
    std::unique_ptr<EpisodeValidator> validator;
    RuleEvaluator ruleEvaluator;
    const TriggerTable* modalityTable = nullptr;

private:
    RenalPrepared() = default;
};

// The "NRD" grouping method: one HRG per renal dialysis record from its
// modality ("Renal" / "RenalMod" triggers), after validating the site, access
// and blood-borne-virus items. A trigger whose second result is "UZ14" marks
// the modality as a renal error. A method without a complete preparation
// refuses to group, reporting that it has not been initialised.
class RenalProcessor : public PreparedMethod<RenalPrepared> {
public:
    // The "Group" that requests give for this method.
    static constexpr const char* methodName = "NRD";
    const char* name() const override { return methodName; }
    const char* description() const override { return "National Renal Dataset (NRD)"; }
    bool group(Spell& spell) const override;
    std::int32_t maxEpisodes() const override { return 1; }
    bool hideSpellOutput() const override { return true; }
};

}  // namespace velmar
