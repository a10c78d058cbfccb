#pragma once

#include "host/input/SpellSource.h"
#include "host/plugin/SchemaFields.h"
#include "host/trace/Explainer.h"

#include <optional>
#include <ostream>
#include <string>

namespace velmar::host {

// The options of an explanation run: its input, read as group reads it (the
// "Group" of requests that lack one in `assembly.method`), and what is shown.
struct ExplanationRunOptions : SpellInputOptions {
    // Only the spells with this "Id" (for CSV input: this spell key).
    std::optional<std::string> spellId;
    // One JSON line per request instead of a block of text.
    bool json = false;
};

// Groups each request of the input (each spell of a CSV extract) in this
// process with `explainer` and writes its response and the trace of its
// grouping to `out`: a block of text per request, or one line of JSON,
// {"Line":n,"Response":{...},"Trace":{...}}. A JSON source is one request when
// the whole of it is one JSON value written over several lines, otherwise one
// request per non-blank line. A CSV spell that cannot be assembled is shown as
// not grouped, with why. Throws InputOutputError when an input cannot be read
// or the output written, and when `spellId` matches no spell.
int runExplanations(const Explainer& explainer, const SchemaFields& schema, const ExplanationRunOptions& options,
                    std::ostream& out);

}  // namespace velmar::host
