/*
 * Tallies troubled lines by kind and turns the tallies into warnings for the user. `add` and
 * `merge` keep a full count beside a short list of locations, and `print` writes one warning for a
 * kind that occurred, using `locations` to show where. The functions at the end word the messages
 * for output over the size limit, and `oversizedResponseLine` wraps one of them in a JSON object.
 */
#include "host/input/lines/LineWarnings.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <sstream>

namespace velmar::host {

namespace {

// Bounds what a kind stores as well as what it prints, so memory stays small however many lines
// are affected. Both `add` and `merge` keep to it.
constexpr std::size_t locationsShown = 5;

// Gives " (a:3, a:9)" for two locations in a source named a, with the leading space included, and
// an empty text when none is kept, so callers can append it directly to a sentence.
std::string locations(const LineWarnings::Kind& kind) {
    std::ostringstream text;
    for (std::size_t index = 0; index < kind.first.size(); ++index) {
        text << (index == 0 ? " (" : ", ") << kind.first[index].source << ":" << kind.first[index].line;
    }
    // The dots depend on the full count, not on the list being full: five lines end in ")", a
    // sixth makes it ", ...)".
    if (!kind.first.empty()) text << (kind.count > static_cast<std::int64_t>(kind.first.size()) ? ", ...)" : ")");
    return text.str();
}

}  // namespace

void LineWarnings::Kind::add(const std::string& source, std::int64_t line) {
    ++count;
    if (first.size() < locationsShown) first.push_back({source, line});
}

// The locations of `later` go behind those already here, so tallies must be merged in input order
// for the list to show the earliest lines. The count is added whole even when locations are
// dropped: 3 lines merged with 4 give a count of 7 and 5 locations.
void LineWarnings::Kind::merge(Kind&& later) {
    count += later.count;
    for (Location& location : later.first) {
        if (first.size() >= locationsShown) break;
        first.push_back(std::move(location));
    }
}

// Kinds are merged one by one by name, so a new kind needs its own line here, or its counts are
// lost without a sign. The locations of `later` are moved from and should not be used afterwards.
void LineWarnings::merge(LineWarnings&& later) {
    invalidUtf8.merge(std::move(later.invalidUtf8));
    oversizedResponses.merge(std::move(later.oversizedResponses));
    invalidUtf8Responses.merge(std::move(later.invalidUtf8Responses));
    invalidUtf8Rejected.merge(std::move(later.invalidUtf8Rejected));
    oversizedExplanations.merge(std::move(later.oversizedExplanations));
}

// A kind with a count of zero prints nothing, so a run without trouble leaves `out` untouched.
// `maxResponseSize` serves the wording alone; whether something was too large was decided before
// the tally.
void LineWarnings::print(std::ostream& out, std::uint64_t maxResponseSize) const {
    if (invalidUtf8.count > 0) {
        out << "velmar: warning: " << invalidUtf8.count << (invalidUtf8.count == 1 ? " line is" : " lines are")
            << " not valid UTF-8" << locations(invalidUtf8)
            << "; their responses hold the same bytes, which strict JSON and UTF-8 readers reject\n";
    }
    if (invalidUtf8Responses.count > 0) {
        out << "velmar: warning: " << invalidUtf8Responses.count
            << (invalidUtf8Responses.count == 1 ? " response is" : " responses are") << " not valid UTF-8"
            << locations(invalidUtf8Responses)
            << " although the lines are: a \\u escape of half a surrogate pair (\\udc00 to \\udfff) comes back as "
               "bytes that strict JSON and UTF-8 readers reject\n";
    }
    if (invalidUtf8Rejected.count > 0) {
        out << "velmar: warning: " << invalidUtf8Rejected.count
            << (invalidUtf8Rejected.count == 1 ? " line was" : " lines were")
            << " not grouped into the tables, as the line or its response is not valid UTF-8"
            << locations(invalidUtf8Rejected) << "; each is an errors row (field INPUT) instead\n";
    }
    if (oversizedResponses.count > 0) {
        out << "velmar: warning: " << oversizedResponses.count
            << (oversizedResponses.count == 1 ? " response was" : " responses were") << " larger than "
            << maxResponseSize << " bytes" << locations(oversizedResponses)
            << "; none was written: a \"HostError\" line, or in tables an errors row, stands in its place "
               "(--max-response-size sets the limit)\n";
    }
    if (oversizedExplanations.count > 0) {
        out << "velmar: warning: " << oversizedExplanations.count
            << (oversizedExplanations.count == 1 ? " explanation was" : " explanations were") << " larger than "
            << maxResponseSize << " bytes" << locations(oversizedExplanations)
            << "; none was written: a line naming the limit stands in its place (--max-response-size sets the "
               "limit)\n";
    }
}

std::string oversizedResponseCause(std::size_t limit) {
    return "the response is larger than " + std::to_string(limit) + " bytes (--max-response-size)";
}

std::string oversizedExplanationCause(std::size_t limit) {
    return "the explanation would be larger than " + std::to_string(limit) +
           " bytes (--max-response-size); explain a smaller spell";
}

// The writer escapes quotes, backslashes and control characters in the source name, so the result
// stays one line of JSON. It ends without a line feed, which is left to the caller.
std::string oversizedResponseLine(const std::string& source, std::int64_t line, std::size_t limit) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("HostError");
    const std::string cause = oversizedResponseCause(limit);
    writer.String(cause.c_str(), static_cast<rapidjson::SizeType>(cause.size()));
    writer.Key("Source");
    // Passing the length avoids a search for the terminator and keeps the name whole even if it
    // holds a NUL byte.
    writer.String(source.c_str(), static_cast<rapidjson::SizeType>(source.size()));
    writer.Key("Line");
    writer.Int64(line);
    writer.EndObject();
    // The return type makes this a copy, taken before `buffer` and its memory go away.
    return buffer.GetString();
}

}  // namespace velmar::host
