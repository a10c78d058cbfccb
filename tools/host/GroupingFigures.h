#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar::host {

// The figures of a grouping run that the summary reports, gathered from the
// responses themselves so that they always agree with what was written.
struct GroupingFigures {
    struct Location {
        std::string source;
        std::int64_t line;
    };

    std::int64_t requests = 0;
    std::int64_t spells = 0;    // responses holding an "Episodes" array
    std::int64_t episodes = 0;  // entries of those arrays
    std::int64_t errorHrgEpisodes = 0;  // episodes whose "HRG" is "UZ01Z"
    std::map<std::string, std::int64_t> errorsByMessage;  // spell and episode errors
    std::int64_t unparsableLines = 0;
    std::vector<Location> firstUnparsable;  // the first ten, in input order

    // Counts one response text.
    void addResponse(std::string_view response);
    void addUnparsable(const std::string& source, std::int64_t line);
    // Adds the figures of a later part of the same run.
    void merge(GroupingFigures&& later);
};

}  // namespace velmar::host
