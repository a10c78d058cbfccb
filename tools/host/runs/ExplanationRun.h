#pragma once

#include "host/input/SpellSource.h"
#include "host/plugin/SchemaFields.h"
#include "host/trace/Explainer.h"

#include <cstddef>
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
    // A what-if: each request is explained against the request at the same
    // place of this file (JSON requests), or, with `inPairs`, each second
    // request of the input against the one before it; the responses are shown
    // side by side with the first event of the traces whose outcome differs.
    std::optional<std::string> against;
    bool inPairs = false;
    // The longest explanation of one request (its block of text or line of
    // JSON, a what-if's pair too): a longer one is written as a line naming
    // the limit, counted in a warning, and the run goes on. Its trace is
    // recorded no further than that, so memory stays within a few times it.
    std::size_t maxResponseSize = 64 * 1024 * 1024;
};

// Groups each request of the input (each spell of a CSV extract) in this
// process with `explainer` and writes its response and the trace of its
// grouping to `out`: a block of text per request, or one line of JSON,
// {"Line":n,"Response":{...},"Trace":{...}}. A JSON source is one request when
// the whole of it is one JSON value written over several lines, otherwise one
// request per non-blank line. A CSV spell that cannot be assembled is shown as
// not grouped, with why. A what-if (`against`, `inPairs`) writes for each pair
// "SOURCE, line N against SOURCE, line M" and the comparison, or one line of
// JSON {"Line":n,"Against":{"Source":..,"Line":m},"Responses":[..,..],
// "Comparison":{...}} (comparisonJson). Throws UsageError for a what-if of a
// CSV extract, InputOutputError when an input cannot be read or the output
// written, when the requests do not pair up, and when `spellId` matches no
// spell. An explanation longer than `maxResponseSize` is
// {"Line":n,"HostError":"the explanation would be larger than ..."}, or in text
// "SOURCE, line N" and "not explained: ...".
int runExplanations(const Explainer& explainer, const SchemaFields& schema, const ExplanationRunOptions& options,
                    std::ostream& out);

}  // namespace velmar::host
