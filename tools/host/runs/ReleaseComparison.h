#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace velmar::host {

// What the comparison reads from one grouping response: its spell "Id", the
// spell's "HRG" (only "APC" responses carry one), each episode's "HRG" in
// order, and the field and message of every error, the spell's and the
// episodes'. Only the first member of a name counts, as in every reading of
// responses by the host.
struct ResponseOutcome {
    bool grouped = false;  // an object with an "Episodes" array (the plug-in's "{}" is not)
    std::string id;
    std::optional<std::string> spellHrg;
    std::vector<std::string> episodeHrgs;
    std::vector<std::pair<std::string, std::string>> errors;  // field, message

    static ResponseOutcome read(std::string_view response);
};

// A count under the old release and under the new one.
struct OldAndNew {
    std::int64_t before = 0;
    std::int64_t after = 0;

    void add(const OldAndNew& other) {
        before += other.before;
        after += other.after;
    }
};

// The figures of grouping the same spells with two releases: per method, the
// spells compared and changed (their responses differ in any byte), the
// episodes whose HRG moved, "UZ01Z" and grouping errors under each release;
// the movements from each old HRG to each new one; the errors by field and
// message. Spells are added from any number of threads into figures of
// their own and merged in input order.
//
// A movement counts episodes (each episode's HRG, old against new, by
// position) and spells: an "APC" spell under its spell HRG, a spell of the
// other methods (which have no spell HRG) once under each distinct movement
// of its episodes. Unchanged HRGs (old = new) are movements too, so that the
// table accounts for every spell and episode.
class ReleaseComparison {
public:
    struct MethodFigures {
        std::int64_t spells = 0;
        std::int64_t changed = 0;
        std::int64_t episodes = 0;
        std::int64_t episodesMoved = 0;  // whose HRG differs
        OldAndNew errorHrgEpisodes;      // episodes with HRG "UZ01Z"
        OldAndNew groupingErrors;
        OldAndNew notGrouped;            // answered without "Episodes" (not a request)
    };
    struct Movement {
        std::int64_t episodes = 0;
        std::int64_t spells = 0;
    };
    using MovementKey = std::tuple<std::string, std::string, std::string>;  // method, old HRG, new HRG
    using ErrorKey = std::pair<std::string, std::string>;                    // field, message

    // Counts one spell grouped by both releases; true when the responses differ.
    bool add(const std::string& method, std::string_view oldResponse, std::string_view newResponse);
    // Adds the figures of a later part of the same run.
    void merge(ReleaseComparison&& later);

    const std::map<std::string, MethodFigures>& methods() const { return byMethod; }
    const std::map<MovementKey, Movement>& movements() const { return moves; }
    const std::map<ErrorKey, OldAndNew>& errors() const { return errorCounts; }
    MethodFigures totals() const;

private:
    void countOutcome(MethodFigures& figures, const ResponseOutcome& outcome, bool old);

    std::map<std::string, MethodFigures> byMethod;
    std::map<MovementKey, Movement> moves;
    std::map<ErrorKey, OldAndNew> errorCounts;
};

}  // namespace velmar::host
