#pragma once

#include "host/runs/GroupingFigures.h"
#include "host/text/DateValues.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

namespace velmar::host {

// The summary a run prints on standard error when it ends, one "velmar: "
// line a figure, in the wording every run shares: `velmar group` from JSON
// Lines and into tables, and `velmar compare`. Lines are gathered and printed
// at once, so that they are not interleaved with other output.
class RunSummary {
public:
    // "lines read: 17 (15 grouped, 2 answered {}: 1 not JSON, 1 not a request)"
    void linesAnswered(const GroupingFigures& figures);
    // "lines read: 17 (15 grouped, 2 rejected)" or, for CSV extracts,
    // "rows read: 40 (38 grouped, 2 rejected in 1 spell)".
    void read(const char* unit, std::int64_t read, std::int64_t grouped, std::int64_t rejected,
              std::int64_t spellsRejected = 0);
    // Spells and episodes grouped, the episodes given the error HRG, the ten
    // most frequent grouping errors, the lines that were not JSON or not a
    // request, and the values --stringify converted.
    void grouped(const GroupingFigures& figures);
    // "--dates: 12 date values turned into YYYYMMDD (iso,dmy)"; nothing when
    // none was.
    void datesConverted(const DateValueCounts& dates, const DateConversion& conversion);
    // "written to DIR: spells.csv, episodes.csv" (what, as the run names it).
    void written(const std::string& where, const std::string& what);
    // "throughput: 1234 requests/s (2.5 s, 8 threads)"; `note` follows the
    // rate (", each grouped twice").
    void throughput(std::int64_t count, const char* unit, double seconds, std::size_t threads, const char* note = "");
    // A figure of the run's own, in its words.
    void line(const std::string& text);

    void print(std::ostream& out) const;

private:
    std::ostringstream lines;
};

// A duration as the host's messages show it: "under 1 ms", "340 ms",
// "12.3 s", "4:05 min", "1:02:09 h".
std::string formatDuration(double seconds);

// "12.34%": `part` of `whole` as a percentage with two decimals (0 of 0 is 0).
std::string percentOf(std::int64_t part, std::int64_t whole);

}  // namespace velmar::host
