/*
 * Groups every accepted spell of the input with two plug-in releases and writes what differs to
 * changed.jsonl, transitions.csv and summary.json. run() drives a pipeline: readBatch takes spells
 * from the input, compareBatch sends each one to both hosts and keeps lines and figures in the
 * batch, and writeBatch adds the batch to the totals in State. The tables and the summary are
 * built from those totals after the pipeline has ended, and all three files are then committed
 * together. The totals are not reset, so a second run() on the same object would add to the first.
 */
#include "host/runs/ReleaseComparisonRun.h"

#include "host/HostErrors.h"
#include "host/input/csv/SpellAssembler.h"
#include "host/input/lines/RequestDates.h"
#include "host/input/lines/RequestShape.h"
#include "host/output/Interruption.h"
#include "host/output/OutputFile.h"
#include "host/runs/GroupingFailure.h"
#include "host/runs/OrderedPipeline.h"
#include "host/runs/RunSummary.h"
#include "host/tables/CsvTableWriter.h"
#include "plugin/InProcessCore.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <new>
#include <sstream>

namespace velmar::host {

namespace {

constexpr std::size_t spellsPerBatch = 64;
// 1 << 20 is 1,048,576 bytes, or 1 MiB. Both limits go to nextBatch for each batch.
constexpr std::size_t bytesPerBatch = 1 << 20;

// A run of consecutive spells, compared by one thread.
struct Batch {
    std::vector<InputSpell> items;
    // Finished JSON lines of the changed spells, built by the worker so that the writing stage has
    // just to append them.
    std::string changedLines;
    ReleaseComparison figures;
    std::int64_t spellsRejected = 0;
    std::int64_t rowsRejected = 0;
    std::int64_t unparsableLines = 0;
    DateValueCounts dates;  // JSON Lines: of the requests
};

// The `"Group":"NAME"` member for requests that lack one.
std::string groupMember(const std::string& method) {
    // The JSON writer quotes and escapes the name, so a quotation mark or a control character in
    // it cannot break the request it is put into.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(method.c_str(), static_cast<rapidjson::SizeType>(method.size()));
    return std::string("\"Group\":") + buffer.GetString();
}

// Reads a request only as far as the text of its root's first "Group" member
// (most requests name it first), and stops there: the method that labels the
// spell's figures. Empty when the request is no object or names no method.
class GroupFinder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, GroupFinder> {
public:
    std::string group;

    // The result of Parse is ignored on purpose: stopping at the found member is itself reported
    // as an error. Text that breaks off before a "Group" leaves the name empty, and faults after
    // it go unnoticed here. The encoded stream skips a UTF-8 byte order mark.
    static std::string of(const std::string& request) {
        GroupFinder finder;
        rapidjson::MemoryStream memory(request.data(), request.size());
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(memory);
        rapidjson::Reader reader;
        reader.Parse(input, finder);
        return finder.group;
    }

    // The base handler sends null, booleans and numbers here, as this class has no methods of its
    // own for them.
    bool Default() { return value(); }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        if (depth == 1 && pending) {
            group.assign(text, length);
            return false;  // found: read no further
        }
        return value();
    }
    bool StartObject() {
        value();
        ++depth;
        return true;
    }
    bool Key(const char* name, rapidjson::SizeType length, bool) {
        // Depth 1 is inside the root object, so a nested member of that name is passed over:
        // {"A":{"Group":"x"},"Group":"y"} gives y.
        pending = depth == 1 && std::string_view(name, length) == "Group";
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        --depth;
        return true;
    }
    bool StartArray() {
        value();
        ++depth;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        --depth;
        return true;
    }

private:
    // A value other than the first "Group"'s string: a "Group" of another
    // type is the first one too, so none is found.
    bool value() {
        const bool stop = depth == 1 && pending;
        pending = false;
        return !stop;
    }

    int depth = 0;
    bool pending = false;
};

// 3 of 12 gives 0.25. An empty whole gives 0.0 rather than NaN, which the JSON writer refuses,
// leaving a key without its value.
double share(std::int64_t part, std::int64_t whole) {
    return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

}  // namespace

// Everything the stages share. compareBatch is const and puts its results in the batch and the
// buffers it is given, so workers can use one State together; the totals change in writeBatch.
struct ReleaseComparisonRun::State {
    State(const PluginHost& oldPlugin, const PluginHost& newPlugin, const SchemaFields& schemaFields,
          ComparisonRunOptions runOptions)
        : oldHost(oldPlugin),
          newHost(newPlugin),
          schema(schemaFields),
          options(std::move(runOptions)),
          requestDates(schema, options.assembly.dates) {
        if (options.assembly.method) defaultMethod = *options.assembly.method;
    }

    std::unique_ptr<Batch> readBatch();
    void compareBatch(Batch& batch, ResponseBuffer& oldBuffer, ResponseBuffer& newBuffer) const;
    void writeBatch(Batch& batch);
    std::string transitionsCsv() const;
    std::string summaryJson() const;
    void printSummary(double seconds) const;
    void printProgress();

    // The hosts and the schema are references, so the caller has to keep all three alive as long
    // as the run.
    const PluginHost& oldHost;
    const PluginHost& newHost;
    const SchemaFields& schema;
    ComparisonRunOptions options;
    std::optional<std::string> defaultMethod;
    // Built from `schema` and `options`, so it has to stay declared after them: members are
    // initialised in the order of declaration.
    RequestDates requestDates;
    std::unique_ptr<SpellSource> input;

    // Output, used by the writing stage only.
    std::unique_ptr<OutputFile> changedFile;
    ReleaseComparison totals;
    std::int64_t spellsRejected = 0;
    std::int64_t rowsRejected = 0;
    std::int64_t unparsableLines = 0;
    // Set by run() once the pipeline has ended, not batch by batch like the counts above.
    std::int64_t rowsRead = 0;
    DateValueCounts dates;
    bool showProgress = false;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastProgress{};
};

ReleaseComparisonRun::ReleaseComparisonRun(const PluginHost& oldHost, const PluginHost& newHost,
                                           const SchemaFields& schema, ComparisonRunOptions options)
    : state(std::make_unique<State>(oldHost, newHost, schema, std::move(options))) {}

// Defined here because the unique_ptr can delete State just where the type is complete.
ReleaseComparisonRun::~ReleaseComparisonRun() = default;

// Refers into the run's own state, so it is valid no longer than the run object. The figures are
// complete once run() has returned.
const ReleaseComparison& ReleaseComparisonRun::figures() const { return state->totals; }

// Null means that the input has no further batch.
std::unique_ptr<Batch> ReleaseComparisonRun::State::readBatch() {
    auto batch = std::make_unique<Batch>();
    if (!input->nextBatch(batch->items, spellsPerBatch, bytesPerBatch)) return nullptr;
    return batch;
}

// Each release gets a buffer of its own because the old response is still read after the new
// release has answered.
void ReleaseComparisonRun::State::compareBatch(Batch& batch, ResponseBuffer& oldBuffer,
                                               ResponseBuffer& newBuffer) const {
    const bool csvInput = options.input == SpellInputOptions::Format::csv;
    std::string request;
    std::string dated;
    for (InputSpell& item : batch.items) {
        // A spell with input problems is sent to neither release, so it is missing from
        // "spellsCompared" and appears under the rejected counts instead.
        if (!item.problems.empty()) {
            ++batch.spellsRejected;
            batch.rowsRejected += item.rows;
            continue;
        }
        // As group does: the dates of a request that may hold some written
        // otherwise are counted, or converted.
        if (!csvInput && requestDates.mayHoldOtherDates(item.request)) {
            const std::string_view converted =
                requestDates.apply(item.request, options.sources[item.source].name, item.line, batch.dates, dated);
            // A different address means that the converted text was written to `dated`. Swapping
            // takes it over without a copy, and the old text becomes scratch space for the next
            // spell.
            if (converted.data() != item.request.data()) item.request.swap(dated);
        }
        // Points at what is really sent: the request itself, or the copy in `request` with the
        // "Group" member added.
        const std::string* text = &item.request;
        std::string method = item.method;
        RequestShape shape;
        bool shapeRead = false;
        if (!csvInput && (defaultMethod || item.request.find('\0') != std::string::npos)) {
            // As group does: a missing "Group" is supplied, and a line with a
            // NUL byte (which the plug-in reads only up to it) is looked at
            // whole first.
            shapeRead = true;
            // An unparsable line is counted but still sent to both releases, so it is among the
            // spells compared too.
            if (!shape.parse(item.request)) {
                ++batch.unparsableLines;
            } else if (defaultMethod && shape.rootIsObject() && !shape.rootHasGroup()) {
                // The root is known to be an object, so the first brace is its own. With the
                // method M, {"Id":"1"} becomes {"Group":"M","Id":"1"}, while {} becomes
                // {"Group":"M"}: a comma there would make it invalid JSON.
                const std::size_t brace = item.request.find('{');
                request.assign(item.request, 0, brace + 1);
                request += groupMember(*defaultMethod);
                if (shape.rootMembers() > 0) request += ',';
                request.append(item.request, brace + 1, std::string::npos);
                text = &request;
                method = *defaultMethod;
            } else {
                method = shape.groupName();
            }
        } else if (!csvInput) {
            method = GroupFinder::of(item.request);
        }
        const std::string_view oldResponse = oldHost.process(text->c_str(), oldBuffer);
        const std::string_view newResponse = newHost.process(text->c_str(), newBuffer);
        // Otherwise only a line the plug-in could not read is looked at whole.
        if (!csvInput && !shapeRead && oldResponse == "{}" && !shape.parse(item.request)) ++batch.unparsableLines;
        // The figures take in every compared spell, but unchanged ones leave no line in
        // changed.jsonl.
        if (!batch.figures.add(method, oldResponse, newResponse)) continue;

        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        writer.Key("source");
        const std::string& sourceName = csvInput ? item.sourceName : options.sources[item.source].name;
        writer.String(sourceName.c_str(), static_cast<rapidjson::SizeType>(sourceName.size()));
        writer.Key("line");
        writer.Int64(item.line);
        writer.Key("key");
        // JSON Lines spells are identified by the "Id" in the old response, which is empty when
        // the old release did not group the spell.
        const std::string key = csvInput ? item.key : ResponseOutcome::read(oldResponse).id;
        writer.String(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
        writer.Key("method");
        writer.String(method.c_str(), static_cast<rapidjson::SizeType>(method.size()));
        writer.Key("old");
        // RawValue copies the response without parsing or escaping it, so the record shows what
        // the release answered. Each response has to be one JSON value without line breaks for the
        // record to stay on one line.
        writer.RawValue(oldResponse.data(), oldResponse.size(), rapidjson::kObjectType);
        writer.Key("new");
        writer.RawValue(newResponse.data(), newResponse.size(), rapidjson::kObjectType);
        writer.EndObject();
        batch.changedLines.append(buffer.GetString(), buffer.GetSize());
        batch.changedLines.push_back('\n');
    }
}

// Merges without a lock, so no two calls may overlap. Progress comes last so that it includes this
// batch.
void ReleaseComparisonRun::State::writeBatch(Batch& batch) {
    changedFile->write(batch.changedLines);
    totals.merge(std::move(batch.figures));
    spellsRejected += batch.spellsRejected;
    rowsRejected += batch.rowsRejected;
    unparsableLines += batch.unparsableLines;
    dates.merge(batch.dates);
    if (showProgress) printProgress();
}

void ReleaseComparisonRun::State::printProgress() {
    const auto now = std::chrono::steady_clock::now();
    // Returns before totals() is called, so the sum over all methods is made at most four times a
    // second however small the batches are.
    if (now - lastProgress < std::chrono::milliseconds(250)) return;
    lastProgress = now;
    const ReleaseComparison::MethodFigures all = totals.totals();
    const double seconds = std::chrono::duration<double>(now - start).count();
    std::ostringstream line;
    // Carriage return and ESC[K go back to the start of the line and clear it, so each report
    // replaces the last. 3000 spells after 2 seconds show as 1500/s.
    line << "\r\033[K" << "velmar: " << all.spells << " spells compared, " << all.changed << " changed, "
         << static_cast<long long>(seconds > 0 ? static_cast<double>(all.spells) / seconds : 0.0) << "/s";
    std::cerr << line.str() << std::flush;
}

std::string ReleaseComparisonRun::State::transitionsCsv() const {
    std::string text;
    CsvTableWriter::appendRow(text, {"Method", "OldHRG", "NewHRG", "Episodes", "Spells"});
    // The map is sorted by method, old HRG and new HRG, so equal figures give an identical file
    // whatever the number of workers. Unchanged HRGs have rows too, and a side without an HRG is
    // an empty cell.
    for (const auto& [key, movement] : totals.movements()) {
        const auto& [method, from, to] = key;
        CsvTableWriter::appendRow(
            text, {method, from, to, std::to_string(movement.episodes), std::to_string(movement.spells)});
    }
    return text;
}

// The lambdas all write to the one writer, so the order of the calls is the order of the members
// in the file.
std::string ReleaseComparisonRun::State::summaryJson() const {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    auto text = [&](const char* name, const std::string& value) {
        writer.Key(name);
        writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    };
    auto count = [&](const char* name, std::int64_t value) {
        writer.Key(name);
        writer.Int64(value);
    };
    auto oldAndNew = [&](const char* name, const OldAndNew& value) {
        writer.Key(name);
        writer.StartObject();
        count("old", value.before);
        count("new", value.after);
        writer.EndObject();
    };
    // Writes members without opening an object: the caller does that. It serves both the root,
    // with the totals, and each entry of "methods", so the two have the same members.
    auto figures = [&](const ReleaseComparison::MethodFigures& part) {
        count("spellsCompared", part.spells);
        count("spellsChanged", part.changed);
        writer.Key("shareChanged");
        writer.Double(share(part.changed, part.spells));
        count("episodesCompared", part.episodes);
        count("episodesMoved", part.episodesMoved);
        oldAndNew("episodesWithErrorHrg", part.errorHrgEpisodes);
        oldAndNew("groupingErrors", part.groupingErrors);
        oldAndNew("notGrouped", part.notGrouped);
    };
    writer.StartObject();
    text("old", options.oldName);
    text("new", options.newName);
    writer.Key("inputs");
    writer.StartArray();
    for (const SpellInputOptions::Source& source : options.sources) writer.String(source.name.c_str());
    writer.EndArray();
    count("rowsRead", rowsRead);
    count("spellsRejected", spellsRejected);
    count("rowsRejected", rowsRejected);
    count("unparsableLines", unparsableLines);
    figures(totals.totals());
    writer.Key("methods");
    writer.StartArray();
    for (const auto& [method, part] : totals.methods()) {
        writer.StartObject();
        text("method", method);
        figures(part);
        writer.EndObject();
    }
    writer.EndArray();
    writer.Key("groupingErrorsByMessage");
    writer.StartArray();
    for (const auto& [key, value] : totals.errors()) {
        writer.StartObject();
        text("field", key.first);
        text("message", key.second);
        count("old", value.before);
        count("new", value.after);
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    // The pretty writer ends at the closing brace, so the final newline is added here.
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

void ReleaseComparisonRun::State::printSummary(double seconds) const {
    const ReleaseComparison::MethodFigures all = totals.totals();
    RunSummary summary;
    summary.line("releases: old " + options.oldName + ", new " + options.newName);
    std::string compared = "spells compared: " + std::to_string(all.spells) +
                           ", changed: " + std::to_string(all.changed) + " (" + percentOf(all.changed, all.spells) +
                           ")";
    // Rejected spells and lines that are not JSON are mentioned just when there are some.
    if (spellsRejected > 0) compared += "; rejected by the input: " + std::to_string(spellsRejected);
    if (unparsableLines > 0) compared += "; not JSON: " + std::to_string(unparsableLines);
    summary.line(compared);
    for (const auto& [method, part] : totals.methods()) {
        summary.line("  " + (method.empty() ? std::string("(no method)") : method) + ": " +
                     std::to_string(part.spells) + (part.spells == 1 ? " spell, " : " spells, ") +
                     std::to_string(part.changed) + " changed (" + percentOf(part.changed, part.spells) + "), " +
                     std::to_string(part.episodesMoved) + " of " + std::to_string(part.episodes) +
                     " episodes moved HRG");
    }
    summary.line("episodes with HRG " + std::string(errorHrg) + ": " + std::to_string(all.errorHrgEpisodes.before) +
                 " old, " + std::to_string(all.errorHrgEpisodes.after) + " new");
    summary.line("grouping errors: " + std::to_string(all.groupingErrors.before) + " old, " +
                 std::to_string(all.groupingErrors.after) + " new");
    summary.datesConverted(dates, options.assembly.dates);
    summary.written(options.outputDirectory, "transitions.csv, changed.jsonl, summary.json");
    // `options.jobs` is by now the number of workers that really started, as run() has replaced
    // the number asked for.
    summary.throughput(all.spells, "spells", seconds, options.jobs, ", each grouped twice");
    summary.print(std::cerr);
}

int ReleaseComparisonRun::run() {
    State& run = *state;
    // Made before the directory, so an input that fails to open here leaves no new directory
    // behind.
    run.input = std::make_unique<SpellSource>(run.options, run.schema);
    const std::filesystem::path directory(run.options.outputDirectory);
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    // The error code of the creation is not looked at; what counts is whether a directory is there
    // afterwards, be it new or old.
    if (!std::filesystem::is_directory(directory, error)) {
        throw InputOutputError("cannot write the comparison into " + run.options.outputDirectory +
                               ": not a directory");
    }
    // What a killed comparison left (reasons.json is the command's) goes
    // before this one writes.
    std::cerr << staleTemporariesNotice(
                     run.options.outputDirectory,
                     removeStaleTemporaries(run.options.outputDirectory,
                                            {"transitions.csv", "changed.jsonl", "summary.json", "reasons.json"}))
              << std::flush;
    for (const char* name : {"transitions.csv", "changed.jsonl", "summary.json"}) {
        for (const SpellInputOptions::Source& source : run.options.sources) {
            // Compares the files themselves, not their names, so a link or another spelling of the
            // path is found too. An output that does not exist yet gives false through the error
            // code. This has to come before the first output is opened.
            if (!source.path.empty() && std::filesystem::equivalent(source.path, directory / name, error)) {
                throw UsageError("the output " + (directory / name).string() + " is the input " + source.name);
            }
        }
    }
    run.changedFile = std::make_unique<OutputFile>((directory / "changed.jsonl").string());
    // Progress needs a terminal, so that its control sequences do not end up in a redirected log.
    run.showProgress = !run.options.quiet && isatty(STDERR_FILENO);
    run.start = std::chrono::steady_clock::now();
    OrderedPipeline<Batch> pipeline(run.options.jobs, run.options.jobs * 4);
    pipeline.whenFewerWorkers([](std::size_t started, std::size_t asked, const std::string& reason) {
        std::cerr << "velmar: warning: " << fewerWorkersWarning(started, asked, reason) << "\n" << std::flush;
    });
    try {
        // SIGINT or SIGTERM ends the run in order: nothing half-written stays.
        StopOnInterruption stop([&pipeline] { pipeline.cancel(); });
        pipeline.run([&run] { return run.readBatch(); },
                     [&run] {
                         // The outer function makes a worker function that keeps two buffers from
                         // batch to batch. Shared pointers let that function be copied and keep
                         // the buffers alive as long as a copy exists.
                         auto oldBuffer = std::make_shared<ResponseBuffer>(run.options.initialBuffer);
                         auto newBuffer = std::make_shared<ResponseBuffer>(run.options.initialBuffer);
                         return [&run, oldBuffer, newBuffer](Batch& batch) {
                             runAsGroupingWork([&] { run.compareBatch(batch, *oldBuffer, *newBuffer); });
                         };
                     },
                     [&run](Batch& batch) { run.writeBatch(batch); });
        // A cancelled pipeline may return normally. Without this check the partial totals would be
        // committed as a full comparison.
        throwIfInterrupted();
    } catch (...) {
        // Clears the progress line so that the error message does not start in the middle of it.
        if (run.showProgress) std::cerr << "\r\033[K" << std::flush;
        throw;
    }
    if (run.showProgress) std::cerr << "\r\033[K" << std::flush;
    run.rowsRead = run.input->rowsRead();
    // CSV dates are counted by the input itself, since compareBatch counts them for JSON Lines
    // alone.
    if (run.options.input == SpellInputOptions::Format::csv) run.dates = run.input->dateValues();
    run.options.jobs = pipeline.workersStarted();
    // Taken before the tables are written, so the throughput covers the pipeline and not the final
    // output.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count();
    OutputFile transitions((directory / "transitions.csv").string());
    transitions.write(run.transitionsCsv());
    OutputFile summary((directory / "summary.json").string());
    summary.write(run.summaryJson());
    // The results appear only when all were written, and summary.json last:
    // results beside a summary.json are one run's.
    commitWithMarker({run.changedFile.get(), &transitions}, summary);
    if (!run.options.quiet) run.printSummary(seconds);
    // About the data, so shown with --quiet too.
    std::ostringstream warnings;
    for (const std::string& warning : run.dates.warnings("--dates")) {
        warnings << "velmar: warning: " << warning << "\n";
    }
    std::cerr << warnings.str() << std::flush;
    // Finding differences is a normal result, so the exit code does not depend on how many spells
    // changed.
    return exitDone;
}

}  // namespace velmar::host
