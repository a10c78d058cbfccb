#include "commands/Commands.h"

#include "host/CommandErrors.h"
#include "host/Explainer.h"
#include "host/HostSession.h"
#include "host/RequestShape.h"
#include "host/TraceRendering.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

namespace velmar::host {

namespace {

constexpr std::array<std::string_view, 7> methodNames{"APC", "ACC", "PCC", "NCC", "NAC", "EM", "NRD"};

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
    document.Parse(request.c_str(), request.size());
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
    std::string file = "-";
};

int runExplain(const ExplainOptions& options) {
    const std::optional<std::string> method = givenValue(options.methodOption, options.method);
    if (method && std::find(methodNames.begin(), methodNames.end(), *method) == methodNames.end())
        throw UsageError("unknown method " + *method + " for --method");
    const std::string sourceName = options.file == "-" ? "standard input" : options.file;
    const std::vector<InputRequest> requests = splitRequests(readInput(options.file));

    const std::string directory = givenValue(options.dataOption, options.data).value_or(bundledDataDirectory());
    if (directory.empty()) throw UsageError("no bundled demo data found; give the reference files with --data DIR");
    const Explainer explainer(directory);

    const std::optional<std::string> wantedId = givenValue(options.idOption, options.id);
    std::size_t explained = 0;
    for (const InputRequest& request : requests) {
        if (wantedId && spellId(request.text) != *wantedId) continue;
        const Explanation explanation = explainer.explain(request.text, method.value_or(""));
        if (options.json) {
            std::cout << "{\"Line\":" << request.line << ",\"Response\":" << explanation.response
                      << ",\"Trace\":" << traceJson(explanation.trace) << "}\n";
        } else {
            if (explained > 0) std::cout << "\n";
            std::cout << sourceName << ", line " << request.line << "\n"
                      << "response: " << explanation.response << "\n"
                      << "trace:\n"
                      << traceTree(explanation.trace, "  ");
        }
        ++explained;
    }
    std::cout.flush();
    if (!std::cout) throw InputOutputError("cannot write the explanation");
    if (wantedId && explained == 0)
        throw InputOutputError("no request in " + sourceName + " has a spell with \"Id\" " + *wantedId);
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
        "The input is one JSON request, or JSON Lines (one request a line; blank lines skipped), from\n"
        "FILE or standard input. Grouping runs in this program, on the core the plug-in is built from.",
        "0 done, 1 preparation failed, 2 usage, 3 input or output error (also when --id matches no request)");
    auto options = std::make_shared<ExplainOptions>();
    options->dataOption =
        command.add_option("--data", options->data, "reference data directory (default: the bundled demo data)")
            ->type_name("DIR");
    options->methodOption =
        command
            .add_option("--method", options->method,
                        "the \"Group\" of requests that lack one (APC, ACC, PCC, NCC, NAC, EM, NRD)")
            ->type_name("NAME");
    command.add_flag("--json", options->json,
                     "one JSON line per request: {\"Line\":n,\"Response\":{...},\"Trace\":{...}}");
    options->idOption =
        command.add_option("--id", options->id, "only the requests whose spell has this \"Id\"")->type_name("ID");
    command.add_option("FILE", options->file, "one JSON request or JSON Lines (\"-\" or none: standard input)");
    selectWhenParsed(command, selection, [options] { return runExplain(*options); });
}

}  // namespace velmar::host
