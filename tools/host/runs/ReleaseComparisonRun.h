#pragma once

#include "host/input/SpellSource.h"
#include "host/plugin/PluginHost.h"
#include "host/plugin/SchemaFields.h"
#include "host/runs/ReleaseComparison.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velmar::host {

// The options of a comparison of two releases: the input, as for grouping,
// and where the results go.
struct ComparisonRunOptions : SpellInputOptions {
    std::string oldName;  // the releases as the summary names them (their directories)
    std::string newName;
    // Receives transitions.csv, changed.jsonl and summary.json (made if missing).
    std::string outputDirectory;
    std::size_t jobs = 1;
    std::size_t initialBuffer = 64 * 1024;
    bool quiet = false;
};

// Groups every spell of the input with two prepared plug-in instances, one
// per release, in one pass over the input on a number of threads (each
// thread asks both instances in turn), and writes in input order, the same
// for any number of threads:
//
//   transitions.csv  Method, OldHRG, NewHRG, Episodes, Spells: every movement
//                    (see ReleaseComparison), unchanged HRGs included
//   changed.jsonl    one line per spell whose responses differ: where it was
//                    read ("source", "line"), its "key", its "method", and the
//                    "old" and "new" responses as they are
//   summary.json     the run's figures, in all and per method
//
// The files are written under temporary names and renamed into place only
// when the run succeeds. Spells the input cannot give (a CSV spell with a
// problem) are counted as rejected and grouped by neither release.
class ReleaseComparisonRun {
public:
    ReleaseComparisonRun(const PluginHost& oldHost, const PluginHost& newHost, const SchemaFields& schema,
                         ComparisonRunOptions options);
    ~ReleaseComparisonRun();

    // Runs to the end; throws InputOutputError and UsageError.
    int run();
    const ReleaseComparison& figures() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace velmar::host
