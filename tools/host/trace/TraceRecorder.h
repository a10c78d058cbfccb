#pragma once

#include "host/trace/TraceNames.h"
#include "host/trace/TraceTree.h"
#include "plugin/InProcessCore.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmar::host {

// Records what the grouping code reports about one request as a tree of
// events (steps containing searches containing rules containing
// conditions). It only reads the records it is shown; names come from
// `names`, which must describe the reference data that groups. When the
// grouping finishes, each record's step ends with an "outcome" event: the
// HRG the record ends with, with the step, rule and inputs of the last
// decision reported for it. One recorder serves one request at a time. Given
// a budget, it stops recording once the events would take more than that
// many bytes as JSON (counted from below: a trace that fits is never cut), so
// that a huge spell's trace cannot take the memory of a machine.
class TraceRecorder final : public GroupingTracer {
public:
    explicit TraceRecorder(const TraceNames& names, std::size_t budget = SIZE_MAX) : names(names), budget(budget) {}

    // The trace of the last grouping (empty if nothing was grouped).
    const Trace& trace() const { return recorded; }
    // True when the trace went over the budget and was not recorded whole.
    bool overBudget() const { return over; }

    void groupingStarted(const Spell& spell, std::string_view method) override;
    void stepStarted(const Episode& record, std::string_view name) override;
    void stepFinished(const Episode& record) override;
    void triggerSearchStarted(const Episode& record, const TriggerGroupList& groups, bool procedureAware) override;
    void triggerSearchFinished(const Episode& record, const TriggerGroup* group, const TriggerEntry* entry) override;
    void ruleStarted(const Episode& record, const Rule* rule, RuleRole role, const TriggerEntry* entry) override;
    void conditionEvaluated(const Episode& record, const RuleCondition& condition, bool procedureAware,
                            bool held) override;
    void ruleFinished(const Episode& record, const Rule* rule, bool held) override;
    void codesBlanked(const Rule* rule, std::string_view reason, std::span<const std::size_t> positions,
                      std::span<const std::string> codes) override;
    void errorRaised(const Episode& record, const GroupingError& error) override;
    void fact(const Episode& record, std::string_view name, std::string_view value) override;
    void derived(const Episode& record, const TracedChange& change) override;
    void decided(const Episode& record, const TracedChange& change) override;
    void groupingFinished(const Spell& spell) override;

private:
    // An open event and the record it is about.
    struct Open {
        TraceNode* node;
        const Episode* record;
        std::string kind;
    };
    // Where a trigger search found an entry: its table, classification and code.
    struct EntrySource {
        std::string table;
        std::string classification;
        std::string code;
    };

    TraceNode& add(std::string kind);
    TraceNode& open(const Episode* record, std::string kind);
    void close(std::string_view kind);
    // "spell", "episode 2" and the like, with the record's "Id".
    void describeRecord(TraceNode& node, const Episode& record) const;
    // The fields that `derived` and `decided` events share.
    void describeChange(TraceNode& node, const Episode& record, const TracedChange& change) const;
    void describeEntry(TraceNode& node, const TriggerEntry* entry) const;
    std::vector<ItemValue> valuesOf(const Episode& record, std::span<const TracedItem> items) const;
    // The node at `path` (child indexes from the top), which nodes never move off.
    TraceNode& nodeAt(const std::vector<std::size_t>& path);

    const TraceNames& names;
    const std::size_t budget;
    std::size_t estimated = 0;         // bytes of JSON the events added so far take at least
    TraceNode* lastAdded = nullptr;    // counted when the next one comes, its fields set
    bool over = false;
    TraceNode discarded;               // where events past the budget go
    Trace recorded;
    std::vector<Open> openEvents;
    std::unordered_map<const Episode*, std::string> recordLabels;
    // Each record's first step of its own, by its path from the top.
    std::unordered_map<const Episode*, std::vector<std::size_t>> recordSteps;
    std::vector<const Episode*> recordOrder;
    std::unordered_map<const TriggerEntry*, EntrySource> entrySources;
    // The last decision reported for each record and item.
    std::map<std::pair<const Episode*, std::string>, TraceNode> decisions;
    // The last HRG decision made within each record's own step, by the
    // record of the step and the record decided.
    std::map<std::pair<const Episode*, const Episode*>, TraceNode> stepDecisions;
};

}  // namespace velmar::host
