#pragma once

#include "host/trace/TraceNames.h"
#include "host/trace/TraceTree.h"

#include <memory>
#include <string>
#include <string_view>

namespace velmar {
class TracingProcessor;
}

namespace velmar::host {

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
    // grouping produced no response.
    Explanation explain(std::string_view request, std::string_view defaultMethod = {}) const;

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
