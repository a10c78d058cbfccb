#include "commands/Commands.h"

#include "host/CommandErrors.h"
#include "host/input/lines/RequestShape.h"
#include "host/input/SpellSource.h"
#include "host/plugin/SchemaFields.h"
#include "host/session/PluginSession.h"
#include "host/trace/Explainer.h"
#include "host/trace/TraceRendering.h"
#include "SpellInputArguments.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

namespace velmar::host {

namespace {

// One request of the input and the line it starts on.
struct InputRequest {
    std::int64_t line = 0;
    std::string text;
};

bool isBlank(const std::string& line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// The whole input as one request when it is one JSON value (a request
// written over several lines), otherwise one request per non-blank line.
std::vector<InputRequest> splitRequests(const std::string& input) {
    std::vector<InputRequest> requests;
    if (isBlank(input)) return requests;
    RequestShape shape;
    if (input.find('\n') != std::string::npos && input.find('\n') + 1 < input.size() && shape.parse(input)) {
        const std::size_t first = input.find_first_not_of(" \t\r\n");
        const std::int64_t line = std::count(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(first), '\n');
        requests.push_back({line + 1, input});
        return requests;
    }
    std::istringstream lines(input);
    std::string text;
    for (std::int64_t number = 1; std::getline(lines, text); ++number) {
        if (!isBlank(text)) requests.push_back({number, text});
    }
    return requests;
}

// The spell's "Id" of a request, when it has a string one.
std::string spellId(const std::string& request) {
    rapidjson::Document document;
    // Iteratively, as the plug-in parses: any depth is only heap.
    document.Parse<rapidjson::kParseIterativeFlag>(request.c_str(), request.size());
    if (document.HasParseError() || !document.IsObject()) return {};
    const auto spell = document.FindMember("Spell");
    if (spell == document.MemberEnd() || !spell->value.IsObject()) return {};
    const auto id = spell->value.FindMember("Id");
    if (id == spell->value.MemberEnd() || !id->value.IsString()) return {};
    return std::string(id->value.GetString(), id->value.GetStringLength());
}

std::string readInput(const std::string& operand) {
    if (operand == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
    std::ifstream file(operand, std::ios::binary);
    if (!file) throw InputOutputError("cannot open " + operand);
    std::string text(std::istreambuf_iterator<char>(file), {});
    if (file.bad()) throw InputOutputError("cannot read " + operand);
    return text;
}

// The command line of `explain`, as parsed.
struct ExplainOptions {
    std::string data;
    CLI::Option* dataOption = nullptr;
    std::string method;
    CLI::Option* methodOption = nullptr;
    std::string id;
    CLI::Option* idOption = nullptr;
    bool json = false;
    SpellInputArguments input;
};

// Writes each explanation (or, for a CSV spell that could not be assembled,
// why it was not grouped) as a block of text or a line of JSON.
class ExplanationWriter {
public:
    explicit ExplanationWriter(bool json) : json(json) {}

    void explained(const std::string& source, std::int64_t line, const Explanation& explanation) {
        if (json) {
            std::cout << "{\"Line\":" << line << ",\"Response\":" << explanation.response
                      << ",\"Trace\":" << traceJson(explanation.trace) << "}\n";
        } else {
            separate();
            std::cout << source << ", line " << line << "\n"
                      << "response: " << explanation.response << "\n"
                      << "trace:\n"
                      << traceTree(explanation.trace, "  ");
        }
        ++written;
    }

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
            std::cout << buffer.GetString() << "\n";
        } else {
            separate();
            std::cout << spell.sourceName << ", line " << spell.line << " (spell " << spell.key
                      << "): not grouped\n";
            for (const InputProblem& problem : spell.problems) std::cout << "  " << problem.text() << "\n";
        }
        ++written;
    }

    std::size_t count() const { return written; }

private:
    void separate() const {
        if (written > 0) std::cout << "\n";
    }

    bool json;
    std::size_t written = 0;
};

int runExplain(const ExplainOptions& options) {
    SpellInputOptions input;
    readSpellInput(options.input, input);
    const std::string directory = givenValue(options.dataOption, options.data).value_or(bundledDataDirectory());
    if (directory.empty()) throw UsageError("no bundled demo data found; give the reference files with --data DIR");
    const Explainer explainer(directory);
    // As group does: the methods are those the schema publishes.
    const SchemaFields schema(explainer.schema());
    const std::optional<std::string> method = givenValue(options.methodOption, options.method);
    if (method && schema.method(*method) == nullptr) throw UsageError("unknown method " + *method + " for --method");
    input.assembly.method = method;

    const std::optional<std::string> wantedId = givenValue(options.idOption, options.id);
    ExplanationWriter writer(options.json);
    if (input.input == SpellInputOptions::Format::jsonLines) {
        for (const SpellInputOptions::Source& source : input.sources) {
            const std::string name = source.path.empty() ? "standard input" : source.name;
            for (const InputRequest& request : splitRequests(readInput(source.path.empty() ? "-" : source.path))) {
                if (wantedId && spellId(request.text) != *wantedId) continue;
                writer.explained(name, request.line, explainer.explain(request.text, method.value_or("")));
            }
        }
    } else {
        SpellSource spells(input, schema);
        InputSpell spell;
        while (spells.next(spell)) {
            if (wantedId && spell.key != *wantedId) continue;
            if (!spell.problems.empty()) {
                writer.rejected(spell);
                continue;
            }
            writer.explained(spell.sourceName, spell.line, explainer.explain(spell.request));
        }
    }
    std::cout.flush();
    if (!std::cout) throw InputOutputError("cannot write the explanation");
    if (wantedId && writer.count() == 0)
        throw InputOutputError("no request of the input has a spell with \"Id\" " + *wantedId);
    return exitDone;
}

}  // namespace

void addExplainCommand(CLI::App& program, CommandSelection& selection) {
    CLI::App& command = addCommand(
        program, "explain", "group requests and show why each got its HRG",
        "Groups each request and shows why it got its HRG: the response, then the trace of the\n"
        "grouping as an indented tree (each step of the method, every trigger search with its table,\n"
        "classification and code, the gate and entry rules tried with each condition's result and the\n"
        "codes it read, the entry chosen, codes blanked, errors as raised, the dominant episode).\n"
        "The input is JSON (one request, which may span several lines, or JSON Lines) or a CSV extract\n"
        "read as velmar group reads it, from the FILEs or standard input. Grouping runs in this program,\n"
        "on the core the plug-in is built from.",
        "0 done, 1 preparation failed, 2 usage, 3 input or output error (also when --id matches no spell)");
    auto options = std::make_shared<ExplainOptions>();
    options->dataOption =
        command.add_option("--data", options->data, "reference data directory (default: the bundled demo data)")
            ->type_name("DIR");
    options->methodOption =
        command
            .add_option("--method", options->method,
                        "the \"Group\" of requests (or spells) that lack one (" + methodNameList() + ")")
            ->type_name("NAME");
    command.add_flag("--json", options->json,
                     "one JSON line per request: {\"Line\":n,\"Response\":{...},\"Trace\":{...}}");
    options->idOption = command
                            .add_option("--id", options->id,
                                        "only the spells with this \"Id\" (for CSV input: this spell key)")
                            ->type_name("ID");
    addSpellInputOptions(command, options->input, "Input, as velmar group reads it");
    selectWhenParsed(command, selection, [options] { return runExplain(*options); });
}

}  // namespace velmar::host
