/*
 * Groups spells through the plug-in, choosing between a run over tables and a run over JSON Lines.
 * addGroupCommand binds the command-line options to one shared GroupOptions, and the callback it
 * registers hands them to runGroup once parsing is done. runGroup opens a prepared session first,
 * since the check of the method name needs the schema the plug-in publishes. It then settles the
 * output path and the two formats: CSV on either side leads to TabularGroupingRun, anything else
 * to JsonLinesGroupingRun. The exit code of the chosen run becomes that of the command, while
 * wrong usage is thrown as UsageError.
 */
#include "commands/Commands.h"

#include "host/CommandErrors.h"
#include "host/output/ReportLauncher.h"
#include "host/plugin/SchemaFields.h"
#include "host/refcheck/ReferenceDamage.h"
#include "host/runs/JsonLinesGroupingRun.h"
#include "host/runs/OrderedPipeline.h"
#include "host/runs/TabularGroupingRun.h"
#include "host/session/PluginSession.h"
#include "SpellInputArguments.h"

#include <algorithm>
#include <future>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace velmar::host {

namespace {

constexpr std::size_t defaultInitialBuffer = 64 * 1024;
// 64 x 1024 x 1024 = 67108864 bytes, the 64M that the help of --max-response-size names as its
// default; change both together.
constexpr std::size_t defaultMaxResponseSize = 64 * 1024 * 1024;
constexpr std::size_t defaultBatchBytes = 64 * 1024;

// Holds what the parser writes, so the initial values are the defaults of options left out. The
// CLI::Option pointers stand beside values where it matters whether the option was given at all; a
// value alone would not tell a default from the same value typed by the user.
struct GroupOptions {
    PluginOptions plugin;
    std::string method;
    CLI::Option* methodOption = nullptr;
    // hardware_concurrency may return 0 when the number of cores is unknown; the maximum with 1
    // keeps at least one grouping thread.
    long long jobs = std::max(1u, std::thread::hardware_concurrency());
    std::string output;
    CLI::Option* outputOption = nullptr;
    std::string outputLong;
    CLI::Option* outputLongOption = nullptr;
    bool quiet = false;
    std::string report;
    CLI::Option* reportOption = nullptr;
    long long initialBuffer = defaultInitialBuffer;
    long long batchBytes = defaultBatchBytes;
    long long maxResponseSize = defaultMaxResponseSize;
    bool stringify = false;
    // Zero is also a limit the user may ask for, so this value has no meaning until
    // maxUnparsableOption has been seen to be given.
    long long maxUnparsable = 0;
    CLI::Option* maxUnparsableOption = nullptr;

    // CSV extracts and tables.
    SpellInputArguments input;
    std::string outputFormat;
    CLI::Option* outputFormatOption = nullptr;
};

// Carries out the parsed command and returns its exit code. Usage errors that depend on the schema
// or on a combination of options are found here, after the session is open but before a run
// starts.
int runGroup(const GroupOptions& options) {
    SpellInputOptions input;
    readSpellSources(options.input, input);

    // The loaders take a cut, emptied or foreign file without failing: the
    // files are looked over while the plug-in prepares from them.
    std::future<ReferenceDamage> damage =
        assessReferenceDamageMeanwhile(options.plugin.dataDirectory(), configuredReferenceKey());
    // The assessment of the reference files is already under way here, so its reading overlaps
    // with the preparation. If the constructor throws, the warnings below are not reached.
    PluginSession session(options.plugin.pluginPath(), options.plugin.dataDirectory());
    // get() waits for the assessment to finish and may be called once for this future. The
    // warnings come out before any grouping, and --quiet does not silence them.
    for (const std::string& warning : damageWarnings(damage.get(), session.dataDirectory(), session.pluginPath())) {
        std::cerr << "velmar: warning: " << warning << "\n";
    }
    // The methods are those the plug-in's schema publishes.
    std::optional<std::string> method = givenValue(options.methodOption, options.method);
    // An unknown name is refused before any input is grouped. The SchemaFields temporary lives
    // until the end of the whole condition, long enough for the comparison with nullptr.
    if (method && SchemaFields(session.host().schema()).method(*method) == nullptr) {
        throw UsageError("unknown method " + *method + " for --method");
    }

    std::optional<std::string> outputPath = givenValue(options.outputOption, options.output);
    // The two spellings have separate strings and options, so giving both is refused even when
    // they name the same path.
    if (auto path = givenValue(options.outputLongOption, options.outputLong)) {
        if (outputPath) throw UsageError("-o and --output name the same thing; give one");
        outputPath = path;
    }
    readSpellFormat(options.input, input);
    // The output follows the input unless --output-format says otherwise: CSV extracts give tables
    // and JSON Lines give JSON Lines. This has to come after readSpellFormat, which settles
    // input.input.
    TabularRunOptions::Format outputFormat = input.input;
    if (auto text = givenValue(options.outputFormatOption, options.outputFormat)) {
        if (*text == "jsonl") {
            outputFormat = TabularRunOptions::Format::jsonLines;
        } else if (*text == "csv") {
            outputFormat = TabularRunOptions::Format::csv;
        } else {
            throw UsageError("--output-format takes jsonl or csv, not " + *text);
        }
    }
    // Three of the four combinations go this way: CSV to tables, CSV to JSON Lines, and JSON Lines
    // to tables. JSON Lines to JSON Lines falls through to the run further down.
    if (input.input == TabularRunOptions::Format::csv || outputFormat == TabularRunOptions::Format::csv) {
        TabularRunOptions tabular;
        // Assigns just the base part, the sources and input settings already read; the members
        // that TabularRunOptions adds are filled in one by one afterwards.
        static_cast<SpellInputOptions&>(tabular) = input;
        tabular.output = outputFormat;
        tabular.outputPath = outputPath.value_or("");
        // Tables are several files and have no standard output to fall back on, so an empty path
        // is refused here. For JSON Lines output the empty path is passed on to the run.
        if (tabular.output == TabularRunOptions::Format::csv && tabular.outputPath.empty()) {
            throw UsageError("tables are written into a directory: give -o DIR (or --output-format jsonl)");
        }
        // Set after the base part has been assigned, because that assignment would overwrite the
        // assembly settings.
        tabular.assembly.method = method;
        tabular.jobs = static_cast<std::size_t>(options.jobs);
        tabular.initialBuffer = static_cast<std::size_t>(options.initialBuffer);
        tabular.bytesPerBatch = static_cast<std::size_t>(options.batchBytes);
        tabular.maxResponseSize = static_cast<std::size_t>(options.maxResponseSize);
        tabular.quiet = options.quiet;
        const std::optional<std::string> report = givenValue(options.reportOption, options.report);
        // Refused before the run starts, so that a long grouping does not end without the report
        // that was asked for.
        if (report && tabular.output != TabularRunOptions::Format::csv) {
            throw UsageError("--report draws on the tables: give --output-format csv -o DIR");
        }
        // Copied now because tabular is moved into the run below, and the report needs the
        // directory afterwards.
        const std::string tablesDirectory = tabular.outputPath;
        // Declared ahead of the run, and so destroyed after it.
        const SchemaFields schema(session.host().schema());
        TabularGroupingRun run(session.host(), schema, std::move(tabular));
        const int code = run.run();
        // The report is made from the finished tables, so it must follow run(). It is written
        // whatever code the run returned, and that code is still the one handed back.
        if (report) {
            writeReport(tablesDirectory, *report, method);
            if (!options.quiet) std::cerr << "velmar: report written to " << *report << "\n";
        }
        return code;
    }
    // Neither side is CSV here, so there will be no tables for a report to draw on.
    if (options.reportOption->count() > 0) {
        throw UsageError("--report draws on the tables: give --output-format csv -o DIR");
    }

    JsonLinesRunOptions run;
    run.sources = input.sources;
    // Without -o or --output the path is "-", which stands for standard output.
    run.outputPath = outputPath.value_or("-");
    run.method = method;
    run.jobs = static_cast<std::size_t>(options.jobs);
    run.initialBuffer = static_cast<std::size_t>(options.initialBuffer);
    run.bytesPerBatch = static_cast<std::size_t>(options.batchBytes);
    run.maxResponseSize = static_cast<std::size_t>(options.maxResponseSize);
    run.quiet = options.quiet;
    run.stringify = options.stringify;
    run.dates = input.assembly.dates;
    // The limit is set just when the option was given; otherwise the run keeps its own default.
    // With --max-unparsable 0, a single line answered {} already exceeds it.
    if (options.maxUnparsableOption->count() > 0) run.maxAnsweredEmpty = options.maxUnparsable;
    JsonLinesGroupingRun grouping(session.host(), std::move(run));
    return grouping.run();
}

}  // namespace

// Declares the command and its options. Nothing is loaded or read at this point; the work starts
// when the selected callback runs.
void addGroupCommand(CLI::App& program, CommandSelection& selection) {
    CLI::App& command = addCommand(
        program, "group", "group JSON Lines requests or CSV extracts through the plug-in",
        "Groups requests given as JSON Lines (one JSON request per line) or CSV extracts (one row per\n"
        "episode) from the FILEs in order, or from standard input when no FILE is given (\"-\" also means\n"
        "standard input), and writes the responses in input order: one JSON response per line, or the tables\n"
        "episodes.csv, spells.csv, unbundled.csv, errors.csv and summary.json in the directory -o names.\n"
        "Blank lines are skipped. The summary on standard error counts every line read: grouped, not\n"
        "JSON, or not a request (answered {}).",
        "0 done, 1 preparation failed, 2 usage, 3 input or output error (also: no line was a request, or\n"
        "more lines answered {} than --max-unparsable allows)");
    // The parser keeps references to these fields and writes them after this function has
    // returned. The callback's copy of the shared pointer keeps the object alive until then, so a
    // local GroupOptions would not do.
    auto options = std::make_shared<GroupOptions>();
    addDataOption(command, options->plugin);
    options->methodOption =
        command
            .add_option("--method", options->method,
                        "the \"Group\" of requests (or spells) that lack one (" + methodNameList() + ")")
            ->type_name("NAME");
    addCountOption(command, "--jobs", options->jobs, 1, maxGroupingThreads,
                   "grouping threads (default: the number of cores); output is the same for any N");
    options->outputOption =
        command
            .add_option("-o", options->output,
                        "JSON Lines: write the responses to FILE instead of standard output; tables: the "
                        "directory to write them into (made if missing)")
            ->type_name("FILE|DIR");
    // Bound to a string of its own rather than added as a second name of -o, which is what lets
    // runGroup notice that both were given.
    options->outputLongOption =
        command.add_option("--output", options->outputLong, "the same as -o")->type_name("DIR");
    command.add_flag("--quiet", options->quiet,
                     "no progress line and no summary on standard error (warnings about the input stay)");
    // "64M", "64MB" and "64MiB" all mean 64 x 1024 x 1024 bytes.
    addCountOption(command, "--max-response-size", options->maxResponseSize, 1024, 1LL << 32,
                   "the longest response: bytes, or with K, M or G (default 64M); a line with a longer one is "
                   "answered with a \"HostError\" line")
        ->transform(CLI::AsSizeValue(false).description(""))
        ->type_name("SIZE");
    options->reportOption =
        command
            .add_option("--report", options->report,
                        "tables only: also write the HTML report of the run (python3 -m velmar report)")
            ->type_name("FILE");
    command.add_flag("--stringify", options->stringify,
                     "a host convenience: turn numbers and booleans in data items into strings before grouping, "
                     "spelled as in the input (67 becomes \"67\", 1.50 \"1.50\"); the plug-in ignores them "
                     "otherwise");
    options->maxUnparsableOption =
        addCountOption(command, "--max-unparsable", options->maxUnparsable, 0, std::numeric_limits<std::int64_t>::max(),
                       "stop with exit code 3 once more than N lines were answered {} (not JSON, or not a request)");
    addPluginOption(command, options->plugin);
    // Hidden: the first response buffer of every thread, for testing growth.
    addCountOption(command, "--initial-buffer", options->initialBuffer, 256, 1 << 30, "")->group("");
    // Hidden: about how many input bytes a grouping thread takes at a time,
    // for testing the edges of batches on small inputs.
    addCountOption(command, "--batch-bytes", options->batchBytes, 1, 1 << 30, "")->group("");

    // One heading for --output-format and the options of addSpellInputOptions, so that the help
    // lists them together.
    const std::string tables = "CSV extracts and tables";
    options->outputFormatOption =
        command
            .add_option("--output-format", options->outputFormat,
                        "jsonl or csv tables (default: csv tables for CSV input, jsonl otherwise)")
            ->type_name("F")
            ->group(tables);
    addSpellInputOptions(command, options->input, tables);
    selectWhenParsed(command, selection, [options] { return runGroup(*options); });
}

}  // namespace velmar::host
