#pragma once

#include "host/trace/TraceTree.h"

#include <string>

namespace velmar::host {

// The trace as one line of JSON: {"Grouped":true,"Method":"APC","Events":[...]}
// where each event is {"Kind":...,<its fields>,"Events":[...]} (the last only
// when it contains events). Codes a condition read are objects
// {"Position":n,"Code":...,"Listed":bool,"Value":n}.
std::string traceJson(const Trace& trace);

// The trace as an indented tree, one event a line, two spaces a level, each
// line starting with `indent`. Texts from the request are quoted with JSON's
// escapes, so no control character reaches the terminal.
std::string traceTree(const Trace& trace, const std::string& indent = "");

// One event as the tree shows it: its line alone, or the event with the
// events inside it, indented as in the tree; and the event as JSON.
std::string eventLine(const TraceNode& node);
std::string eventTree(const TraceNode& node, const std::string& indent = "");
std::string eventJson(const TraceNode& node);

}  // namespace velmar::host
