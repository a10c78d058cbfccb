#pragma once

#include "host/input/lines/RequestShape.h"
#include "host/tables/ResponseTableWriter.h"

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
        std::string detail = {};  // why the line is not a request
    };
    // An error's "Field" and "Message".
    using ErrorKind = std::pair<std::string, std::string>;

    std::int64_t requests = 0;
    std::int64_t spells = 0;    // responses holding an "Episodes" array
    std::int64_t episodes = 0;  // entries of those arrays
    std::int64_t errorHrgEpisodes = 0;  // episodes whose "HRG" is "UZ01Z"
    std::map<ErrorKind, std::int64_t> errorsByFieldAndMessage;  // spell and episode errors
    // Lines answered "{}": those that are not JSON and those that are JSON
    // but not a request.
    std::int64_t unparsableLines = 0;
    std::vector<Location> firstUnparsable;  // the first ten, in input order
    std::int64_t notRequestLines = 0;
    std::vector<Location> firstNotRequests;  // the first ten, in input order
    // Numbers and booleans in data items, which the plug-in ignores, by item;
    // and how many of them --stringify turned into strings.
    IgnoredValues ignoredValues;
    std::int64_t stringifiedValues = 0;

    // Counts one response text.
    void addResponse(std::string_view response);
    // Counts one response as ResponseTableWriter read it (the same figures
    // as addResponse on its text).
    void addResponse(const ResponseCounts& counts);
    // Counts one response without reading it: its spells, episodes and
    // errors stay uncounted, for a run that shows no summary.
    void addUnreadResponse() { ++requests; }
    void addUnparsable(const std::string& source, std::int64_t line);
    void addNotRequest(const std::string& source, std::int64_t line, std::string reason);
    void addIgnoredValues(const IgnoredValues& values);
    // The errors by message alone, whatever their field.
    std::map<std::string, std::int64_t> errorsByMessage() const;
    // Lines that were requests: grouped, whatever the answer.
    std::int64_t groupedRequests() const { return requests - unparsableLines - notRequestLines; }
    // Adds the figures of a later part of the same run.
    void merge(GroupingFigures&& later);

    // Where addResponse reads a response: a copy whose strings the reader
    // decodes in place, its room kept from one response to the next. No figure.
    std::string responseCopy;
};

// An error as the summary shows it: "Age: is invalid", or the message alone
// when the error names no field.
std::string errorKindText(const GroupingFigures::ErrorKind& kind);

}  // namespace velmar::host
