/*
 * Reduces the responses of two releases to the same spell to their HRGs and errors, and counts
 * what differs. ResponseOutcome::read does the reduction; add() compares two outcomes and records
 * them in three maps: by method, by movement and by error. Nothing here locks, so threads need
 * objects of their own, which merge() then sums into one. totals() is worked out from the methods'
 * figures at each call.
 */
#include "host/runs/ReleaseComparison.h"

#include "host/JsonAllocation.h"
#include "plugin/InProcessCore.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <set>

namespace velmar::host {

namespace {


// The string member `name` of `object`, when its first member of that name is a string.
std::optional<std::string> stringMember(const HostJsonValue& object, const char* name) {
    auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsString()) return std::nullopt;
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

// Appends to `errors`, so read() can gather the spell's errors and then each episode's in one
// list. Entries that are no objects are skipped; a missing or non-string "Field" or "Message"
// becomes "".
void readErrors(const HostJsonValue& object, std::vector<std::pair<std::string, std::string>>& errors) {
    auto list = object.FindMember("Errors");
    if (list == object.MemberEnd() || !list->value.IsArray()) return;
    for (const HostJsonValue& error : list->value.GetArray()) {
        if (!error.IsObject()) continue;
        errors.emplace_back(stringMember(error, "Field").value_or(""), stringMember(error, "Message").value_or(""));
    }
}

}  // namespace

// Text that does not parse, a root that is no object and a missing "Episodes" array all give the
// same result: `grouped` false and everything else empty, even if an "Id" was there.
ResponseOutcome ResponseOutcome::read(std::string_view response) {
    ResponseOutcome outcome;
    HostJsonDocument document;
    document.Parse(response.data(), response.size());
    if (document.HasParseError() || !document.IsObject()) return outcome;
    auto episodes = document.FindMember("Episodes");
    if (episodes == document.MemberEnd() || !episodes->value.IsArray()) return outcome;
    outcome.grouped = true;
    outcome.id = stringMember(document, "Id").value_or("");
    outcome.spellHrg = stringMember(document, "HRG");
    readErrors(document, outcome.errors);
    for (const HostJsonValue& episode : episodes->value.GetArray()) {
        // An episode that is no object still takes a place, with an empty HRG, because add() pairs
        // old and new episodes by index.
        if (!episode.IsObject()) {
            outcome.episodeHrgs.emplace_back();
            continue;
        }
        outcome.episodeHrgs.push_back(stringMember(episode, "HRG").value_or(""));
        readErrors(episode, outcome.errors);
    }
    return outcome;
}

// Counts one side of a spell, so add() calls it twice. An ungrouped side adds to `notGrouped`
// alone.
void ReleaseComparison::countOutcome(MethodFigures& figures, const ResponseOutcome& outcome, bool old) {
    std::int64_t& notGrouped = old ? figures.notGrouped.before : figures.notGrouped.after;
    if (!outcome.grouped) {
        ++notGrouped;
        return;
    }
    std::int64_t& errorHrgs = old ? figures.errorHrgEpisodes.before : figures.errorHrgEpisodes.after;
    errorHrgs += std::count_if(outcome.episodeHrgs.begin(), outcome.episodeHrgs.end(),
                               [](const std::string& hrg) { return isErrorHrg(hrg); });
    (old ? figures.groupingErrors.before : figures.groupingErrors.after) +=
        static_cast<std::int64_t>(outcome.errors.size());
    // An error repeated within a response counts each time: the same field and message on two
    // episodes adds 2.
    for (const auto& error : outcome.errors) {
        OldAndNew& count = errorCounts[error];
        ++(old ? count.before : count.after);
    }
}

bool ReleaseComparison::add(const std::string& method, std::string_view oldResponse, std::string_view newResponse) {
    MethodFigures& figures = byMethod[method];
    ++figures.spells;
    const bool changed = oldResponse != newResponse;
    const ResponseOutcome before = ResponseOutcome::read(oldResponse);
    // Identical responses are parsed once, as they must have the same outcome.
    const ResponseOutcome after = changed ? ResponseOutcome::read(newResponse) : before;
    if (changed) ++figures.changed;
    countOutcome(figures, before, true);
    countOutcome(figures, after, false);
    // With neither side grouped there are no HRGs to compare, so the spell enters no movement.
    if (!before.grouped && !after.grouped) return changed;

    const std::size_t episodeCount = std::max(before.episodeHrgs.size(), after.episodeHrgs.size());
    figures.episodes += static_cast<std::int64_t>(episodeCount);
    std::set<std::pair<std::string, std::string>> spellMovements;
    // The longer side sets the count and the shorter is filled with "": old A, B against new A
    // gives A to A and B to "", one episode moved.
    for (std::size_t index = 0; index < episodeCount; ++index) {
        const std::string& from = index < before.episodeHrgs.size() ? before.episodeHrgs[index] : std::string();
        const std::string& to = index < after.episodeHrgs.size() ? after.episodeHrgs[index] : std::string();
        if (from != to) ++figures.episodesMoved;
        ++moves[{method, from, to}].episodes;
        spellMovements.emplace(from, to);
    }
    if (before.spellHrg || after.spellHrg) {
        ++moves[{method, before.spellHrg.value_or(""), after.spellHrg.value_or("")}].spells;
    } else {
        // Episodes moving A to B, A to B and C to C add one spell to each of two movements, so
        // these spell counts can sum to more than the spells compared.
        for (const auto& [from, to] : spellMovements) ++moves[{method, from, to}].spells;
    }
    return changed;
}

// Every figure is a plain sum, so a key missing here starts from zeros. A new count in
// MethodFigures has to be added both here and in totals().
void ReleaseComparison::merge(ReleaseComparison&& later) {
    for (auto& [method, part] : later.byMethod) {
        MethodFigures& figures = byMethod[method];
        figures.spells += part.spells;
        figures.changed += part.changed;
        figures.episodes += part.episodes;
        figures.episodesMoved += part.episodesMoved;
        figures.errorHrgEpisodes.add(part.errorHrgEpisodes);
        figures.groupingErrors.add(part.groupingErrors);
        figures.notGrouped.add(part.notGrouped);
    }
    for (auto& [key, part] : later.moves) {
        Movement& movement = moves[key];
        movement.episodes += part.episodes;
        movement.spells += part.spells;
    }
    for (auto& [key, part] : later.errorCounts) errorCounts[key].add(part);
}

ReleaseComparison::MethodFigures ReleaseComparison::totals() const {
    MethodFigures all;
    for (const auto& [method, part] : byMethod) {
        all.spells += part.spells;
        all.changed += part.changed;
        all.episodes += part.episodes;
        all.episodesMoved += part.episodesMoved;
        all.errorHrgEpisodes.add(part.errorHrgEpisodes);
        all.groupingErrors.add(part.groupingErrors);
        all.notGrouped.add(part.notGrouped);
    }
    return all;
}

}  // namespace velmar::host
