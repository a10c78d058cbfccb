#pragma once

#include "model/Episode.h"
#include "refdata/ReferenceData.h"
#include "refdata/RequirementLookup.h"

#include <string_view>
#include <vector>

namespace velmar {

// A trigger lookup result: the group and the entry whose rules held.
struct TriggerMatch {
    const TriggerGroup* group = nullptr;
    const TriggerEntry* entry = nullptr;
    explicit operator bool() const { return entry != nullptr; }
};

// Evaluates reference-data rules over one record and performs the trigger
// lookup behind every table-driven decision. Keeps no state between calls
// beyond the two qualifier lists taken at preparation; evaluation may create
// empty items on the record exactly where the rule functions read with
// creation, and never after the first condition that fails. A record with a
// tracer has every search, rule and condition reported to it, by the same
// evaluation code that runs without one.
class RuleEvaluator {
public:
    // Takes the lists "Approach" and "Site"; false when either is absent.
    bool prepare(const RequirementLookup& data);
    bool isPrepared() const { return contextLists.size() == 2; }

    bool evaluateRule(Episode& record, const Rule* rule, bool procedureAware) const;
    // The first group whose gate holds and, in it, the first entry whose rule holds.
    TriggerMatch findTrigger(Episode& record, const TriggerGroupList& groups, bool procedureAware) const;

    // A code in the "Approach" or "Site" list.
    bool isQualifier(std::string_view code) const;

private:
    // `traced` selects the instantiation that reports to the record's tracer;
    // the other one is the plain evaluation.
    template <bool traced>
    TriggerMatch searchGroups(Episode& record, const TriggerGroupList& groups, bool procedureAware) const;
    template <bool traced>
    bool evaluateRuleAs(Episode& record, const Rule* rule, bool procedureAware, GroupingTracer::RuleRole role,
                        const TriggerEntry* entry) const;
    std::vector<const CodeList*> contextLists;
};

}  // namespace velmar
