#pragma once

#include "host/input/csv/ColumnMapping.h"
#include "host/input/csv/SpellAssembler.h"
#include "host/input/lines/LineWarnings.h"
#include "host/input/SpellSource.h"
#include "host/plugin/PluginHost.h"
#include "host/plugin/SchemaFields.h"
#include "host/runs/GroupingFigures.h"
#include "host/runs/TabularRunFigures.h"
#include "host/tables/TableSink.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmar::host {

// The options of a grouping run that reads CSV extracts or writes tables:
// its input (SpellInputOptions) and its output.
struct TabularRunOptions : SpellInputOptions {
    Format output = Format::csv;
    // Tables: the directory that receives episodes.csv, spells.csv,
    // unbundled.csv, errors.csv and summary.json. JSON Lines: the file, or
    // empty for standard output.
    std::string outputPath;
    // Tables: handed here as they are grouped instead of being written into
    // outputPath (which stays empty); the summary is then summaryJson().
    TableSink* tableSink = nullptr;
    std::size_t jobs = 1;
    std::size_t initialBuffer = 64 * 1024;
    // A longer response is answered with a HostError line (JSON Lines) or an
    // errors row (tables), and counted in a warning.
    std::size_t maxResponseSize = 64 * 1024 * 1024;
    bool quiet = false;
    // About how many input bytes a grouping thread takes at a time (tests
    // make it small to cut small inputs into many batches).
    std::size_t bytesPerBatch = 64 * 1024;
};

// Groups spells through a prepared plug-in on a number of threads, in input
// order and byte for byte the same for any number: spells assembled from CSV
// extracts (through the column mapping of each file's header) or requests
// read as JSON Lines, written as one JSON response per line or flattened into
// the four tables. Memory stays bounded by the batches in flight (and, when
// scattered spells are gathered, by their limit); nothing read is lost: a
// spell that cannot be grouped is an errors row (field "INPUT") in the
// tables and "{}" in JSON Lines, and the figures account for every row.
// Tables are written to temporary files renamed into place only when the run
// succeeds.
class TabularGroupingRun {
public:
    TabularGroupingRun(const PluginHost& host, const SchemaFields& schema, TabularRunOptions options);
    ~TabularGroupingRun();

    // Runs to the end; throws InputOutputError and UsageError.
    int run();
    const TabularRunFigures& figures() const;
    // The figures as summary.json holds them.
    std::string summaryJson() const;
    // What the run found worth a word about its lines (printed to the
    // options' notices at its end).
    const LineWarnings& warnings() const;
    // Its date values that were not eight digits, or were converted (their
    // warnings printed to the notices at its end).
    const DateValueCounts& dateValues() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace velmar::host
