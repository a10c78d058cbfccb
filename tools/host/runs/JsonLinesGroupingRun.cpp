#include "host/runs/JsonLinesGroupingRun.h"

#include "host/CommandErrors.h"
#include "host/input/lines/BlockInput.h"
#include "host/input/lines/LineRunReader.h"
#include "host/input/lines/LineWarnings.h"
#include "host/input/lines/RequestDates.h"
#include "host/input/lines/RequestShape.h"
#include "host/input/lines/RequestStringifier.h"
#include "host/output/Interruption.h"
#include "host/output/NumberText.h"
#include "host/output/OutputFile.h"
#include "host/output/Utf8Text.h"
#include "host/plugin/SchemaFields.h"
#include "host/runs/BatchRecycler.h"
#include "host/runs/GroupingFailure.h"
#include "host/runs/OrderedPipeline.h"
#include "host/runs/RunSummary.h"
#include "host/text/InputKindHint.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <sstream>

namespace velmar::host {

namespace {

// Batches in flight, per grouping thread: enough that the others go on while
// the batch to be written next is slow, and few, since each holds its run of
// input and the responses made of it; and together no more input than a
// megabyte a thread. More buys no speed and only memory.
constexpr std::size_t batchesInFlightPerJob = 4;
constexpr std::size_t inputBytesInFlightPerJob = 1 << 20;

// A run of consecutive whole lines of one source, cut by the reading thread
// without looking into them, and everything the grouping thread made of it:
// its responses, figures and warnings, and where its first line that is not
// blank stands (for the message of an input in which no line was a request).
struct Batch {
    std::size_t source = 0;
    LineRun lines;
    std::string output;
    GroupingFigures figures;
    LineWarnings warnings;
    DateValueCounts dates;
    std::optional<std::int64_t> firstLine;
    std::string firstLineStart;

    // Frees what the batch counted and keeps its buffers for the next
    // (BatchRecycler), but those of a batch of one very long line.
    void emptyForReuse() {
        constexpr std::size_t largestKept = 4 << 20;
        if (lines.capacity() > largestKept) lines = LineRun();
        if (output.capacity() > largestKept) output = std::string();
        output.clear();
        figures = GroupingFigures();
        warnings = LineWarnings();
        dates = DateValueCounts();
        firstLine.reset();
        firstLineStart.clear();
    }
};

bool isBlank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// `"Group":"NAME"`, escaped as JSON.
std::string groupMember(const std::string& method) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(method.c_str(), static_cast<rapidjson::SizeType>(method.size()));
    return std::string("\"Group\":") + buffer.GetString();
}

// The names OutputFile compares the output with: "-" for standard input.
std::vector<std::string> inputNames(const std::vector<SpellInputOptions::Source>& sources) {
    std::vector<std::string> names;
    for (const SpellInputOptions::Source& source : sources) names.push_back(source.path.empty() ? "-" : source.path);
    return names;
}

}  // namespace

struct JsonLinesGroupingRun::State {
    State(const PluginHost& pluginHost, JsonLinesRunOptions runOptions)
        : host(pluginHost),
          options(std::move(runOptions)),
          sources(options.sources),
          output(options.outputPath.empty() ? "-" : options.outputPath, inputNames(options.sources)),
          defaultGroup(options.method ? std::optional<std::string>(groupMember(*options.method)) : std::nullopt),
          requestDates(SchemaFields(pluginHost.schema()), options.dates),
          jobs(options.jobs),
          initialBufferSize(options.initialBuffer),
          maxResponseSize(options.maxResponseSize),
          showProgress(!options.quiet && isatty(STDERR_FILENO)),
          showSummary(!options.quiet) {}

    int run();

    // The next batch of input lines, or null at the end of the last source.
    std::unique_ptr<Batch> readBatch();
    void groupBatch(Batch& batch, ResponseBuffer& buffer) const;
    void writeBatch(Batch& batch);
    void printProgress();
    void printSummary(double seconds) const;
    void printIgnoredValueWarnings() const;
    // The error for an input in which no line was a request, naming the
    // likely cause.
    std::string noRequestMessage() const;

    const PluginHost& host;
    JsonLinesRunOptions options;
    const std::vector<SpellInputOptions::Source>& sources;
    OutputFile output;
    std::optional<std::string> defaultGroup;
    RequestDates requestDates;
    std::size_t jobs;
    std::size_t initialBufferSize;
    std::size_t maxResponseSize;
    bool showProgress;
    bool showSummary;

    // Input state, used by the reading stage only.
    std::size_t currentSource = 0;
    std::unique_ptr<BlockInput> currentInput;
    std::unique_ptr<LineRunReader> currentReader;
    BatchRecycler<Batch> recycler;

    GroupingFigures figures;
    LineWarnings warnings;
    DateValueCounts dates;
    // The start of the first line that is not blank, and where it was, for noRequestMessage.
    std::optional<GroupingFigures::Location> firstLine;
    std::string firstLineStart;
    std::uint64_t totalInputBytes = 0;  // 0 when unknown
    std::uint64_t writtenInputBytes = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastProgress{};
};

void JsonLinesGroupingRun::State::groupBatch(Batch& batch, ResponseBuffer& buffer) const {
    const std::string& sourceName = sources[batch.source].name;
    std::string request;
    std::string oversized;
    std::string stringified;
    std::string dated;
    // Responses take about as many bytes as their requests.
    batch.output.reserve(batch.lines.size() + batch.lines.size() / 2);
    batch.lines.forEachLine([&](std::string_view lineText, std::int64_t lineNumber) {
        if (isBlank(lineText)) return;
        if (!batch.firstLine) {
            batch.firstLine = lineNumber;
            batch.firstLineStart.assign(lineText.substr(0, 64));
        }
        RequestShape shape;
        std::optional<bool> wellFormed;  // known once the shape has been read
        // What the plug-in gets: the line where it lies (NUL-terminated), or
        // a rewritten copy of it.
        const char* text = lineText.data();
        std::string_view rewritten = lineText;
        bool supplyGroup = false;
        const RequestLineLook look = requestDates.look(lineText);
        // The shape is read before grouping to supply a missing "Group" and
        // to find numbers and booleans among the data items, for a line that
        // may hold any. Otherwise only a line the plug-in answers with "{}"
        // is read, to tell why.
        if (defaultGroup.has_value() || look.mayHoldNumbersOrBooleans) {
            wellFormed = shape.parse(lineText);
            supplyGroup = defaultGroup && *wellFormed && shape.rootIsObject() && !shape.rootHasGroup();
            if (*wellFormed && (shape.isRequest() || supplyGroup) && !shape.ignoredValues().empty()) {
                std::size_t converted = options.stringify ? stringifyItemValues(lineText, stringified) : 0;
                if (converted > 0) {
                    batch.figures.stringifiedValues += static_cast<std::int64_t>(converted);
                    rewritten = stringified;
                    text = stringified.c_str();
                } else {
                    batch.figures.addIgnoredValues(shape.ignoredValues());
                }
            }
        }
        // Only a line whose dates may be written otherwise is parsed for them.
        if (look.mayHoldOtherDates) {
            const std::string_view converted =
                requestDates.apply(rewritten, sourceName, lineNumber, batch.dates, dated);
            if (converted.data() != rewritten.data()) {
                rewritten = converted;
                text = dated.c_str();
            }
        }
        if (supplyGroup) {
            request = shape.withFirstMember(rewritten, *defaultGroup);
            text = request.c_str();
        }
        const bool validLine = isValidUtf8(lineText);
        if (!validLine) batch.warnings.invalidUtf8.add(sourceName, lineNumber);
        std::string_view response;
        std::optional<std::string_view> bounded = host.processWithin(text, buffer, maxResponseSize);
        if (bounded) {
            response = *bounded;
            if (validLine && !isValidUtf8(response)) batch.warnings.invalidUtf8Responses.add(sourceName, lineNumber);
        } else {
            batch.warnings.oversizedResponses.add(sourceName, lineNumber);
            oversized = oversizedResponseLine(sourceName, lineNumber, maxResponseSize);
            response = oversized;
        }
        if (response == "{}") {
            if (!wellFormed) wellFormed = shape.parse(lineText);
            if (!*wellFormed) {
                batch.figures.addUnparsable(sourceName, lineNumber);
            } else {
                std::string reason = shape.notRequestReason();
                batch.figures.addNotRequest(sourceName, lineNumber, reason.empty() ? "answered {}" : reason);
            }
        }
        batch.output.append(response);
        batch.output.push_back('\n');
        // Only the summary shows what a response holds; reading every
        // response for it costs about a sixth of what grouping it does.
        if (showSummary) {
            batch.figures.addResponse(response);
        } else {
            batch.figures.addUnreadResponse();
        }
    });
}

std::unique_ptr<Batch> JsonLinesGroupingRun::State::readBatch() {
    while (currentSource < sources.size()) {
        const SpellInputOptions::Source& source = sources[currentSource];
        if (!currentReader) {
            currentInput = source.path.empty() ? std::make_unique<BlockInput>() : std::make_unique<BlockInput>(source.path);
            currentReader = std::make_unique<LineRunReader>(*currentInput, source.name, options.bytesPerBatch);
        }
        std::unique_ptr<Batch> batch = recycler.take();
        batch->source = currentSource;
        if (currentReader->next(batch->lines)) return batch;
        currentReader.reset();
        currentInput.reset();
        ++currentSource;
    }
    return nullptr;
}

void JsonLinesGroupingRun::State::writeBatch(Batch& batch) {
    writtenInputBytes += batch.lines.size();
    if (!firstLine && batch.firstLine) {
        firstLine = GroupingFigures::Location{sources[batch.source].name, *batch.firstLine};
        firstLineStart = std::move(batch.firstLineStart);
    }
    figures.merge(std::move(batch.figures));
    warnings.merge(std::move(batch.warnings));
    dates.merge(batch.dates);
    const std::int64_t answeredEmpty = figures.unparsableLines + figures.notRequestLines;
    if (options.maxAnsweredEmpty && answeredEmpty > *options.maxAnsweredEmpty) {
        std::string counts;
        if (figures.unparsableLines > 0) {
            const GroupingFigures::Location& first = figures.firstUnparsable.front();
            counts += std::to_string(figures.unparsableLines) + " not JSON (the first " + first.source + ":" +
                      std::to_string(first.line) + ")";
        }
        if (figures.notRequestLines > 0) {
            const GroupingFigures::Location& first = figures.firstNotRequests.front();
            counts += std::string(counts.empty() ? "" : ", ") + std::to_string(figures.notRequestLines) +
                      " not a request (the first " + first.source + ":" + std::to_string(first.line) + ", " +
                      first.detail + ")";
        }
        throw InputOutputError("more than " + std::to_string(*options.maxAnsweredEmpty) +
                               " lines were answered {} (--max-unparsable): " + counts);
    }
    output.write(batch.output);
    recycler.retire(std::move(batch));
    if (showProgress) printProgress();
}

void JsonLinesGroupingRun::State::printProgress() {
    auto now = std::chrono::steady_clock::now();
    if (now - lastProgress < std::chrono::milliseconds(250)) return;
    lastProgress = now;
    double seconds = std::chrono::duration<double>(now - start).count();
    double rate = seconds > 0 ? static_cast<double>(figures.requests) / seconds : 0;
    std::ostringstream line;
    line << "\r\033[K" << "velmar: " << figures.requests << " records, " << static_cast<long long>(rate) << "/s, "
         << formatDuration(seconds) << " elapsed";
    if (totalInputBytes > 0 && writtenInputBytes > 0) {
        double share = std::min(1.0, static_cast<double>(writtenInputBytes) / static_cast<double>(totalInputBytes));
        char percent[16];
        std::snprintf(percent, sizeof percent, "%.0f%%", share * 100);
        line << ", " << percent << ", " << formatDuration(seconds / share - seconds) << " left";
    }
    std::cerr << line.str() << std::flush;
}


void JsonLinesGroupingRun::State::printSummary(double seconds) const {
    RunSummary summary;
    summary.linesAnswered(figures);
    summary.grouped(figures);
    summary.datesConverted(dates, options.dates);
    summary.throughput(figures.requests, "requests", seconds, jobs);
    summary.print(std::cerr);
}

void JsonLinesGroupingRun::State::printIgnoredValueWarnings() const {
    std::ostringstream out;
    for (const auto& [item, counts] : figures.ignoredValues) {
        std::string values;
        if (counts.numbers > 0) values = withThousands(counts.numbers) + " number";
        if (counts.booleans > 0) {
            values += (values.empty() ? "" : " and ") + withThousands(counts.booleans) + " boolean";
        }
        const bool one = counts.numbers + counts.booleans == 1;
        out << "velmar: warning: " << item << ": " << values << (one ? " value" : " values")
            << " ignored; values must be strings; --stringify converts them\n";
    }
    std::cerr << out.str() << std::flush;
}

std::string JsonLinesGroupingRun::State::noRequestMessage() const {
    std::string where = firstLine ? firstLine->source : "the input";
    std::string message = "no line of " + where + " was a request";
    std::string kind = likelyInputKind(firstLineStart);
    if (!kind.empty()) return message + ": it looks like " + kind;
    bool noGroup = !figures.firstNotRequests.empty() && figures.unparsableLines == 0;
    for (const GroupingFigures::Location& location : figures.firstNotRequests) {
        if (location.detail != "no \"Group\"") noGroup = false;
    }
    if (noGroup) return message + ": no line names its method in \"Group\" (give it with --method NAME)";
    if (figures.unparsableLines > 0) {
        return message + ": the lines are not JSON (the first is " + figures.firstUnparsable.front().source + ":" +
               std::to_string(figures.firstUnparsable.front().line) + "); velmar group reads JSON Lines, one "
               "request object per line";
    }
    const GroupingFigures::Location& first = figures.firstNotRequests.front();
    return message + " (the first is " + first.source + ":" + std::to_string(first.line) + ": " + first.detail + ")";
}

int JsonLinesGroupingRun::State::run() {
    for (const SpellInputOptions::Source& source : sources) {
        std::error_code error;
        if (source.path.empty() || !std::filesystem::is_regular_file(source.path, error)) {
            totalInputBytes = 0;
            break;
        }
        totalInputBytes += std::filesystem::file_size(source.path, error);
    }
    start = std::chrono::steady_clock::now();
    const std::size_t inputBytesInFlight =
        std::min(jobs, std::numeric_limits<std::size_t>::max() / inputBytesInFlightPerJob) * inputBytesInFlightPerJob;
    OrderedPipeline<Batch> pipeline(
        jobs, jobs * batchesInFlightPerJob,
        [](const Batch& batch) { return batch.lines.size(); }, inputBytesInFlight);
    pipeline.whenFewerWorkers([](std::size_t started, std::size_t asked, const std::string& reason) {
        std::cerr << "velmar: warning: " << fewerWorkersWarning(started, asked, reason) << "\n" << std::flush;
    });
    try {
        StopOnInterruption stop([&pipeline] { pipeline.cancel(); });
        pipeline.run([this] { return readBatch(); },
                     [this] {
                         auto buffer = std::make_shared<ResponseBuffer>(initialBufferSize);
                         return [this, buffer](Batch& batch) {
                             runAsGroupingWork([&] {
                                 recycler.tidy();
                                 groupBatch(batch, *buffer);
                             });
                         };
                     },
                     [this](Batch& batch) { writeBatch(batch); });
        throwIfInterrupted();
        jobs = pipeline.workersStarted();
        output.commit();
    } catch (...) {
        if (showProgress) std::cerr << "\r\033[K" << std::flush;
        throw;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (showProgress) std::cerr << "\r\033[K" << std::flush;
    if (showSummary) printSummary(seconds);
    // Warnings are about the data, not the run: shown even with --quiet.
    std::ostringstream warningText;
    warnings.print(warningText, maxResponseSize);
    for (const std::string& warning : dates.warnings("--dates")) warningText << "velmar: warning: " << warning << "\n";
    std::cerr << warningText.str() << std::flush;
    printIgnoredValueWarnings();
    // Lines were read, and none of them was something to group: the input
    // is not what it was taken for.
    if (figures.requests > 0 && figures.groupedRequests() == 0) throw InputOutputError(noRequestMessage());
    return exitDone;
}

JsonLinesGroupingRun::JsonLinesGroupingRun(const PluginHost& host, JsonLinesRunOptions options)
    : state(std::make_unique<State>(host, std::move(options))) {}

JsonLinesGroupingRun::~JsonLinesGroupingRun() = default;

int JsonLinesGroupingRun::run() { return state->run(); }

const GroupingFigures& JsonLinesGroupingRun::figures() const { return state->figures; }

const DateValueCounts& JsonLinesGroupingRun::dateValues() const { return state->dates; }

}  // namespace velmar::host
