#pragma once

#include "host/plugin/PluginHost.h"
#include "serve/JsonAnswer.h"
#include "serve/PluginInstance.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmar::serve {

// The two shapes a grouping body may have, told by its media type.
enum class BodyKind {
    json,       // application/json: one request, answered with one response
    jsonLines,  // application/x-ndjson: one request a line, answered line by line
};

// The body kind of a Content-Type header value (the media type compared
// without case, parameters such as a charset ignored); none when the type is
// neither.
std::optional<BodyKind> bodyKindOf(std::string_view contentType);

// Groups a request body through `instance`. One JSON request is answered
// with the plug-in's response exactly, or 400 when the plug-in could not take
// it as a request (it answers those with "{}"). JSON Lines are answered as
// `velmar group` answers a file: one response a non-blank line, in order, each
// followed by a line feed, "{}" for a line that is no request. The body is
// split in place.
HttpAnswer groupBody(const PluginInstance& instance, BodyKind kind, std::string& body, host::ResponseBuffer& buffer);

// Groups one JSON request through `explainer` and answers
// {"Response":<the response, as the plug-in writes it>,"Trace":<the trace as
// JSON>,"Tree":<the trace as the indented text velmar explain prints>}; 400,
// as groupBody, when the body is no request; 413 naming --max-response-size
// when the answer would take more than `limit` bytes (the trace is then cut
// short while it is recorded, so that its memory stays near the limit).
HttpAnswer explainBody(const host::Explainer& explainer, const std::string& body, std::size_t limit);

// A what-if: the body {"Before":<request>,"After":<request>} is explained
// request by request and answered {"Responses":[<before>,<after>],
// "Comparison":<comparisonJson>}: the responses value by value and the
// first step of the traces whose outcome differs. 400 for another body or a
// side that is no request, 413 past `limit` as for one explanation.
HttpAnswer compareBody(const host::Explainer& explainer, const std::string& body, std::size_t limit);

}  // namespace velmar::serve
