#pragma once

#include <cstdint>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

class Episode;
class Spell;
struct GroupingError;
struct Rule;
struct RuleCondition;
struct TriggerEntry;
struct TriggerGroup;
using TriggerGroupList = std::span<const TriggerGroup>;

// Receives, in grouping order, what the grouping code does with one request:
// the steps a method runs on each record, every trigger search with the rules
// and conditions it evaluated, the procedure codes blanked, the errors raised
// and the facts a step decided on. The grouping code reports to it through the
// `tracer` of the record it works on; a record without one (the normal case)
// reports nothing and costs nothing. A tracer only observes: it receives
// const records and must not change what is grouped.
class GroupingTracer {
public:
    // What a rule is evaluated as.
    enum class RuleRole : std::int32_t { gate, entry, standalone };

    virtual ~GroupingTracer() = default;

    // A request's spell, read and with the tracer attached to it and to every
    // episode, is about to be grouped by the method named. Grouping the same
    // request again starts again here.
    virtual void groupingStarted(const Spell& spell, std::string_view method) = 0;

    // A named step of a method starts or ends on a record; steps nest.
    virtual void stepStarted(const Episode& record, std::string_view name) = 0;
    virtual void stepFinished(const Episode& record) = 0;

    // A search of the trigger groups that one table holds for one code.
    virtual void triggerSearchStarted(const Episode& record, const TriggerGroupList& groups,
                                      bool procedureAware) = 0;
    // The search ended with this group and entry, or with none (both null).
    virtual void triggerSearchFinished(const Episode& record, const TriggerGroup* group,
                                       const TriggerEntry* entry) = 0;

    // A rule is evaluated, as a gate, as the rule of `entry` (null for other
    // roles) or on its own; each condition tested is reported with its
    // result, in order (a rule stops at the first condition that fails).
    virtual void ruleStarted(const Episode& record, const Rule* rule, RuleRole role, const TriggerEntry* entry) = 0;
    virtual void conditionEvaluated(const Episode& record, const RuleCondition& condition, bool procedureAware,
                                    bool held) = 0;
    virtual void ruleFinished(const Episode& record, const Rule* rule, bool held) = 0;

    // Procedure positions (0-based) were marked for blanking, by `rule` or,
    // when it is null, for the reason given; `codes` are the codes they held.
    virtual void codesBlanked(const Rule* rule, std::string_view reason, std::span<const std::size_t> positions,
                              std::span<const std::string> codes) = 0;

    // An error was added to the record.
    virtual void errorRaised(const Episode& record, const GroupingError& error) = 0;

    // Something a step decided, as a name and a value ("ProcHRG", "FZ12A").
    virtual void fact(const Episode& record, std::string_view name, std::string_view value) = 0;
};

}  // namespace velmar
