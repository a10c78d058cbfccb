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

}  // namespace velmar::host
