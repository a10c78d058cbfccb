#pragma once

#include "host/trace/TraceNames.h"
#include "host/trace/TraceTree.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmar {
class TracingProcessor;
}

namespace velmar::host {

// A trace that would take more bytes than the budget given to
// Explainer::explain; nothing of it is kept.
class TraceTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One request grouped with its trace: the response text, exactly as the
// plug-in's CS_Process writes it, and what the grouping code did.
struct Explanation {
    std::string response;
    Trace trace;
};

// Groups requests in-process, through the same core library the plug-in is
// built from, with a tracer attached, so that a trace always describes the
// code that groups. Preparation happens once, in the constructor; after it,
// `explain` may be called from several threads at once.
class Explainer {
public:
    // Prepares from `dataDirectory` (a separator is added when missing).
    // Throws PreparationFailed with the loaders' reason when it fails.
    explicit Explainer(const std::string& dataDirectory);
    ~Explainer();
    Explainer(const Explainer&) = delete;
    Explainer& operator=(const Explainer&) = delete;

    // Groups one request text (one JSON value). `defaultMethod`, when not
    // empty, is the "Group" of a request object that has none, as
    // `velmar group --method` gives it. Throws std::runtime_error when the
    // grouping produced no response, and TraceTooLarge when the trace would
    // take more than `traceBudget` bytes as JSON (traceJson), before it takes
    // much more memory than that.
    Explanation explain(std::string_view request, std::string_view defaultMethod = {},
                        std::size_t traceBudget = SIZE_MAX) const;

    // The schema the in-process core publishes, as CS_GetSchema writes it.
    std::string schema() const;

    // The same as one line of JSON: {"Response":<the response>,"Trace":<traceJson>}.
    std::string explainJson(std::string_view request, std::string_view defaultMethod = {}) const;

private:
    std::unique_ptr<TracingProcessor> processor;
    std::unique_ptr<TraceNames> names;
};

// `request` with "Group" set to `method` when it is one JSON object without a
// "Group" member; otherwise `request` unchanged.
std::string withDefaultGroup(std::string_view request, std::string_view method);

}  // namespace velmar::host
