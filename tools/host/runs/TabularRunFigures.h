#pragma once

#include "host/runs/GroupingFigures.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmar::host {

// What a run read, grouped and rejected, for the summaries: the figures of
// the responses themselves (as every grouping run counts them) and the rows
// of the input.
struct TabularRunFigures {
    GroupingFigures responses;
    std::int64_t rowsRead = 0;  // CSV rows after the header, or request lines
    std::int64_t rowsGrouped = 0;
    std::int64_t rowsRejected = 0;
    std::int64_t spellsRejected = 0;
    std::int64_t spellRows = 0, episodeRows = 0, unbundledRows = 0, errorRows = 0;  // table rows written
};

// The figures as summary.json holds them, one JSON object (indented by two,
// ending in a line end): the inputs by name, the row and spell counts, the
// grouping errors by field and message, {"field":"Age","message":"is
// blank","count":40}, most frequent first (the same message of two fields is
// two entries), and the rows of each table. Every writer of tables (the
// command line, the Python package) gives this form.
std::string tabularSummaryJson(const TabularRunFigures& figures, const std::vector<std::string>& inputs);

}  // namespace velmar::host
