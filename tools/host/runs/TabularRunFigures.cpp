/*
 * Streams a run's totals through one JSON writer into a buffer in memory and returns the text. The
 * writer emits members as it is called, so the order of the statements is the order of the members
 * in the summary. Counts are copied as given; none is added up or checked against another.
 */
#include "host/runs/TabularRunFigures.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <utility>

namespace velmar::host {

std::string tabularSummaryJson(const TabularRunFigures& totals, const std::vector<std::string>& inputs) {
    const GroupingFigures& responses = totals.responses;
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    // Writes a name and its number into whichever object is open, so it serves the top level, the
    // error entries and "tableRows" alike; it must not be called directly inside an array.
    auto count = [&](const char* name, std::int64_t value) {
        writer.Key(name);
        writer.Int64(value);
    };
    writer.StartObject();
    writer.Key("inputs");
    writer.StartArray();
    for (const std::string& input : inputs) writer.String(input.c_str(), static_cast<rapidjson::SizeType>(input.size()));
    writer.EndArray();
    count("rowsRead", totals.rowsRead);
    count("rowsGrouped", totals.rowsGrouped);
    count("rowsRejected", totals.rowsRejected);
    count("spellsRejected", totals.spellsRejected);
    count("requests", responses.requests);
    count("spellsGrouped", responses.spells);
    count("episodesGrouped", responses.episodes);
    count("episodesWithErrorHrg", responses.errorHrgEpisodes);
    // Copied because `totals` is const and sorting needs random access.
    std::vector<std::pair<GroupingFigures::ErrorKind, std::int64_t>> errors(responses.errorsByFieldAndMessage.begin(),
                                                                            responses.errorsByFieldAndMessage.end());
    // Stable, so entries of equal count keep the order they were copied in: counts 3, 40, 3 become
    // 40, 3, 3 with the earlier 3 still first.
    std::stable_sort(errors.begin(), errors.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    writer.Key("groupingErrors");
    writer.StartArray();
    for (const auto& [kind, number] : errors) {
        writer.StartObject();
        writer.Key("field");
        writer.String(kind.first.c_str(), static_cast<rapidjson::SizeType>(kind.first.size()));
        writer.Key("message");
        writer.String(kind.second.c_str(), static_cast<rapidjson::SizeType>(kind.second.size()));
        count("count", number);
        writer.EndObject();
    }
    writer.EndArray();
    count("unparsableLines", responses.unparsableLines);
    writer.Key("firstUnparsable");
    writer.StartArray();
    for (const GroupingFigures::Location& location : responses.firstUnparsable) {
        // Gives, say, "a.jsonl:7". The writer copies the characters into the buffer, so the
        // temporary string may end with the statement.
        writer.String((location.source + ":" + std::to_string(location.line)).c_str());
    }
    writer.EndArray();
    writer.Key("tableRows");
    writer.StartObject();
    count("spells", totals.spellRows);
    count("episodes", totals.episodeRows);
    count("unbundled", totals.unbundledRows);
    count("errors", totals.errorRows);
    writer.EndObject();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace velmar::host
