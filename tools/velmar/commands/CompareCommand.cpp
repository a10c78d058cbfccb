/*
 * Runs the compare command: it groups one input with two releases of the reference data and leaves
 * the results in a directory. addCompareCommand ties the options to a shared CompareOptions and
 * registers runCompare, which is called after the whole line has parsed. runCompare checks the
 * input and directories, opens one plug-in session per release, and hands both to
 * ReleaseComparisonRun. The reasons are worked out from that run's figures and its changed.jsonl,
 * and the optional HTML report comes last, so these steps can't change places.
 */
#include "commands/Commands.h"

#include "host/CommandErrors.h"
#include "host/output/OutputFile.h"
#include "host/output/ReportLauncher.h"
#include "host/plugin/PrivatePluginCopy.h"
#include "host/plugin/SchemaFields.h"
#include "host/runs/MovementReasons.h"
#include "host/runs/OrderedPipeline.h"
#include "host/runs/ReleaseComparisonRun.h"
#include "host/session/PluginSession.h"
#include "plugin/InProcessCore.h"
#include "SpellInputArguments.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

namespace velmar::host {

namespace {

// The initial values are the defaults: CLI11 overwrites a field only when its option appears on
// the command line.
struct CompareOptions {
    std::string oldData;
    std::string newData;
    PluginOptions plugin;
    std::string method;
    CLI::Option* methodOption = nullptr;
    // hardware_concurrency may return 0 when the number of cores is unknown; max turns that into
    // 1, the least --jobs accepts.
    long long jobs = std::max(1u, std::thread::hardware_concurrency());
    std::string output = "compare";
    std::string report;
    CLI::Option* reportOption = nullptr;
    bool quiet = false;
    long long initialBuffer = 64 * 1024;
    SpellInputArguments input;
};

// Returns the exit code of the comparison itself; problems found before or after it leave as
// exceptions. The cheap checks stand before the sessions, so a mistyped directory is reported
// before any plug-in is loaded.
int runCompare(const CompareOptions& options) {
    ComparisonRunOptions run;
    // The run's options take the input options in directly, so sources, format and CSV settings
    // need no copying field by field.
    readSpellInput(options.input, run);
    if (options.output.empty()) throw UsageError("-o needs a directory");
    for (const std::string& directory : {options.oldData, options.newData}) {
        std::error_code error;
        // A path that is missing, is a plain file or can't be examined ends here alike, because
        // the error_code overload returns false instead of throwing.
        if (!std::filesystem::is_directory(directory, error)) throw InputOutputError("no directory " + directory);
    }
    const std::optional<std::string> pluginPath = options.plugin.pluginPath();
    PluginSession oldRelease(pluginPath, options.oldData);
    // The second release in an instance of the plug-in of its own.
    std::unique_ptr<PrivatePluginCopy> copy = PrivatePluginCopy::create(locatePlugin(pluginPath));
    // The copy is declared before this session and so destroyed after it, which keeps it in
    // existence for as long as the session uses its path. Keep that order.
    PluginSession newRelease(copy->path(), options.newData);
    // The old release's schema serves the whole command: the check of --method, the comparison and
    // the reasons.
    const SchemaFields schema(oldRelease.host().schema());
    if (auto method = givenValue(options.methodOption, options.method)) {
        if (schema.method(*method) == nullptr) throw UsageError("unknown method " + *method + " for --method");
        run.assembly.method = method;
    }
    run.oldName = options.oldData;
    run.newName = options.newData;
    run.outputDirectory = options.output;
    run.jobs = static_cast<std::size_t>(options.jobs);
    run.initialBuffer = static_cast<std::size_t>(options.initialBuffer);
    run.quiet = options.quiet;
    // Taken before run is moved from in the next statement; explainMovements needs the input
    // options once the comparison is over.
    const SpellInputOptions input = run;
    ReleaseComparisonRun comparison(oldRelease.host(), newRelease.host(), schema, std::move(run));
    // The code is kept rather than acted on, so reasons.json and the report are written whatever
    // its value, unless something throws.
    const int code = comparison.run();
    // Why the largest movements moved: their samples and the reference rows
    // that changed and that the samples' groupings read.
    const std::filesystem::path output(options.output);
    const MovementReasons reasons = explainMovements(
        comparison.figures(), input, schema, (output / "changed.jsonl").string(), options.oldData, options.newData);
    OutputFile reasonsFile((output / "reasons.json").string());
    reasonsFile.write(movementReasonsJson(reasons));
    // Committed only after the write has returned, so an exception on the way leaves the file
    // uncommitted.
    reasonsFile.commit();
    if (!options.quiet) {
        std::cerr << "velmar: written to " << options.output << ": reasons.json (" << reasons.movements.size()
                  << (reasons.movements.size() == 1 ? " movement" : " movements") << " explained)\n";
    }
    // The report is made from the output directory, so it waits until reasons.json has been
    // committed.
    if (auto report = givenValue(options.reportOption, options.report)) {
        writeReport(options.output, *report);
        if (!options.quiet) std::cerr << "velmar: report written to " << *report << "\n";
    }
    return code;
}

}  // namespace

void addCompareCommand(CLI::App& program, CommandSelection& selection) {
    // Built as a string of its own because errorHrg is joined in at run time, which adjacent
    // literals can't do. It ends in a newline so that the next help line starts in its column.
    const std::string summaryFigures =
        "spells compared and changed, in all and per method, " + std::string(errorHrg) + " and grouping errors\n";
    CLI::App& command = addCommand(
        program, "compare", "group the same activity with two releases of the reference data and compare",
        "Groups the same activity with two releases of the reference data in one pass over the input (two\n"
        "instances of the plug-in, one prepared with each release) and writes into the directory -o names:\n"
        "  transitions.csv  Method, OldHRG, NewHRG, Episodes, Spells: how many episodes and spells went from\n"
        "                   each old HRG to each new one (unchanged HRGs included; an APC spell counts under\n"
        "                   its spell HRG, a spell of another method under each movement of its episodes)\n"
        "  changed.jsonl    each spell whose response differs: source, line, key, method, old and new response\n"
        "  reasons.json     for the 50 largest movements, up to three sample spells and the changed reference\n"
        "                   rows (as refdata diff shows them) that their grouping read under either release\n"
        "  summary.json     " +
            summaryFigures +
            "                   under each release, errors by field and message\n"
            "The input is read as velmar group reads it: JSON Lines requests or CSV extracts, from the FILEs in\n"
            "order or from standard input. The results are the same for any number of threads.",
        "0 done, 1 preparation failed, 2 usage, 3 input or output error");
    // Shared ownership is needed because this function returns before the line is parsed. CLI11
    // holds references to the fields, and the callback below captures the pointer by value, which
    // keeps them alive until runCompare has finished.
    auto options = std::make_shared<CompareOptions>();
    command.add_option("--old", options->oldData, "the reference data in use")->type_name("DIR")->required();
    command.add_option("--new", options->newData, "the new release")->type_name("DIR")->required();
    command.add_option("-o,--output", options->output, "the directory of the results (default: compare; made if missing)")
        ->type_name("DIR");
    options->reportOption =
        command.add_option("--report", options->report, "also write the HTML report of the comparison")
            ->type_name("FILE");
    options->methodOption =
        command.add_option("--method", options->method, "the \"Group\" of requests (or spells) that lack one")
            ->type_name("NAME");
    addCountOption(command, "--jobs", options->jobs, 1, maxGroupingThreads, "threads (default: the number of cores)");
    command.add_flag("--quiet", options->quiet, "no progress line and no summary on standard error");
    addPluginOption(command, options->plugin);
    // The empty group hides the option from the help, though it still parses. The default, 64 *
    // 1024 = 65536, lies within the range from 256 to 1073741824.
    addCountOption(command, "--initial-buffer", options->initialBuffer, 256, 1 << 30, "")->group("");
    addSpellInputOptions(command, options->input, "Input, as velmar group reads it");
    selectWhenParsed(command, selection, [options] { return runCompare(*options); });
}

}  // namespace velmar::host
