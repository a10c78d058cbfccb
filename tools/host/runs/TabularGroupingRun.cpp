#include "host/runs/TabularGroupingRun.h"

#include "host/HostErrors.h"
#include "host/input/csv/SpellKeyRegister.h"
#include "host/input/lines/BlockInput.h"
#include "host/input/lines/LineRunReader.h"
#include "host/input/lines/LineWarnings.h"
#include "host/input/lines/RequestDates.h"
#include "host/input/lines/RequestShape.h"
#include "host/input/SpellSource.h"
#include "host/output/OutputFile.h"
#include "host/output/Utf8Text.h"
#include "host/runs/BatchRecycler.h"
#include "host/runs/GroupingFailure.h"
#include "host/runs/OrderedPipeline.h"
#include "host/runs/RunSummary.h"
#include "host/tables/CsvTableWriter.h"
#include "host/tables/ResponseTableWriter.h"
#include "host/tables/TableLayout.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>

namespace velmar::host {

namespace {

// Gathered spells, which the reading thread assembles, go on in batches of
// this many (or fewer once their requests reach the bytes).
constexpr std::size_t spellsPerBatch = 64;
constexpr std::size_t bytesPerBatch = 1 << 20;
// Batches in flight, per grouping thread: few, since each holds its piece
// of input and the table rows made of it.
constexpr std::size_t batchesInFlightPerJob = 4;

enum Table { spellsTable, episodesTable, unbundledTable, errorsTable, tableCount };
const std::array<const char*, tableCount> tableFileNames = {"spells.csv", "episodes.csv", "unbundled.csv", "errors.csv"};

// A spell key the writing thread checks against every key met before: its
// hash and where it was, its text kept in the batch's `keyText`.
struct SpellKeySeen {
    std::uint64_t hash;
    std::int64_t line;
    std::size_t source;
    std::size_t offset;
    std::size_t length;
};

// A run of consecutive spells, grouped by one thread. The reading thread cuts
// JSON Lines into runs of whole lines and CSV extracts into pieces of whole
// spells without looking into them; only gathered spells come assembled. The
// grouping thread makes of it the responses or the table rows and everything
// the writing thread needs to check and count, and frees what it read, so
// that the writing thread only writes and adds up.
struct Batch {
    std::size_t source = 0;              // JSON Lines: the source of `lines`
    LineRun lines;                       // JSON Lines
    std::optional<ExtractPiece> piece;   // a CSV extract's piece, assembled by the grouping thread
    std::vector<InputSpell> items;       // gathered spells
    std::optional<std::string> failure;  // why assembling the piece stopped early: the run stops here
    std::int64_t rowsRead = 0;           // the CSV rows or request lines of the batch (but gathered spells')
    DateValueCounts pieceDates;          // the date values of a piece's rows, or of the lines
    std::vector<SpellKeySeen> keys;      // the keys of the spells that may not come back, in order
    std::string keyText;
    std::string jsonLines;
    TableTexts tables;      // rows of the four tables, in the order of `Table`
    ResponseCounts counts;  // of the response in hand, kept for its memory
    TabularRunFigures figures;
    LineWarnings warnings;

    // Frees what the batch counted and keeps its buffers for the next
    // (BatchRecycler), but those grown far beyond a batch.
    void emptyForReuse() {
        constexpr std::size_t largestKept = 16 << 20;
        if (lines.capacity() > largestKept) lines = LineRun();
        piece.reset();
        std::vector<InputSpell>().swap(items);
        failure.reset();
        rowsRead = 0;
        pieceDates = DateValueCounts();
        keys.clear();
        keyText.clear();
        for (std::string* text : {&jsonLines, &tables.text[0], &tables.text[1], &tables.text[2], &tables.text[3]}) {
            if (text->capacity() > largestKept) *text = std::string();
            text->clear();
        }
        tables.rows = {};
        figures = TabularRunFigures();
        warnings = LineWarnings();
    }
};

// "the line is not UTF-8 text (byte 0xE9 at position 41)".
std::string notUtf8Cause(const char* what, std::string_view text, std::size_t at) {
    static const char hex[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(text[at]);
    return std::string(what) + " is not UTF-8 text (byte 0x" + hex[byte >> 4] + hex[byte & 0xF] + " at position " +
           std::to_string(at + 1) + ")";
}

std::string groupMember(const std::string& method) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(method.c_str(), static_cast<rapidjson::SizeType>(method.size()));
    return std::string("\"Group\":") + buffer.GetString();
}

}  // namespace

struct TabularGroupingRun::State {
    State(const PluginHost& pluginHost, const SchemaFields& schemaFields, TabularRunOptions runOptions)
        : host(pluginHost),
          schema(schemaFields),
          options(std::move(runOptions)),
          layout(schema, {},
                 options.input == TabularRunOptions::Format::csv && !options.columns.spellKey.empty()
                     ? options.columns.spellKey
                     : std::string("SpellId")),
          requestDates(schema, options.assembly.dates) {
        if (options.assembly.method && options.input == TabularRunOptions::Format::jsonLines) {
            defaultGroup = groupMember(*options.assembly.method);
        }
    }

    std::unique_ptr<Batch> readBatch();
    void checkKeys(const Batch& batch);
    void groupBatch(Batch& batch, ResponseBuffer& buffer, ResponseTableWriter& tables) const;
    // Groups one spell (a request line, or a spell assembled from rows) into the batch.
    void groupSpell(Batch& batch, const InputSpell& item, std::string_view request, ResponseBuffer& buffer,
                    ResponseTableWriter& tables, std::string& scratch, std::string& dated) const;
    void writeBatch(Batch& batch);
    void openOutputs();
    void commitOutputs();
    std::string summaryJson() const;
    void printSummary(double seconds) const;
    std::string where(std::size_t source, std::int64_t line) const {
        return options.sources[source].name + ":" + std::to_string(line);
    }

    const PluginHost& host;
    const SchemaFields& schema;
    TabularRunOptions options;
    TableLayout layout;
    RequestDates requestDates;  // JSON Lines: the dates of the requests
    std::optional<std::string> defaultGroup;

    // Input, used by the reading stage only (and, for its pieces, by the
    // grouping threads).
    std::unique_ptr<SpellSource> input;
    bool inPieces = false;
    std::unique_ptr<BlockInput> lineInput;  // JSON Lines: the source being read
    std::unique_ptr<LineRunReader> lineRuns;
    std::size_t lineSource = 0;
    BatchRecycler<Batch> recycler;
    SpellKeyRegister finishedKeys;  // pieces: the writing stage's record of every spell key met

    // Output, used by the writing stage only.
    std::unique_ptr<OutputFile> jsonFile;
    std::array<std::unique_ptr<OutputFile>, tableCount> tableFiles;
    std::FILE* jsonStream = stdout;
    TabularRunFigures totals;
    LineWarnings warnings;
    DateValueCounts dates;
};

TabularGroupingRun::TabularGroupingRun(const PluginHost& host, const SchemaFields& schema, TabularRunOptions options)
    : state(std::make_unique<State>(host, schema, std::move(options))) {}

TabularGroupingRun::~TabularGroupingRun() = default;

const TabularRunFigures& TabularGroupingRun::figures() const { return state->totals; }

std::string TabularGroupingRun::summaryJson() const { return state->summaryJson(); }

// Stops the run at the first spell key of the batch met before (the rows
// are not grouped by spell), or at the fault its piece ran into.
void TabularGroupingRun::State::checkKeys(const Batch& batch) {
    constexpr std::size_t lookAhead = 8;
    for (std::size_t index = 0; index < batch.keys.size(); ++index) {
        if (index + lookAhead < batch.keys.size()) finishedKeys.prefetch(batch.keys[index + lookAhead].hash);
        const SpellKeySeen& key = batch.keys[index];
        if (const SpellKeyRegister::Entry* earlier = finishedKeys.findOrAdd(key.hash, key.line, key.source)) {
            const std::string text = batch.keyText.substr(key.offset, key.length);
            const bool sameSource = earlier->source == key.source;
            const std::string earlierSource = sameSource ? std::string()
                                              : earlier->source < options.sources.size()
                                                  ? options.sources[earlier->source].name
                                                  : std::string("an earlier file");
            throw InputOutputError(
                SpellAssembler::keyComesBackMessage(where(key.source, key.line), text, earlier->line, earlierSource));
        }
    }
    if (batch.failure) throw InputOutputError(*batch.failure);
}

std::unique_ptr<Batch> TabularGroupingRun::State::readBatch() {
    std::unique_ptr<Batch> batch = recycler.take();
    if (options.input == TabularRunOptions::Format::jsonLines) {
        while (lineSource < options.sources.size()) {
            const TabularRunOptions::Source& source = options.sources[lineSource];
            if (!lineRuns) {
                lineInput =
                    source.path.empty() ? std::make_unique<BlockInput>() : std::make_unique<BlockInput>(source.path);
                lineRuns = std::make_unique<LineRunReader>(*lineInput, source.name, options.bytesPerBatch);
            }
            batch->source = lineSource;
            if (lineRuns->next(batch->lines)) return batch;
            lineRuns.reset();
            lineInput.reset();
            ++lineSource;
        }
        return nullptr;
    }
    if (inPieces) {
        ExtractPiece piece;
        if (!input->nextPiece(piece, options.bytesPerBatch)) return nullptr;
        batch->piece = std::move(piece);
        return batch;
    }
    if (!input->nextBatch(batch->items, spellsPerBatch, bytesPerBatch)) return nullptr;
    return batch;
}

void TabularGroupingRun::State::groupBatch(Batch& batch, ResponseBuffer& buffer, ResponseTableWriter& tables) const {
    std::string scratch;
    std::string dated;
    if (options.input == TabularRunOptions::Format::jsonLines) {
        InputSpell line;
        line.source = batch.source;
        batch.lines.forEachLine([&](std::string_view text, std::int64_t number) {
            if (text.find_first_not_of(" \t\r") == std::string_view::npos) return;  // blank
            ++batch.rowsRead;
            line.line = number;
            groupSpell(batch, line, text, buffer, tables, scratch, dated);
        });
    } else {
        if (batch.piece) {
            AssembledPiece assembled = input->assemble(*batch.piece);
            batch.items = std::move(assembled.spells);
            batch.rowsRead = assembled.rows;
            batch.pieceDates = std::move(assembled.dates);
            batch.failure = std::move(assembled.failure);
            batch.piece.reset();
        }
        for (const InputSpell& item : batch.items) {
            if (!batch.failure) groupSpell(batch, item, item.request, buffer, tables, scratch, dated);
            if (!item.keyed) continue;
            batch.keys.push_back(
                {SpellKeyRegister::hashOf(item.key), item.line, item.source, batch.keyText.size(), item.key.size()});
            batch.keyText += item.key;
        }
        // Freed here, where it was made, rather than by the writing thread.
        std::vector<InputSpell>().swap(batch.items);
        if (batch.failure) return;  // the run stops at this batch
    }
}

void TabularGroupingRun::State::groupSpell(Batch& batch, const InputSpell& item, std::string_view request,
                                           ResponseBuffer& buffer, ResponseTableWriter& tables, std::string& scratch,
                                           std::string& dated) const {
    const bool tablesOut = options.output == TabularRunOptions::Format::csv;
    const bool csvInput = options.input == TabularRunOptions::Format::csv;
    TabularRunFigures& figures = batch.figures;
    if (!item.problems.empty()) {
        ++figures.spellsRejected;
        figures.rowsRejected += item.rows;
        if (tablesOut) {
            for (const InputProblem& problem : item.problems) {
                tables.writeInputError(batch.tables, item.key, problem.message, problem.where);
            }
        } else {
            batch.jsonLines += "{}\n";
        }
        return;
    }
    // The request as the plug-in reads it: a terminated string.
    const char* text = request.data();
    RequestShape shape;
    bool unparsable = false;
    const std::string& source = csvInput ? item.sourceName : options.sources[item.source].name;
    // As from JSON Lines to JSON Lines: the dates of a line that may hold
    // some written otherwise are counted, or converted.
    if (!csvInput && requestDates.mayHoldOtherDates(request)) {
        const std::string_view converted = requestDates.apply(request, source, item.line, batch.pieceDates, dated);
        if (converted.data() != request.data()) {
            request = converted;
            text = dated.c_str();
        }
    }
    if (!csvInput) {
        // As for JSON Lines output: the shape is read first only to supply
        // a missing "Group" or for a line with a NUL byte.
        const bool shapeFirst = defaultGroup.has_value() || request.find('\0') != std::string_view::npos;
        if (shapeFirst) {
            if (!shape.parse(request)) {
                unparsable = true;
            } else if (defaultGroup && shape.rootIsObject() && !shape.rootHasGroup()) {
                scratch = shape.withFirstMember(request, *defaultGroup);
                text = scratch.c_str();
            }
        }
    }
    // Tables are UTF-8: a line that is not, or whose response is not, is an
    // errors row naming it rather than rows of bytes that readers of the
    // tables refuse.
    const std::size_t badByte = invalidUtf8At(request);
    if (badByte != std::string_view::npos) {
        if (tablesOut) {
            batch.warnings.invalidUtf8Rejected.add(source, item.line);
            figures.rowsRejected += item.rows;
            tables.writeInputError(batch.tables, item.key, notUtf8Cause("the line", request, badByte),
                                   source + ":" + std::to_string(item.line));
            return;
        }
        batch.warnings.invalidUtf8.add(source, item.line);
    }
    std::optional<std::string_view> bounded = host.processWithin(text, buffer, options.maxResponseSize);
    if (!bounded) {
        batch.warnings.oversizedResponses.add(source, item.line);
        figures.rowsRejected += item.rows;
        if (tablesOut) {
            tables.writeInputError(batch.tables, item.key, oversizedResponseCause(options.maxResponseSize),
                                   source + ":" + std::to_string(item.line));
        } else {
            batch.jsonLines += oversizedResponseLine(source, item.line, options.maxResponseSize) + "\n";
        }
        return;
    }
    const std::string_view response = *bounded;
    if (const std::size_t badResponseByte = invalidUtf8At(response); badResponseByte != std::string_view::npos) {
        if (tablesOut) {
            batch.warnings.invalidUtf8Rejected.add(source, item.line);
            figures.rowsRejected += item.rows;
            tables.writeInputError(batch.tables, item.key,
                                   notUtf8Cause("the response", response, badResponseByte) +
                                       " (a \\u escape of half a surrogate pair, \\udc00 to \\udfff, comes back so)",
                                   source + ":" + std::to_string(item.line));
            return;
        }
        batch.warnings.invalidUtf8Responses.add(source, item.line);
    }
    if (!csvInput && response == "{}" && !unparsable) unparsable = !shape.parse(request);
    if (unparsable) figures.responses.addUnparsable(options.sources[item.source].name, item.line);
    if (!tablesOut) {
        const std::int64_t spellsBefore = figures.responses.spells;
        figures.responses.addResponse(response);
        (figures.responses.spells != spellsBefore ? figures.rowsGrouped : figures.rowsRejected) += item.rows;
        batch.jsonLines.append(response);
        batch.jsonLines.push_back('\n');
        return;
    }
    // The rows and the figures of the response, from one reading of it.
    ResponseCounts& counts = batch.counts;
    const bool flattened = tables.write(response, csvInput ? std::optional<std::string_view>(item.key) : std::nullopt,
                                        batch.tables, counts);
    figures.responses.addResponse(counts);
    (flattened ? figures.rowsGrouped : figures.rowsRejected) += item.rows;
    if (!flattened) {
        tables.writeInputError(
            batch.tables, item.key,
            unparsable ? "not a request: the line is not one JSON value"
                       : "not a request the plug-in groups: it answered " + std::string(response.substr(0, 64)),
            where(item.source, item.line));
    }
}

void TabularGroupingRun::State::openOutputs() {
    const std::vector<std::string> headers[tableCount] = {layout.spellHeader(), layout.episodeHeader(),
                                                          layout.unbundledHeader(), layout.errorHeader()};
    if (options.output == TabularRunOptions::Format::csv && options.tableSink != nullptr) {
        options.tableSink->begin({headers[0], headers[1], headers[2], headers[3]});
        return;
    }
    std::vector<std::filesystem::path> finals;
    if (options.output == TabularRunOptions::Format::csv) {
        std::filesystem::path directory(options.outputPath);
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        if (!std::filesystem::is_directory(directory)) {
            throw InputOutputError("cannot write the tables into " + options.outputPath + ": not a directory");
        }
        for (const char* name : tableFileNames) finals.push_back(directory / name);
        finals.push_back(directory / "summary.json");
        // What a killed run left of its tables goes before this run writes.
        std::vector<std::string> names;
        for (const std::filesystem::path& path : finals) names.push_back(path.filename().string());
        std::ostream& notices = options.notices != nullptr ? *options.notices : std::cerr;
        notices << staleTemporariesNotice(options.outputPath, removeStaleTemporaries(options.outputPath, names))
                << std::flush;
    } else if (!options.outputPath.empty()) {
        finals.emplace_back(options.outputPath);
    }
    for (const TabularRunOptions::Source& source : options.sources) {
        for (const std::filesystem::path& output : finals) {
            std::error_code error;
            if (!source.path.empty() && std::filesystem::equivalent(source.path, output, error)) {
                throw UsageError("the output " + output.string() + " is the input " + source.name);
            }
        }
    }
    if (options.output == TabularRunOptions::Format::csv) {
        for (int table = 0; table < tableCount; ++table) {
            tableFiles[table] = std::make_unique<OutputFile>(finals[table].string());
            std::string header;
            CsvTableWriter::appendRow(header, headers[table]);
            tableFiles[table]->write(header);
        }
    } else if (!options.outputPath.empty()) {
        jsonFile = std::make_unique<OutputFile>(finals.front().string());
    }
}

void TabularGroupingRun::State::writeBatch(Batch& batch) {
    checkKeys(batch);
    totals.rowsRead += batch.rowsRead;
    dates.merge(batch.pieceDates);
    if (options.output == TabularRunOptions::Format::csv && options.tableSink != nullptr) {
        options.tableSink->write(batch.tables);
    } else if (options.output == TabularRunOptions::Format::csv) {
        for (int table = 0; table < tableCount; ++table) tableFiles[table]->write(batch.tables.text[table]);
    } else if (jsonFile) {
        jsonFile->write(batch.jsonLines);
    } else if (!batch.jsonLines.empty() &&
               std::fwrite(batch.jsonLines.data(), 1, batch.jsonLines.size(), jsonStream) != batch.jsonLines.size()) {
        throw InputOutputError("cannot write the responses");
    }
    TabularRunFigures& part = batch.figures;
    totals.responses.merge(std::move(part.responses));
    warnings.merge(std::move(batch.warnings));
    totals.rowsGrouped += part.rowsGrouped;
    totals.rowsRejected += part.rowsRejected;
    totals.spellsRejected += part.spellsRejected;
    totals.spellRows += batch.tables.rows[spellsTable];
    totals.episodeRows += batch.tables.rows[episodesTable];
    totals.unbundledRows += batch.tables.rows[unbundledTable];
    totals.errorRows += batch.tables.rows[errorsTable];
    recycler.retire(std::move(batch));
}

std::string TabularGroupingRun::State::summaryJson() const {
    std::vector<std::string> inputs;
    for (const TabularRunOptions::Source& source : options.sources) inputs.push_back(source.name);
    return tabularSummaryJson(totals, inputs);
}

void TabularGroupingRun::State::printSummary(double seconds) const {
    const bool csvInput = options.input == TabularRunOptions::Format::csv;
    RunSummary summary;
    summary.read(csvInput ? "rows" : "lines", totals.rowsRead, totals.rowsGrouped, totals.rowsRejected,
                 totals.spellsRejected);
    summary.grouped(totals.responses);
    if (options.output == TabularRunOptions::Format::csv && options.tableSink == nullptr) {
        summary.written(options.outputPath, "spells.csv, episodes.csv, unbundled.csv, errors.csv, summary.json");
        summary.line("table rows: spells " + std::to_string(totals.spellRows) + ", episodes " +
                     std::to_string(totals.episodeRows) + ", unbundled " + std::to_string(totals.unbundledRows) +
                     ", errors " + std::to_string(totals.errorRows));
    }
    summary.datesConverted(dates, options.assembly.dates);
    summary.throughput(totals.rowsRead, csvInput ? "rows" : "requests", seconds, options.jobs);
    summary.print(std::cerr);
}

void TabularGroupingRun::State::commitOutputs() {
    if (options.output == TabularRunOptions::Format::csv && options.tableSink != nullptr) {
        return;  // the sink has every row; what it makes of them is its own
    }
    if (options.output == TabularRunOptions::Format::csv) {
        OutputFile summary((std::filesystem::path(options.outputPath) / "summary.json").string());
        summary.write(summaryJson());
        // The tables appear only when all were written, and summary.json
        // last: tables beside a summary.json are one run's.
        std::vector<OutputFile*> files;
        for (auto& table : tableFiles) files.push_back(table.get());
        commitWithMarker(files, summary);
    } else if (jsonFile) {
        jsonFile->commit();
    } else if (std::fflush(jsonStream) != 0 || std::ferror(jsonStream)) {
        throw InputOutputError("cannot write the responses");
    }
}

int TabularGroupingRun::run() {
    State& run = *state;
    run.input = std::make_unique<SpellSource>(run.options, run.schema);
    // The reading thread only cuts the extract into pieces that the grouping
    // threads parse and assemble, unless spells are gathered from anywhere
    // in it.
    run.inPieces = run.input->readsInPieces();
    if (run.options.output == TabularRunOptions::Format::csv && run.options.outputPath.empty() &&
        run.options.tableSink == nullptr) {
        throw UsageError("tables need a directory: give -o DIR");
    }
    run.openOutputs();
    const auto start = std::chrono::steady_clock::now();
    OrderedPipeline<Batch> pipeline(run.options.jobs, run.options.jobs * batchesInFlightPerJob);
    pipeline.whenFewerWorkers([&run](std::size_t started, std::size_t asked, const std::string& reason) {
        std::ostream& notices = run.options.notices != nullptr ? *run.options.notices : std::cerr;
        notices << "velmar: warning: " << fewerWorkersWarning(started, asked, reason) << "\n" << std::flush;
    });
    pipeline.run([&run] { return run.readBatch(); },
                 [&run] {
                     auto buffer = std::make_shared<ResponseBuffer>(run.options.initialBuffer);
                     auto tables = std::make_shared<ResponseTableWriter>(run.layout);
                     return [&run, buffer, tables](Batch& batch) {
                         runAsGroupingWork([&] {
                             run.recycler.tidy();
                             run.groupBatch(batch, *buffer, *tables);
                         });
                     };
                 },
                 [&run](Batch& batch) { run.writeBatch(batch); });
    run.options.jobs = pipeline.workersStarted();
    // Gathered spells are counted as the reading thread assembles them.
    if (run.options.input == TabularRunOptions::Format::csv && !run.inPieces) {
        run.totals.rowsRead = run.input->rowsRead();
        run.dates = run.input->dateValues();
    }
    run.commitOutputs();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!run.options.quiet) run.printSummary(seconds);
    // About the data, so shown with --quiet too.
    std::ostringstream warningText;
    run.warnings.print(warningText, run.options.maxResponseSize);
    for (const std::string& warning : run.dates.warnings("--dates")) {
        warningText << "velmar: warning: " << warning << "\n";
    }
    std::ostream& notices = run.options.notices != nullptr ? *run.options.notices : std::cerr;
    notices << warningText.str() << std::flush;
    return exitDone;
}

const LineWarnings& TabularGroupingRun::warnings() const { return state->warnings; }

const DateValueCounts& TabularGroupingRun::dateValues() const { return state->dates; }

}  // namespace velmar::host
