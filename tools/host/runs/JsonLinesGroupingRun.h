#pragma once

#include "host/input/SpellSource.h"
#include "host/plugin/PluginHost.h"
#include "host/runs/GroupingFigures.h"
#include "host/text/DateValues.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmar::host {

// The options of a grouping run from JSON Lines to JSON Lines.
struct JsonLinesRunOptions {
    std::vector<SpellInputOptions::Source> sources;
    // The responses' file; "-" (or empty) is standard output.
    std::string outputPath = "-";
    // The "Group" of a request object that has none (--method).
    std::optional<std::string> method;
    std::size_t jobs = 1;
    std::size_t initialBuffer = 64 * 1024;
    // A longer response is answered with a HostError line and counted in a
    // warning.
    std::size_t maxResponseSize = 64 * 1024 * 1024;
    // No progress line and no summary; warnings about the input stay.
    bool quiet = false;
    // Numbers and booleans among the data items become strings (--stringify).
    bool stringify = false;
    // Date items' values in other spellings turned into eight digits before
    // grouping (--dates); without it they are counted in a warning.
    DateConversion dates;
    // --max-unparsable: how many lines answered "{}" the run allows.
    std::optional<std::int64_t> maxAnsweredEmpty;
    // About how many input bytes a grouping thread takes at a time: enough
    // that handing them from thread to thread costs nothing beside grouping
    // them, few enough that every thread has several batches to take and the
    // batches in flight hold little (tests make it small to cut small inputs
    // into many batches).
    std::size_t bytesPerBatch = 64 * 1024;
};

// Groups request lines through a prepared plug-in on a number of threads and
// writes one response line per request line, in input order and byte for byte
// the same for any number of threads. Blank lines are skipped; every other
// line is answered, "{}" for a line that is not a request. The reading thread
// only cuts the input into batches of whole lines (LineRunReader) and the
// writing thread only writes finished batches in order: everything done per
// line (checking it, counting and converting its dates, grouping it, counting
// its response) is done by the grouping threads. Memory stays bounded by the batches in flight. The output file appears
// only when the run succeeds (standard output is written as it comes). An input in which no line was a request fails,
// naming what it probably is.
class JsonLinesGroupingRun {
public:
    // Refuses (UsageError) an output that is one of the inputs.
    JsonLinesGroupingRun(const PluginHost& host, JsonLinesRunOptions options);
    ~JsonLinesGroupingRun();

    // Runs to the end; throws InputOutputError.
    int run();
    const GroupingFigures& figures() const;
    // The date values that were not eight digits, or were converted.
    const DateValueCounts& dateValues() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace velmar::host
