#pragma once

#include "methods/other/CombinationPairSearch.h"
#include "methods/PreparedMethod.h"
#include "rules/RuleEvaluator.h"
#include "validation/EpisodeValidator.h"

#include <memory>
#include <string>

namespace velmar {

// Replaces an attendance's HRG by the one its patient group points to
// ("EM" / "AEPatGroup" triggers), through the method's rule evaluator.
class PatientGroupOverride {
public:
    PatientGroupOverride(const RuleEvaluator& evaluator, const TriggerTable& table)
        : evaluator(evaluator), table(table) {}
    // The HRG of the record's patient group, unless the group is not in the
    // table, its triggers match nothing, or the match is the error HRG "UZ01Z";
    // then the HRG stays. Reads "AEPatGroup" with creation.
    void apply(Episode& record, std::string& hrg) const;

private:
    // `traced` selects the instantiation that reports to the record's tracer.
    template <bool traced>
    void applyAs(Episode& record, std::string& hrg) const;

    const RuleEvaluator& evaluator;
    const TriggerTable& table;
};

// What the "EM" method groups with, built by one preparation: the pair
// search over the combination table, the patient-group override, the rule
// evaluator they share and the attendance validator.
struct EMPrepared {
    // Null when a table the method needs is missing; each miss is reported
    // through the lookup.
    static std::unique_ptr<const EMPrepared> build(const RequirementLookup& data);

    EMPrepared(const EMPrepared&) = delete;
    EMPrepared& operator=(const EMPrepared&) = delete;

    bool group(Spell& spell) const;

    MethodFields fields;
    RuleEvaluator ruleEvaluator;
    std::unique_ptr<const CombinationPairSearch> pairSearch;
    std::unique_ptr<const PatientGroupOverride> patientGroupOverride;
    std::unique_ptr<EpisodeValidator> validator;

private:
    EMPrepared() = default;
};

// The "EM" grouping method: one HRG per emergency attendance from the
// smallest HRG over its investigation and treatment pairs ("EM" /
// "Combination" triggers), optionally replaced by the patient group's HRG.
// The spell records the pair that gave the HRG as "PINV" and "PTRE".
// A method without a complete preparation refuses to group.
class EMProcessor : public PreparedMethod<EMPrepared> {
public:
    // The "Group" that requests give for this method.
    static constexpr const char* methodName = "EM";
    const char* name() const override { return methodName; }
    const char* description() const override { return "Emergency Medicine (EM)"; }
    bool group(Spell& spell) const override;
    std::int32_t maxEpisodes() const override { return 1; }
    bool hideSpellOutput() const override { return true; }
};

}  // namespace velmar
