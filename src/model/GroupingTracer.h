#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// A value's place in a list item as traces name it: counted from 1, as rules
// count positions, with the 0-based "Index" that errors and responses give
// beside it ("Procedure 2 (Index 1)").
inline std::string tracedPosition(std::string_view item, std::size_t index) {
    return std::string(item) + " " + std::to_string(index + 1) + " (Index " + std::to_string(index) + ")";
}

// A value of a record that a report names: an item and, for a list item, the
// 0-based position of one value in it (wholeItem: the item as a whole).
struct TracedItem {
    static constexpr std::size_t wholeItem = static_cast<std::size_t>(-1);
    std::string_view item{};
    std::size_t position = wholeItem;
};

// What a step set on a record, as `derived` and `decided` report it. The
// tracer reads the values (the item's and those of `inputs`) from the record
// as they stand when the report is made, so a report follows the change.
struct TracedChange {
    std::string_view item{};                       // the item set
    std::size_t position = TracedItem::wholeItem;  // for a list item: the value set or added
    std::optional<std::string_view> before{};      // the value it replaced; none when there was none
    const TriggerEntry* entry = nullptr;           // the trigger entry whose result it took
    std::string_view from{};                       // the item whose value it took (a candidate HRG)
    std::string_view how{};                        // why, in a few words
    std::span<const TracedItem> inputs{};          // the values that decided it
};

// Receives, in grouping order, what the grouping code does with one request:
// the steps a method runs on each record, every trigger search with the rules
// and conditions it evaluated, the procedure codes blanked, the errors raised,
// the facts a step found, the values it derived and the HRGs it decided, with
// the inputs that decided them. The grouping code reports to it through the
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
    // The method has grouped the spell: its records hold what the response
    // will show.
    virtual void groupingFinished(const Spell& spell) = 0;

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

    // Something a step found or decided, as a name and a value ("dominant
    // procedure", "K634 ...").
    virtual void fact(const Episode& record, std::string_view name, std::string_view value) = 0;

    // A value was derived from the request or recoded: an activity code
    // added, a discharge method read as another, a default for a missing
    // investigation, an invalid value replaced.
    virtual void derived(const Episode& record, const TracedChange& change) = 0;

    // An HRG, or a candidate HRG such as "ProcHRG", was decided (or, when the
    // item is left without a value, the step says why there is none).
    virtual void decided(const Episode& record, const TracedChange& change) = 0;
};

}  // namespace velmar
