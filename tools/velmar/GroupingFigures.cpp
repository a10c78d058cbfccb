/*
 * Counts what plug-in responses contain and remembers where unparsable input lines were. Each
 * response is parsed once and its errors are tallied by message, both at the top level and inside
 * episodes. Separate tallies can be combined with merge, which expects the later part of the input
 * as its argument so that the kept locations stay in input order.
 */
#include "GroupingFigures.h"

#include <rapidjson/document.h>

#include <cstring>

namespace velmar::host {

namespace {

// Limits only the remembered locations; unparsableLines goes on counting past it.
constexpr std::size_t unparsableShown = 10;

void countErrors(const rapidjson::Value& record, std::map<std::string, std::int64_t>& errorsByMessage) {
    auto errors = record.FindMember("Errors");
    if (errors == record.MemberEnd() || !errors->value.IsArray()) return;
    for (const rapidjson::Value& error : errors->value.GetArray()) {
        if (!error.IsObject()) continue;
        auto message = error.FindMember("Message");
        if (message != error.MemberEnd() && message->value.IsString()) {
            ++errorsByMessage[std::string(message->value.GetString(), message->value.GetStringLength())];
        }
    }
}

}  // namespace

void GroupingFigures::addResponse(std::string_view response) {
    // Counted before parsing, so a response that is not a JSON object still adds a request. One
    // without an "Episodes" array adds its errors but no spell.
    ++requests;
    rapidjson::Document document;
    document.Parse(response.data(), response.size());
    if (document.HasParseError() || !document.IsObject()) return;
    countErrors(document, errorsByMessage);
    auto episodeArray = document.FindMember("Episodes");
    if (episodeArray == document.MemberEnd() || !episodeArray->value.IsArray()) return;
    ++spells;
    for (const rapidjson::Value& episode : episodeArray->value.GetArray()) {
        ++episodes;
        if (!episode.IsObject()) continue;
        countErrors(episode, errorsByMessage);
        auto hrg = episode.FindMember("HRG");
        if (hrg != episode.MemberEnd() && hrg->value.IsString() && std::strcmp(hrg->value.GetString(), "UZ01Z") == 0) {
            ++errorHrgEpisodes;
        }
    }
}

void GroupingFigures::addUnparsable(const std::string& source, std::int64_t line) {
    ++unparsableLines;
    if (firstUnparsable.size() < unparsableShown) firstUnparsable.push_back({source, line});
}

void GroupingFigures::merge(GroupingFigures&& later) {
    requests += later.requests;
    spells += later.spells;
    episodes += later.episodes;
    errorHrgEpisodes += later.errorHrgEpisodes;
    for (auto& [message, count] : later.errorsByMessage) errorsByMessage[message] += count;
    unparsableLines += later.unparsableLines;
    for (Location& location : later.firstUnparsable) {
        // With 8 locations held and 5 arriving, the first 2 are moved over and the rest dropped.
        if (firstUnparsable.size() >= unparsableShown) break;
        firstUnparsable.push_back(std::move(location));
    }
}

}  // namespace velmar::host
