#pragma once

#include "host/trace/Explainer.h"
#include "host/trace/TraceTree.h"

#include <optional>
#include <string>
#include <vector>

namespace velmar::host {

// One value of two responses side by side: the record ("spell", "episode 2")
// and item it belongs to, and its text in each response (none where that
// response does not have it). Lists are their values joined by ", ", errors
// "Field (Index n): Message (Value)".
struct ResponseRow {
    std::string record;
    std::string item;
    std::optional<std::string> before;
    std::optional<std::string> after;
    bool differs() const { return before != after; }
};

// Where two traces first part: the lines of the events around it (the
// record's step, the steps and the search it is in) and the event of each
// trace there (null where one trace has no event at that place).
struct TraceDivergence {
    std::vector<std::string> path;
    const TraceNode* before = nullptr;
    const TraceNode* after = nullptr;
};

// What a what-if shows: the two responses value by value, and the first
// event of the traces whose outcome differs (none when the traces take the
// same way with the same outcomes throughout). Refers into the explanations
// it was made from, which must outlive it.
struct ExplanationComparison {
    std::vector<ResponseRow> rows;
    std::optional<TraceDivergence> divergence;
};

// Compares the explanation of a request with that of a changed request.
// The traces are walked side by side, depth first: at each place the events
// must be the same event (the same step, search of the same code, rule,
// condition of the same item and list, the same item derived...) with the
// same outcome (a rule or condition held or not, the entry a search found,
// the value derived or decided, the error raised); the first place where
// they are not is the divergence. Inputs a condition read are not outcomes:
// a changed age that leaves a rule holding is no difference.
ExplanationComparison compareExplanations(const Explanation& before, const Explanation& after);

// The comparison as text: the responses in two columns (a "*" marks each
// row that differs), then the first difference of the traces with both
// sides' events; each line starting with `indent`.
std::string comparisonText(const ExplanationComparison& comparison, const std::string& indent = "");

// The comparison as JSON: {"Rows":[{"Record":..,"Item":..,"Before":..,"After":..,"Differs":bool}],
// "FirstDifference":{"Path":[...],"Before":<event or null>,"After":<event or null>,
// "BeforeTree":"...","AfterTree":"..."}} ("FirstDifference" null when there is none).
std::string comparisonJson(const ExplanationComparison& comparison);

}  // namespace velmar::host
