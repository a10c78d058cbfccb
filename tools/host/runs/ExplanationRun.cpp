/*
 * Explains the requests of the input one by one, or compares them in pairs, and writes the results
 * to one stream. runExplanations takes one of three paths: what-if pairs, JSON requests, or spells
 * assembled from a CSV extract. The JSON paths read their input whole and split it first, while
 * the CSV path pulls one spell at a time. All three share the size limit, the date counts and one
 * ExplanationWriter, whose count of written blocks later tells whether a wanted Id was found.
 * Warnings go to standard error only after the output is flushed and checked.
 */
#include "host/runs/ExplanationRun.h"

#include "host/CommandErrors.h"
#include "host/input/lines/LineWarnings.h"
#include "host/input/lines/RequestDates.h"
#include "host/input/lines/RequestShape.h"
#include "host/trace/TraceComparison.h"
#include "host/trace/TraceRendering.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <vector>

namespace velmar::host {

namespace {

// One request of the input, the line it starts on and the input's name.
struct InputRequest {
    std::int64_t line = 0;
    std::string text;
    // Left empty by splitRequests; whoever calls it fills it in, as only the caller knows where
    // the text came from.
    std::string source;
};

// True for an empty line too, so empty input holds no requests.
bool isBlank(const std::string& line) {
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// The whole input as one request when it is one JSON value (a request
// written over several lines), otherwise one request per non-blank line.
std::vector<InputRequest> splitRequests(const std::string& input) {
    std::vector<InputRequest> requests;
    if (isBlank(input)) return requests;
    RequestShape shape;
    // Only input with something after its first line feed can be a request over several lines, so
    // the costlier parse comes last and is not tried on the rest. A single line with its line end
    // takes the path below and gives the same one request.
    if (input.find('\n') != std::string::npos && input.find('\n') + 1 < input.size() && shape.parse(input)) {
        const std::size_t first = input.find_first_not_of(" \t\r\n");
        const std::int64_t line = std::count(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(first), '\n');
        requests.push_back({line + 1, input, {}});
        return requests;
    }
    std::istringstream lines(input);
    std::string text;
    for (std::int64_t number = 1; std::getline(lines, text); ++number) {
        // Blank lines yield no request but still advance `number`, so that reported lines match
        // the input.
        if (!isBlank(text)) requests.push_back({number, text, {}});
    }
    return requests;
}

// The spell's "Id" of a request, when it has a string one.
std::string spellId(const std::string& request) {
    // Every way of not having a string Id, malformed JSON included, yields an empty string. Such a
    // request is therefore passed over when a non-empty Id is wanted, rather than stopping the
    // run.
    rapidjson::Document document;
    // Iteratively, as the plug-in parses: any depth is only heap.
    document.Parse<rapidjson::kParseIterativeFlag>(request.c_str(), request.size());
    if (document.HasParseError() || !document.IsObject()) return {};
    const auto spell = document.FindMember("Spell");
    if (spell == document.MemberEnd() || !spell->value.IsObject()) return {};
    const auto id = spell->value.FindMember("Id");
    if (id == spell->value.MemberEnd() || !id->value.IsString()) return {};
    // Built with its length, since a JSON string may hold a NUL character.
    return std::string(id->value.GetString(), id->value.GetStringLength());
}

std::string readInput(const std::string& operand) {
    if (operand == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
    // Binary, so that carriage returns arrive unchanged; isBlank counts them as blank.
    std::ifstream file(operand, std::ios::binary);
    if (!file) throw InputOutputError("cannot open " + operand);
    std::string text(std::istreambuf_iterator<char>(file), {});
    if (file.bad()) throw InputOutputError("cannot read " + operand);
    return text;
}

// Writes each explanation (or, for a CSV spell that could not be assembled,
// why it was not grouped) as a block of text or a line of JSON, or in place of
// one longer than the limit a line naming it.
class ExplanationWriter {
public:
    ExplanationWriter(std::ostream& out, bool json, std::size_t limit) : out(out), json(json), limit(limit) {}

    // The response goes into the JSON line unquoted and unescaped, so it has to be a JSON value
    // already. The block is built whole and then measured by emit, which means that the limit
    // covers the response, the trace and the text around them together.
    void explained(const std::string& source, std::int64_t line, const Explanation& explanation) {
        if (json) {
            emit(source, line,
                 "{\"Line\":" + std::to_string(line) + ",\"Response\":" + explanation.response +
                     ",\"Trace\":" + traceJson(explanation.trace) + "}");
        } else {
            emit(source, line,
                 source + ", line " + std::to_string(line) + "\nresponse: " + explanation.response + "\ntrace:\n" +
                     traceTree(explanation.trace, "  "));
        }
    }

    // In place of an explanation longer than the limit.
    void tooLarge(const std::string& source, std::int64_t line) {
        // Counted besides being written, so that the run can end with a warning about the
        // explanations left out.
        oversized.add(source, line);
        const std::string cause = oversizedExplanationCause(limit);
        if (json) {
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            writer.StartObject();
            writer.Key("Line");
            writer.Int64(line);
            writer.Key("HostError");
            writer.String(cause.c_str(), static_cast<rapidjson::SizeType>(cause.size()));
            writer.EndObject();
            out << buffer.GetString() << "\n";
        } else {
            // This path writes directly instead of through emit: the replacement must appear even
            // when it is itself longer than a very small limit, and emit would call back here
            // without end.
            separate();
            out << source << ", line " << line << "\nnot explained: " << cause << "\n";
        }
        ++written;
    }

    // A rejected spell has no response or trace, and its problems are written in full whatever the
    // limit. In JSON it gives a line such as {"Line":12,"Key":"A1","Rejected":["..."]}.
    void rejected(const InputSpell& spell) {
        if (json) {
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            writer.StartObject();
            writer.Key("Line");
            writer.Int64(spell.line);
            writer.Key("Key");
            writer.String(spell.key.c_str(), static_cast<rapidjson::SizeType>(spell.key.size()));
            writer.Key("Rejected");
            writer.StartArray();
            for (const InputProblem& problem : spell.problems) {
                const std::string text = problem.text();
                writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
            }
            writer.EndArray();
            writer.EndObject();
            out << buffer.GetString() << "\n";
        } else {
            separate();
            out << spell.sourceName << ", line " << spell.line << " (spell " << spell.key << "): not grouped\n";
            for (const InputProblem& problem : spell.problems) out << "  " << problem.text() << "\n";
        }
        ++written;
    }

    void compared(const InputRequest& before, const Explanation& was, const InputRequest& after,
                  const Explanation& now) {
        const ExplanationComparison comparison = compareExplanations(was, now);
        if (json) {
            // Used only to quote the source's name, which may hold quotes or backslashes; the rest
            // of the line is joined from JSON that is ready made. The pair is filed under the
            // first request's source and line, also when it proves too long.
            rapidjson::StringBuffer source;
            rapidjson::Writer<rapidjson::StringBuffer> writer(source);
            writer.String(after.source.c_str(), static_cast<rapidjson::SizeType>(after.source.size()));
            emit(before.source, before.line,
                 "{\"Line\":" + std::to_string(before.line) + ",\"Against\":{\"Source\":" + source.GetString() +
                     ",\"Line\":" + std::to_string(after.line) + "},\"Responses\":[" + was.response + "," +
                     now.response + "],\"Comparison\":" + comparisonJson(comparison) + "}");
        } else {
            emit(before.source, before.line,
                 before.source + ", line " + std::to_string(before.line) + " against " + after.source + ", line " +
                     std::to_string(after.line) + "\n" + comparisonText(comparison, "  "));
        }
    }

    // Counts explanations, comparisons, refusals for size and rejected spells alike, so 0 means
    // that nothing was reported at all.
    std::size_t count() const { return written; }
    const LineWarnings& warnings() const { return oversizedWarnings; }

private:
    void separate() const {
        // The blank line goes before a block, not after it, so the output neither starts nor ends
        // with one from here. This relies on `written` being raised after each block.
        if (written > 0) out << "\n";
    }

    // One request's explanation, `text` (without the line end of a line of
    // JSON), or a line naming the limit when it is longer.
    void emit(const std::string& source, std::int64_t line, const std::string& text) {
        // Tested before anything is written: tooLarge does its own separating, counting and
        // writing, and a block cut off halfway would spoil a line of JSON. A text of exactly
        // `limit` bytes still passes.
        if (text.size() > limit) {
            tooLarge(source, line);
            return;
        }
        if (!json) separate();
        out << text;
        if (json) out << "\n";
        ++written;
    }

    std::ostream& out;
    bool json;
    std::size_t limit;
    std::size_t written = 0;
    LineWarnings oversizedWarnings;
    // Refers into the member above and so has to be declared after it, as members are initialised
    // in order of declaration.
    LineWarnings::Kind& oversized = oversizedWarnings.oversizedExplanations;
};

// Every request of the JSON sources, in order, each with its source's name.
std::vector<InputRequest> jsonRequests(const std::vector<SpellInputOptions::Source>& sources) {
    std::vector<InputRequest> all;
    for (const SpellInputOptions::Source& source : sources) {
        // An empty path stands for standard input, which readInput knows as "-". Line numbers
        // start again at 1 in each source, so a request is identified by name and line together.
        const std::string name = source.path.empty() ? "standard input" : source.name;
        for (InputRequest& request : splitRequests(readInput(source.path.empty() ? "-" : source.path))) {
            request.source = name;
            all.push_back(std::move(request));
        }
    }
    return all;
}

// The what-if pairs: each request against the one at its place in `against`,
// or each second request against the one before it.
std::vector<std::pair<InputRequest, InputRequest>> whatIfPairs(std::vector<InputRequest> requests,
                                                               const ExplanationRunOptions& options) {
    std::vector<std::pair<InputRequest, InputRequest>> pairs;
    // `inPairs` is looked at first and wins when both are set. Past this branch `against` is
    // dereferenced unchecked, so one of the two has to be given.
    if (options.inPairs) {
        if (requests.size() % 2 != 0)
            throw InputOutputError("--pairs needs an even number of requests; the input has " +
                                   std::to_string(requests.size()) + ": the last one has no pair");
        // Four requests give the pairs (0, 1) and (2, 3). The texts are moved, which leaves
        // `requests` unusable afterwards.
        for (std::size_t index = 0; index + 1 < requests.size(); index += 2)
            pairs.emplace_back(std::move(requests[index]), std::move(requests[index + 1]));
        return pairs;
    }
    std::vector<InputRequest> others = splitRequests(readInput(*options.against));
    for (InputRequest& other : others) other.source = *options.against == "-" ? "standard input" : *options.against;
    // Without equal numbers, the loop below would read past the end of `others` or leave some of
    // them out unnoticed.
    if (others.size() != requests.size())
        throw InputOutputError(*options.against + " has " + std::to_string(others.size()) +
                               " requests to set against the input's " + std::to_string(requests.size()) +
                               ": they pair up in order, so the numbers must be the same");
    for (std::size_t index = 0; index < requests.size(); ++index)
        pairs.emplace_back(std::move(requests[index]), std::move(others[index]));
    return pairs;
}

}  // namespace

int runExplanations(const Explainer& explainer, const SchemaFields& schema, const ExplanationRunOptions& options,
                    std::ostream& out) {
    const std::optional<std::string>& method = options.assembly.method;
    const std::optional<std::string>& wantedId = options.spellId;
    const bool whatIf = options.against.has_value() || options.inPairs;
    ExplanationWriter writer(out, options.json, options.maxResponseSize);
    // Each trace is recorded no further than the limit, so that a spell of
    // thousands of episodes is refused before it takes gigabytes.
    auto explain = [&](const std::string& request, const std::string& defaultMethod) -> std::optional<Explanation> {
        // Only the size refusal is turned into an empty result, so one oversized request costs its
        // own explanation and the run goes on. Any other exception ends the run.
        try {
            return explainer.explain(request, defaultMethod, options.maxResponseSize);
        } catch (const TraceTooLarge&) {
            return std::nullopt;
        }
    };
    // As group reads requests: the dates of one that may hold some written
    // otherwise are counted, or converted (--dates).
    const RequestDates requestDates(schema, options.assembly.dates);
    // Gathered over all requests and reported once at the end.
    DateValueCounts dates;
    auto asGrouped = [&](const InputRequest& request) {
        // Lives only for this call, so the result is copied into a string of its own before being
        // returned.
        std::string converted;
        if (!requestDates.mayHoldOtherDates(request.text)) return request.text;
        return std::string(requestDates.apply(request.text, request.source, request.line, dates, converted));
    };
    if (whatIf) {
        if (options.input != SpellInputOptions::Format::jsonLines)
            throw UsageError("--against and --pairs compare JSON requests, not a CSV extract");
        for (const auto& [before, after] : whatIfPairs(jsonRequests(options.sources), options)) {
            // Only the first request of a pair is held against the wanted Id; the second may have
            // another. Filtering comes after the pairing, so positions are those in the whole
            // input.
            if (wantedId && spellId(before.text) != *wantedId) continue;
            const std::optional<Explanation> was = explain(asGrouped(before), method.value_or(""));
            // The second request is not explained once the first is refused, as there is nothing
            // left to compare. Either refusal gives one line for the pair, at the first request's
            // place.
            const std::optional<Explanation> now = was ? explain(asGrouped(after), method.value_or("")) : std::nullopt;
            if (was && now) {
                writer.compared(before, *was, after, *now);
            } else {
                writer.tooLarge(before.source, before.line);
            }
        }
    } else if (options.input == SpellInputOptions::Format::jsonLines) {
        for (const InputRequest& request : jsonRequests(options.sources)) {
            if (wantedId && spellId(request.text) != *wantedId) continue;
            if (const std::optional<Explanation> explanation = explain(asGrouped(request), method.value_or(""))) {
                writer.explained(request.source, request.line, *explanation);
            } else {
                writer.tooLarge(request.source, request.line);
            }
        }
    } else {
        SpellSource spells(options, schema);
        InputSpell spell;
        while (spells.next(spell)) {
            // Ahead of the problems, so that rejected spells with other keys stay out of the
            // output when one Id is wanted.
            if (wantedId && spell.key != *wantedId) continue;
            if (!spell.problems.empty()) {
                writer.rejected(spell);
                continue;
            }
            // No default method is passed, unlike for JSON requests: `spells` was given the
            // options, the method among them, when it was made.
            if (const std::optional<Explanation> explanation = explain(spell.request, "")) {
                writer.explained(spell.sourceName, spell.line, *explanation);
            } else {
                writer.tooLarge(spell.sourceName, spell.line);
            }
        }
        // Replaces the counts rather than adding to them; nothing is lost, as asGrouped is not
        // used on this path.
        dates = spells.dateValues();
    }
    // Flushed before the test, because a full disk or a closed pipe may show only when buffered
    // output is really written.
    out.flush();
    if (!out) throw InputOutputError("cannot write the explanation");
    // About the data, as group warns.
    std::ostringstream warnings;
    writer.warnings().print(warnings, options.maxResponseSize);
    for (const std::string& warning : dates.warnings("--dates")) warnings << "velmar: warning: " << warning << "\n";
    std::cerr << warnings.str() << std::flush;
    // A spell that was rejected or too large counts as found, so this is raised only when no
    // request matched. Input without any requests and without a wanted Id is no error.
    if (wantedId && writer.count() == 0) {
        throw InputOutputError("no request of the input has a spell with \"Id\" " + *wantedId);
    }
    return exitDone;
}

}  // namespace velmar::host
