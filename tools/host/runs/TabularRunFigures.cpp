#include "host/runs/TabularRunFigures.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <map>
#include <utility>

namespace velmar::host {

std::string tabularSummaryJson(const TabularRunFigures& totals, const std::vector<std::string>& inputs) {
    const GroupingFigures& responses = totals.responses;
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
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
    const std::map<std::string, std::int64_t> byMessage = responses.errorsByMessage();
    std::vector<std::pair<std::string, std::int64_t>> errors(byMessage.begin(), byMessage.end());
    std::stable_sort(errors.begin(), errors.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    writer.Key("groupingErrors");
    writer.StartArray();
    for (const auto& [message, number] : errors) {
        writer.StartObject();
        writer.Key("message");
        writer.String(message.c_str(), static_cast<rapidjson::SizeType>(message.size()));
        count("count", number);
        writer.EndObject();
    }
    writer.EndArray();
    count("unparsableLines", responses.unparsableLines);
    writer.Key("firstUnparsable");
    writer.StartArray();
    for (const GroupingFigures::Location& location : responses.firstUnparsable) {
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
