/*
 * Turns request bodies into answers along three paths: plain grouping, one explanation, and a
 * comparison of two. Single-request paths first reject empty bodies and NUL bytes, then run the
 * request and treat a response of "{}" as the sign that it was no request. JSON Lines skip those
 * checks and pass "{}" through as that line's answer. The explaining paths apply the size limit
 * twice, during recording and again on the finished text.
 */
#include "serve/GroupingBody.h"

#include "host/input/lines/LineWarnings.h"
#include "host/input/lines/RequestShape.h"
#include "host/trace/Explainer.h"
#include "host/trace/TraceComparison.h"
#include "host/trace/TraceRendering.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace velmar::serve {

namespace {

constexpr std::string_view noRequestAnswer = "{}";

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string_view trimmed(std::string_view text) {
    const char* blanks = " \t";
    std::size_t first = text.find_first_not_of(blanks);
    // A text of blanks alone returns here; otherwise at least one other character exists, so the
    // search from the end must succeed.
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The same test as `velmar group`'s for a line to skip.
bool isBlank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// What is wrong with a body that cannot be one request, before grouping.
std::optional<HttpAnswer> unfitForOneRequest(const std::string& body) {
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
        return errorAnswer(400, "the body is empty; send one JSON request");
    }
    // groupOne hands the body over as a C string, which would end at the first NUL and leave the
    // rest unread.
    if (body.find('\0') != std::string::npos) return errorAnswer(400, "the body holds a NUL byte; it is not JSON text");
    return std::nullopt;
}

// The answer to a body the plug-in answered with "{}".
HttpAnswer notARequest(const std::string& body) {
    // The shape is parsed only after a refusal, to choose between the two messages: valid JSON of
    // the wrong form, or no JSON value at all.
    host::RequestShape shape;
    return shape.parse(body)
               ? errorAnswer(400, "the body is not a grouping request: one JSON object with a string \"Group\"")
               : errorAnswer(400, "the body is not one JSON value");
}

HttpAnswer groupOne(const PluginInstance& instance, const std::string& body, host::ResponseBuffer& buffer) {
    if (std::optional<HttpAnswer> unfit = unfitForOneRequest(body)) return *unfit;
    std::string_view response = instance.group(body.c_str(), buffer);
    HttpAnswer answer;
    if (response == noRequestAnswer) {
        answer = notARequest(body);
    } else {
        answer.body.assign(response);
    }
    // A body refused with notARequest still counts as one record, while one turned away by
    // unfitForOneRequest returns before this line.
    answer.records = 1;
    return answer;
}

HttpAnswer groupLines(const PluginInstance& instance, std::string& body, host::ResponseBuffer& buffer) {
    HttpAnswer answer;
    answer.contentType = "application/x-ndjson";
    // For "A\n\nB" the first pass ends at 1 and puts a NUL there, the second finds the empty line
    // at 2 and skips it, and the third runs from 3 to the end at 4. The start then becomes 5,
    // which ends the loop.
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        std::string_view line(body.data() + start, end - start);
        if (!isBlank(line)) {
            // The line ends where its line feed was (or at the string's own
            // terminator), so the plug-in reads it in place.
            if (end < body.size()) body[end] = '\0';
            answer.body.append(instance.group(body.data() + start, buffer));
            answer.body.push_back('\n');
            // Only non-blank lines are counted, so the count equals the number of lines in the
            // answer.
            ++answer.records;
        }
        start = end + 1;
    }
    return answer;
}

}  // namespace

std::optional<BodyKind> bodyKindOf(std::string_view contentType) {
    // With no semicolon the search gives npos and the whole value is kept. " Application/JSON ;
    // charset=utf-8" is cut at the semicolon, trimmed and lowered to "application/json".
    std::string type = lowerCase(trimmed(contentType.substr(0, contentType.find(';'))));
    if (type == "application/json") return BodyKind::json;
    if (type == "application/x-ndjson") return BodyKind::jsonLines;
    return std::nullopt;
}

HttpAnswer groupBody(const PluginInstance& instance, BodyKind kind, std::string& body, host::ResponseBuffer& buffer) {
    return kind == BodyKind::json ? groupOne(instance, body, buffer) : groupLines(instance, body, buffer);
}

HttpAnswer explainBody(const host::Explainer& explainer, const std::string& body, std::size_t limit) {
    if (std::optional<HttpAnswer> unfit = unfitForOneRequest(body)) return *unfit;
    // Built ahead because two places need it: the handler for a trace cut short and the size check
    // on the finished answer.
    const HttpAnswer tooLarge = errorAnswer(413, host::oversizedExplanationCause(limit));
    std::optional<host::Explanation> explanation;
    try {
        explanation = explainer.explain(body, {}, limit);
    } catch (const host::TraceTooLarge&) {
        HttpAnswer refused = tooLarge;
        refused.records = 1;
        return refused;
    }
    HttpAnswer answer;
    if (explanation->response == noRequestAnswer) {
        answer = notARequest(body);
    } else {
        answer.body = "{\"Response\":" + explanation->response + ",\"Trace\":" +
                      host::traceJson(explanation->trace) + ",\"Tree\":" +
                      jsonString(host::traceTree(explanation->trace)) + "}";
        // The trace appears twice, as JSON and as an escaped tree, beside the response, so the
        // finished text can pass the limit even when recording did not stop.
        if (answer.body.size() > limit) answer = tooLarge;
    }
    // Set last because the assignments above replace the whole answer, and a count set earlier
    // would be lost with it.
    answer.records = 1;
    return answer;
}

HttpAnswer compareBody(const host::Explainer& explainer, const std::string& body, std::size_t limit) {
    if (std::optional<HttpAnswer> unfit = unfitForOneRequest(body)) return *unfit;
    rapidjson::Document document;
    // Iteratively, as the plug-in parses: any depth is only heap.
    document.Parse<rapidjson::kParseIterativeFlag>(body.c_str(), body.size());
    // The order matters: HasMember may be asked only of an object, so the parse and type tests
    // come first. The values of both members are checked later, when each side is explained.
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("Before") ||
        !document.HasMember("After")) {
        return errorAnswer(400, "send {\"Before\":<request>,\"After\":<request>}: the request and the changed one");
    }
    const HttpAnswer tooLarge = errorAnswer(413, "the explanations would be larger than " + std::to_string(limit) +
                                                     " bytes (--max-response-size); compare a smaller spell");
    std::array<host::Explanation, 2> explained;
    const std::array<const char*, 2> sides{"Before", "After"};
    for (std::size_t side = 0; side < sides.size(); ++side) {
        rapidjson::StringBuffer request;
        rapidjson::Writer<rapidjson::StringBuffer> writer(request);
        // The explainer takes text, so each side is written out again from the parsed document;
        // spacing in the body does not carry over.
        document[sides[side]].Accept(writer);
        try {
            explained[side] =
                explainer.explain(std::string_view(request.GetString(), request.GetSize()), {}, limit / 2);
        } catch (const host::TraceTooLarge&) {
            HttpAnswer refused = tooLarge;
            refused.records = 2;
            return refused;
        }
        if (explained[side].response == noRequestAnswer) {
            return errorAnswer(400, std::string("\"") + sides[side] +
                                        "\" is not a grouping request: one JSON object with a string \"Group\"");
        }
    }
    HttpAnswer answer;
    answer.body = "{\"Responses\":[" + explained[0].response + "," + explained[1].response +
                  "],\"Comparison\":" + host::comparisonJson(host::compareExplanations(explained[0], explained[1])) +
                  "}";
    // The halves bound only the recordings; the two responses and the comparison are measured
    // together here.
    if (answer.body.size() > limit) answer = tooLarge;
    answer.records = 2;
    return answer;
}

}  // namespace velmar::serve
