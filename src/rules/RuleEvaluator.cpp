#include "rules/RuleEvaluator.h"

#include "model/FieldKindRegistry.h"
#include "model/ItemNames.h"
#include "model/Text.h"

#include <boost/container/small_vector.hpp>
#include <boost/unordered_set.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velmar {
namespace {

constexpr ItemName dgvpItem = item::DGVP;
constexpr ItemName gateFieldItem = item::GateTriggerField;
constexpr ItemName gatePositionItem = item::GateTriggerPos;
constexpr std::string_view procedurePrefix = "Procedure";
constexpr std::string_view oldListSuffix = "Old";

// The 0-based index span [begin, end) of the 1-based positions a condition
// examines: from `fromPosition` up to `toPosition`, clipped to the list. The
// positions come from the reference data, so they are clipped, never trusted.
struct IndexSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

[[gnu::always_inline]] inline IndexSpan inRangeSpan(const ItemList& values, const RuleCondition& condition) {
    const std::int64_t first = std::max<std::int64_t>(condition.fromPosition, 1);
    const std::int64_t last = std::min<std::int64_t>(condition.toPosition, static_cast<std::int64_t>(values.size()));
    if (last < first) return {};
    return {static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last)};
}

// A set that stays a short vector while it is small (the usual case for the
// scans below) and moves to a hash set only when a long list fills it.
template <class Value>
class SmallSet {
public:
    bool contains(const Value& value) const {
        if (spilled) return many.find(value) != many.end();
        return std::find(few.begin(), few.end(), value) != few.end();
    }
    void insert(const Value& value) {
        if (contains(value)) return;
        if (!spilled && few.size() < spillSize) {
            few.push_back(value);
            return;
        }
        if (!spilled) {
            many.insert(few.begin(), few.end());
            few.clear();
            spilled = true;
        }
        many.insert(value);
    }
    std::size_t size() const { return spilled ? many.size() : few.size(); }
    void clear() {
        few.clear();
        many.clear();
        spilled = false;
    }

private:
    static constexpr std::size_t spillSize = 32;
    boost::container::small_vector<Value, spillSize> few;
    boost::unordered_set<Value> many;
    bool spilled = false;
};

// The kind of the condition's data item, as resolved at load when it was.
[[gnu::always_inline]] inline std::int32_t itemKind(const RuleCondition& condition) {
    if (condition.dataItemKind != RuleCondition::unresolvedKind) return condition.dataItemKind;
    return kindOf(condition.dataItem);
}

// The condition's single item, list and "Old" companion list on the record:
// by number when the loader resolved the name, otherwise by name.
[[gnu::always_inline]] inline const std::string* conditionItem(const Episode& record, const RuleCondition& condition) {
    if (condition.dataItemId != RuleCondition::unresolvedItem) return record.findItem(condition.dataItemId);
    return record.findItem(condition.dataItem);
}

[[gnu::always_inline]] inline const ItemList* conditionList(const Episode& record, const RuleCondition& condition) {
    if (condition.dataItemId != RuleCondition::unresolvedItem) return record.findListItem(condition.dataItemId);
    return record.findListItem(condition.dataItem);
}

const ItemList* conditionOldList(const Episode& record, const RuleCondition& condition) {
    if (condition.oldDataItemId != RuleCondition::unresolvedItem) return record.findListItem(condition.oldDataItemId);
    std::string oldName = condition.dataItem;
    oldName += oldListSuffix;
    return record.findListItem(oldName);
}

bool reachesThreshold(std::size_t count, std::int16_t threshold) {
    return static_cast<std::int64_t>(count) >= static_cast<std::int64_t>(threshold);
}

// Some in-range element is in the condition's list.
[[gnu::always_inline]] inline bool anyInRangeInList(const ItemList& values, const RuleCondition& condition) {
    const IndexSpan span = inRangeSpan(values, condition);
    for (std::size_t index = span.begin; index < span.end; ++index) {
        if (condition.list->contains(values[index])) return true;
    }
    return false;
}

// As above, but the first listed element equal to the dominant procedure is
// passed over once: the dominant procedure alone does not make the condition
// hold, a second occurrence of it does.
bool anyInRangeInListBesidesDgvp(const ItemList& values, const RuleCondition& condition, const std::string& dgvp) {
    const IndexSpan span = inRangeSpan(values, condition);
    bool passedOver = false;
    for (std::size_t index = span.begin; index < span.end; ++index) {
        const std::string& element = values[index];
        if (!condition.list->contains(element)) continue;
        if (!passedOver && element == dgvp) {
            passedOver = true;
            continue;
        }
        return true;
    }
    return false;
}

[[gnu::always_inline]] inline bool disregardsDgvp(const RuleCondition& condition, bool procedureAware) {
    return procedureAware && text::startsWith(condition.dataItem, procedurePrefix);
}

// The in-list test of one value list, with the dominant-procedure pass-over
// when it applies. The DGVP item is read (and so created) only here, when a
// list is actually scanned that way.
[[gnu::always_inline]] inline bool listHoldsListedCode(Episode& record, const ItemList& values, const RuleCondition& condition, bool disregardDgvp) {
    if (!disregardDgvp) return anyInRangeInList(values, condition);
    return anyInRangeInListBesidesDgvp(values, condition, record.setItem(dgvpItem));
}

[[gnu::always_inline]] inline bool dataItemInList(Episode& record, const RuleCondition& condition, bool procedureAware) {
    switch (itemKind(condition)) {
        case kindSingle: {
            const std::string* value = conditionItem(record, condition);
            return value != nullptr && condition.list->contains(*value);
        }
        case kindList: {
            const ItemList* values = conditionList(record, condition);
            if (values == nullptr) return false;
            return listHoldsListedCode(record, *values, condition, disregardsDgvp(condition, procedureAware));
        }
        default:
            return false;
    }
}

// A listed code in the item, or failing that in its "Old" companion list
// (the codes before consumption), each list tested on its own.
bool allDataItemInList(Episode& record, const RuleCondition& condition, bool procedureAware) {
    if (itemKind(condition) != kindList) return dataItemInList(record, condition, procedureAware);
    const ItemList* values = conditionList(record, condition);
    if (values == nullptr) return false;
    const bool disregardDgvp = disregardsDgvp(condition, procedureAware);
    if (listHoldsListedCode(record, *values, condition, disregardDgvp)) return true;
    const ItemList* oldValues = conditionOldList(record, condition);
    if (oldValues == nullptr) return false;
    return listHoldsListedCode(record, *oldValues, condition, disregardDgvp);
}

// The sum of the list values of the in-range listed elements, every
// occurrence counted or each distinct element once.
[[gnu::always_inline]] inline bool sumListValues(const Episode& record, const RuleCondition& condition, bool distinct) {
    const ItemList* values = conditionList(record, condition);
    if (values == nullptr) return false;
    const IndexSpan span = inRangeSpan(*values, condition);
    std::int64_t sum = 0;
    if (!distinct) {
        for (std::size_t index = span.begin; index < span.end; ++index) {
            if (const std::int32_t* value = condition.list->find((*values)[index])) sum += *value;
        }
        return sum >= static_cast<std::int64_t>(condition.threshold);
    }
    // The set of elements counted is made only for the distinct sum.
    SmallSet<std::string_view> counted;
    for (std::size_t index = span.begin; index < span.end; ++index) {
        const std::string& element = (*values)[index];
        const std::int32_t* value = condition.list->find(element);
        if (value == nullptr || counted.contains(element)) continue;
        counted.insert(element);
        sum += *value;
    }
    return sum >= static_cast<std::int64_t>(condition.threshold);
}

// The list a gate-relative condition reads, when the gate field names it and
// the gate position is a number; the gate items are read with creation.
const ItemList* gateList(Episode& record, const RuleCondition& condition, std::int64_t& gatePosition) {
    if (itemKind(condition) != kindList) return nullptr;
    const ItemList* values = conditionList(record, condition);
    if (values == nullptr) return nullptr;
    if (record.setItem(gateFieldItem) != condition.dataItem) return nullptr;
    // A position that is not a number in the signed 32-bit range names no
    // element, so the condition does not hold.
    const std::optional<std::int32_t> position = text::parseLeadingInt32(record.setItem(gatePositionItem));
    if (!position) return nullptr;
    gatePosition = *position;
    return values;
}

// One of the qualifiers directly after the gate code (empty, consumed
// elements passed over) is in the list.
bool qualifierFollowsGate(const RuleEvaluator& evaluator, Episode& record, const RuleCondition& condition) {
    std::int64_t gatePosition = 0;
    const ItemList* values = gateList(record, condition, gatePosition);
    if (values == nullptr) return false;
    const std::int64_t size = static_cast<std::int64_t>(values->size());
    for (std::int64_t index = std::max<std::int64_t>(gatePosition + 1, 0); index < size; ++index) {
        const std::string& element = (*values)[static_cast<std::size_t>(index)];
        if (!element.empty() && !evaluator.isQualifier(element)) return false;
        if (condition.list->contains(element)) return true;
    }
    return false;
}

// The element right after the gate code is in the list.
bool codeAfterGate(Episode& record, const RuleCondition& condition) {
    std::int64_t gatePosition = 0;
    const ItemList* values = gateList(record, condition, gatePosition);
    if (values == nullptr) return false;
    const std::int64_t index = gatePosition + 1;
    if (index < 0 || index >= static_cast<std::int64_t>(values->size())) return false;
    return condition.list->contains((*values)[static_cast<std::size_t>(index)]);
}

// A run of a code of value 1 followed by qualifiers whose values are new to
// the run, holding once the run has collected `threshold` distinct values.
bool nestedSequence(const RuleEvaluator& evaluator, Episode& record, const ItemList& values,
                    const RuleCondition& condition, bool procedureAware) {
    // With procedure awareness the dominant procedure is read (created when
    // absent) and the first element equal to it that could start a run is
    // disregarded; a run broken by another code keeps what it collected.
    const std::string* dgvp = procedureAware ? &record.setItem(dgvpItem) : nullptr;
    bool dgvpDisregarded = false;
    const std::int32_t threshold = condition.threshold;
    SmallSet<std::int32_t> collected;
    bool open = false;

    const IndexSpan span = inRangeSpan(values, condition);
    for (std::size_t index = span.begin; index < span.end; ++index) {
        const std::string& element = values[index];
        const std::int32_t* value = condition.list->find(element);
        bool mayStartRun = !open;
        if (open) {
            if (!element.empty() && !evaluator.isQualifier(element)) {
                if (dgvp == nullptr) collected.clear();
                open = false;
                mayStartRun = true;
            } else if (value != nullptr && *value <= threshold) {
                if (collected.contains(*value)) {
                    collected.clear();
                    open = false;
                    mayStartRun = true;
                } else {
                    collected.insert(*value);
                }
            }
        }
        if (mayStartRun) {
            if (dgvp != nullptr && !dgvpDisregarded && element == *dgvp) {
                dgvpDisregarded = true;
                continue;
            }
            if (value != nullptr && *value == 1) {
                collected.insert(1);
                open = true;
            }
        }
        if (reachesThreshold(collected.size(), condition.threshold)) return true;
    }
    return false;
}

// Whether one condition holds on the record. Inlined into the rule loop,
// which runs it for every condition of every gate and entry tried.
[[gnu::always_inline]] inline bool conditionHolds(const RuleEvaluator& evaluator, Episode& record,
                                                  const RuleCondition& condition, bool procedureAware) {
    if (condition.function == RuleFunction::True) return true;
    if (condition.list == nullptr) return false;
    switch (condition.function) {
        case RuleFunction::DataItemInList:
            return dataItemInList(record, condition, procedureAware);
        case RuleFunction::NestedDataItemInList: {
            const ItemList* values = conditionList(record, condition);
            return values != nullptr && nestedSequence(evaluator, record, *values, condition, procedureAware);
        }
        case RuleFunction::SumListValues:
            return sumListValues(record, condition, false);
        case RuleFunction::SumDistinctValues:
            return sumListValues(record, condition, true);
        case RuleFunction::RelDataItemInList:
            return qualifierFollowsGate(evaluator, record, condition);
        case RuleFunction::AllDataItemInList:
            return allDataItemInList(record, condition, procedureAware);
        case RuleFunction::NextDataItemInList:
            return codeAfterGate(record, condition);
        default:
            // "DGVPInList" and "NestedDGVPInList" have no evaluation; rule data
            // using them is refused when it is loaded, so they never hold here.
            return false;
    }
}

}  // namespace

bool RuleEvaluator::prepare(const RequirementLookup& data) {
    contextLists.clear();
    const CodeList* approach = data.list("Approach");
    const CodeList* site = data.list("Site");
    if (approach == nullptr || site == nullptr) return false;
    contextLists = {approach, site};
    return true;
}

bool RuleEvaluator::isQualifier(std::string_view code) const {
    for (const CodeList* list : contextLists) {
        if (list->contains(code)) return true;
    }
    return false;
}

TriggerMatch RuleEvaluator::findTrigger(Episode& record, const TriggerGroupList& groups, bool procedureAware) const {
    if (record.tracer == nullptr) [[likely]]
        return searchGroups<false>(record, groups, procedureAware);
    GroupingTracer& tracer = *record.tracer;
    tracer.triggerSearchStarted(record, groups, procedureAware);
    const TriggerMatch match = searchGroups<true>(record, groups, procedureAware);
    tracer.triggerSearchFinished(record, match.group, match.entry);
    return match;
}

bool RuleEvaluator::evaluateRule(Episode& record, const Rule* rule, bool procedureAware) const {
    if (record.tracer == nullptr) [[likely]]
        return evaluateRuleAs<false>(record, rule, procedureAware, GroupingTracer::RuleRole::standalone, nullptr);
    return evaluateRuleAs<true>(record, rule, procedureAware, GroupingTracer::RuleRole::standalone, nullptr);
}

template <bool traced>
TriggerMatch RuleEvaluator::searchGroups(Episode& record, const TriggerGroupList& groups, bool procedureAware) const {
    for (const TriggerGroup& group : groups) {
        if (!evaluateRuleAs<traced>(record, group.gateRule, procedureAware, GroupingTracer::RuleRole::gate, nullptr)) continue;
        for (const TriggerEntry& entry : group.entries) {
            if (evaluateRuleAs<traced>(record, entry.rule, procedureAware, GroupingTracer::RuleRole::entry, &entry))
                return {&group, &entry};
        }
    }
    return {};
}

template <bool traced>
bool RuleEvaluator::evaluateRuleAs(Episode& record, const Rule* rule, bool procedureAware,
                                   [[maybe_unused]] GroupingTracer::RuleRole role,
                                   [[maybe_unused]] const TriggerEntry* entry) const {
    if constexpr (traced) record.tracer->ruleStarted(record, rule, role, entry);
    bool held = rule != nullptr;
    if (held) {
        // Later conditions are not evaluated once one fails, so the items they
        // would create are not created.
        for (const RuleCondition& condition : rule->conditions) {
            const bool conditionHeld = conditionHolds(*this, record, condition, procedureAware);
            if constexpr (traced) record.tracer->conditionEvaluated(record, condition, procedureAware, conditionHeld);
            if (!conditionHeld) {
                held = false;
                break;
            }
        }
    }
    if constexpr (traced) record.tracer->ruleFinished(record, rule, held);
    return held;
}


}  // namespace velmar
