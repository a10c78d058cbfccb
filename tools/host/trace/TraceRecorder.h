#pragma once

#include "host/trace/TraceNames.h"
#include "host/trace/TraceTree.h"
#include "plugin/InProcessCore.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmar::host {

// Records what the grouping code reports about one request as a tree of
// events (steps containing searches containing rules containing
// conditions). It only reads the records it is shown; names come from
// `names`, which must describe the reference data that groups. One recorder
// serves one request at a time. Given a budget, it stops recording once the
// events would take more than that many bytes as JSON (counted from below:
// a trace that fits is never cut), so that a huge spell's trace cannot take
// the memory of a machine.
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

private:
    // An open event and the record it is about.
    struct Open {
        TraceNode* node;
        const Episode* record;
        std::string kind;
    };

    TraceNode& add(std::string kind);
    TraceNode& open(const Episode* record, std::string kind);
    void close(std::string_view kind);
    // "spell", "episode 2" and the like, with the record's "Id".
    void describeRecord(TraceNode& node, const Episode& record) const;

    const TraceNames& names;
    const std::size_t budget;
    std::size_t estimated = 0;         // bytes of JSON the events added so far take at least
    TraceNode* lastAdded = nullptr;    // counted when the next one comes, its fields set
    bool over = false;
    TraceNode discarded;               // where events past the budget go
    Trace recorded;
    std::vector<Open> openEvents;
    std::unordered_map<const Episode*, std::string> recordLabels;
};

}  // namespace velmar::host
