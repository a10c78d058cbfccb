/*
 * Runs the explain command: it groups requests inside this program and prints each response with
 * the trace behind it. addExplainCommand binds the options to a shared ExplainOptions and
 * registers runExplain for after the parse. runExplain reads the input options, settles the data
 * directory, builds an Explainer on it and checks the method against the schema that Explainer
 * publishes. It then passes everything to runExplanations, which writes to standard output and
 * supplies the exit code.
 */
#include "commands/Commands.h"

#include "host/CommandErrors.h"
#include "host/plugin/InstallPaths.h"
#include "host/plugin/SchemaFields.h"
#include "host/runs/ExplanationRun.h"
#include "host/trace/Explainer.h"
#include "SpellInputArguments.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace velmar::host {

namespace {

// The command line of `explain`, as parsed.
struct ExplainOptions {
    // This command loads no plug-in, so it holds --data itself instead of using PluginOptions, and
    // falls back to the bundled data when the option is absent.
    std::string data;
    CLI::Option* dataOption = nullptr;
    std::string method;
    CLI::Option* methodOption = nullptr;
    std::string id;
    CLI::Option* idOption = nullptr;
    bool json = false;
    // Set by --against; it can't be combined with pairs, since each names a different partner for
    // a request.
    std::string against;
    CLI::Option* againstOption = nullptr;
    bool pairs = false;
    // 67108864 bytes, the same as the "64M" in the help. The option accepts 1024 up to 1LL << 32,
    // which is 4294967296 and needs the wider type.
    long long maxResponseSize = 64 * 1024 * 1024;
    SpellInputArguments input;
};

// Input problems are reported first, before any reference data is looked for. The order after that
// is fixed: the directory is needed for the explainer, the explainer for the schema, and the
// schema for checking the method.
int runExplain(const ExplainOptions& options) {
    ExplanationRunOptions run;
    readSpellInput(options.input, run);
    // A given --data wins; otherwise the bundled directory is used. An empty result means there is
    // nothing to group with, which is a usage error because --data would cure it.
    const std::string directory = givenValue(options.dataOption, options.data).value_or(bundledDataDirectory());
    if (directory.empty()) throw UsageError("no bundled demo data found; give the reference files with --data DIR");
    const Explainer explainer(directory);
    // As group does: the methods are those the schema publishes.
    const SchemaFields schema(explainer.schema());
    const std::optional<std::string> method = givenValue(options.methodOption, options.method);
    // Without --method there is nothing to look up, so the test is skipped and the empty optional
    // goes on into the run. A name the schema doesn't know stops the command before any request is
    // read.
    if (method && schema.method(*method) == nullptr) throw UsageError("unknown method " + *method + " for --method");
    run.assembly.method = method;
    // The optional stays empty when --id is absent, which differs from an --id that matches no
    // spell: that ends with exit code 3.
    run.spellId = givenValue(options.idOption, options.id);
    run.json = options.json;
    run.against = givenValue(options.againstOption, options.against);
    run.inPairs = options.pairs;
    // The cast can't meet a negative value, because the option's least value is 1024 and the
    // default is positive.
    run.maxResponseSize = static_cast<std::size_t>(options.maxResponseSize);
    // The explainer and schema are locals passed to this call, and they outlive it, since the run
    // is over when it returns.
    return runExplanations(explainer, schema, run, std::cout);
}

}  // namespace

void addExplainCommand(CLI::App& program, CommandSelection& selection) {
    CLI::App& command =
        addCommand(program, "explain", "group requests and show why each got its HRG",
                   "Groups each request and shows why it got its HRG: the response, then the trace of the\n"
                   "grouping as an indented tree (each step of the method, every trigger search with its table,\n"
                   "classification and code, the gate and entry rules tried with each condition's result and the\n"
                   "codes it read, the entry chosen, codes blanked, errors as raised, each value the method derived\n"
                   "or recoded with the inputs it came from, each HRG decided). Every record's trace ends with the\n"
                   "HRG it got: \"chosen:\", the step, the rule and the inputs that decided it. Positions count from\n"
                   "1, as rules count them, with the response's 0-based Index beside them.\n"
                   "What if: --against OTHER sets each request against the request at the same place of OTHER,\n"
                   "--pairs each second request of the input against the one before it; both show the two\n"
                   "responses side by side and the first step of the trace whose outcome differs.\n"
                   "The input is JSON (one request, which may span several lines, or JSON Lines) or a CSV extract\n"
                   "read as velmar group reads it, from the FILEs or standard input. Grouping runs in this program,\n"
                   "on the core the plug-in is built from.",
                   "0 done, 1 preparation failed, 2 usage, 3 input or output error (also when --id matches no spell)");
    // Both CLI11's references to the fields and the callback outlast this function, so the options
    // live on the heap. The callback's copy of the pointer keeps them until the command has run.
    auto options = std::make_shared<ExplainOptions>();
    options->dataOption =
        command.add_option("--data", options->data, "reference data directory (default: the bundled demo data)")
            ->type_name("DIR");
    // The help lists the names from methodNameList, while runExplain accepts those in the schema
    // of the chosen data.
    options->methodOption =
        command
            .add_option("--method", options->method,
                        "the \"Group\" of requests (or spells) that lack one (" + methodNameList() + ")")
            ->type_name("NAME");
    command.add_flag("--json", options->json,
                     "one JSON line per request: {\"Line\":n,\"Response\":{...},\"Trace\":{...}}");
    options->againstOption =
        command
            .add_option("--against", options->against,
                        "what if: explain each request against the request at the same place of this JSON file")
            ->type_name("OTHER");
    command.add_flag("--pairs", options->pairs, "what if: each second request of the input against the one before it");
    // get_option throws when the name isn't registered yet, so --pairs has to be added above.
    // CLI11 makes the exclusion mutual, and giving both is an error in parsing, before runExplain
    // starts.
    options->againstOption->excludes(command.get_option("--pairs"));
    options->idOption = command
                            .add_option("--id", options->id,
                                        "only the spells with this \"Id\" (for CSV input: this spell key)")
                            ->type_name("ID");
    // As for group: "64M", "64MB" and "64MiB" all mean 64 x 1024 x 1024 bytes.
    addCountOption(command, "--max-response-size", options->maxResponseSize, 1024, 1LL << 32,
                   "the longest explanation of one request: bytes, or with K, M or G (default 64M); a longer one "
                   "is written as a line naming the limit, and the run goes on")
        ->transform(CLI::AsSizeValue(false).description(""))
        ->type_name("SIZE");
    // Adds the FILE operands along with the input options, so runExplain can rely on the Option
    // pointers that readSpellInput looks at.
    addSpellInputOptions(command, options->input, "Input, as velmar group reads it");
    selectWhenParsed(command, selection, [options] { return runExplain(*options); });
}

}  // namespace velmar::host
