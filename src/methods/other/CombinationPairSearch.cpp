#include "methods/other/CombinationPairSearch.h"

#include "model/ItemNames.h"
#include "model/Text.h"
#include "model/TraceStep.h"

#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace velmar {
namespace {

constexpr std::string_view investigationPrefix = "I ";
// Lists whose pairs number at most this are searched pair by pair.
constexpr std::size_t pairByPairLimit = 64;
constexpr std::string_view treatmentSeparator = "+T ";

// The record's state as the rules see it, apart from the values the search
// itself writes: rules only ever add (empty) items.
std::size_t itemCount(const Episode& record) { return record.itemCount(); }

struct Candidate {
    std::size_t treatmentPosition;
    const TriggerGroupList* groups;
};

// Tells the tracer what one matching pair's HRG did to the search.
void reportPair(GroupingTracer& tracer, const Episode& episode, std::string_view investigation,
                std::string_view treatment, std::string_view result, bool won, std::string_view smallest) {
    std::string code = std::string(investigationPrefix) + std::string(investigation) + std::string(treatmentSeparator) +
                       std::string(treatment);
    tracer.fact(episode, "combination \"" + code + "\"",
                won ? "\"" + std::string(result) + "\", the smallest so far"
                    : "\"" + std::string(result) + "\", not smaller than \"" + std::string(smallest) +
                          "\": the earlier pair stays");
}

// Tells the tracer which pair's HRG the search decided on, of how many that matched.
void reportWinner(GroupingTracer& tracer, const Episode& episode, const TriggerEntry* winner, std::size_t investigation,
                  std::size_t treatment, std::size_t matches) {
    if (winner == nullptr) {
        tracer.fact(episode, "no combination", "no pair of the investigations and treatments matched");
        return;
    }
    const std::string how = matches == 1
                                ? std::string("the only matching combination")
                                : "the smallest HRG of the " + text::decimal(static_cast<std::int64_t>(matches)) +
                                      " matching combinations (the earlier pair on a tie)";
    const TracedItem inputs[] = {{item::Invest, investigation}, {item::Treat, treatment}};
    tracer.decided(episode, {.item = item::HRG, .entry = winner, .how = how, .inputs = inputs});
}

}  // namespace

CombinationPairSearch::CombinationPairSearch(const TriggerTable& combinations) : combinations(combinations) {
    // A code "I a+T b+T c" is the pair (a, "b+T c") as well as ("a+T b", c):
    // index it under every split, so that each pair finds the code it builds.
    // The pairs of one investigation are tried in the order of their
    // treatments' positions in the request (the search sorts them), and no two
    // of them name the same treatment, so the order of this index never shows.
    for (const auto& [code, groups] : combinations.codes()) {
        if (!code.starts_with(investigationPrefix)) continue;
        for (std::size_t split = code.find(treatmentSeparator, investigationPrefix.size());
             split != std::string_view::npos; split = code.find(treatmentSeparator, split + 1)) {
            byInvestigation[std::string(code.substr(investigationPrefix.size(), split - investigationPrefix.size()))]
                .emplace_back(std::string(code.substr(split + treatmentSeparator.size())), &groups);
        }
    }
}

void CombinationPairSearch::findSmallestHrg(const RuleEvaluator& evaluator, Spell& spell, Episode& episode) const {
    // Rule evaluation may add single items to the episode, but never touches
    // its lists, so these references stay good throughout the search.
    const ItemList& investigations = episode.listItem(item::Invest);
    const ItemList& treatments = episode.listItem(item::Treat);
    const bool pairByPair = treatments.empty() || investigations.size() <= pairByPairLimit / treatments.size();
    if (episode.tracer == nullptr) [[likely]] {
        if (pairByPair)
            tryEveryPair<false>(evaluator, spell, episode, investigations, treatments);
        else
            searchIndexedPairs<false>(evaluator, spell, episode, investigations, treatments);
        return;
    }
    const TraceStep step(episode, "combination search");
    if (pairByPair)
        tryEveryPair<true>(evaluator, spell, episode, investigations, treatments);
    else
        searchIndexedPairs<true>(evaluator, spell, episode, investigations, treatments);
}

template <bool traced>
void CombinationPairSearch::tryEveryPair(const RuleEvaluator& evaluator, Spell& spell, Episode& episode,
                                         const ItemList& investigations, const ItemList& treatments) const {
    std::string& hrg = episode.setItem(item::HRG);
    std::string code;
    // The winning pair goes to the spell once the search is over: rules read
    // only the episode, so nothing sees the spell's items before then.
    constexpr std::size_t noPair = static_cast<std::size_t>(-1);
    std::size_t winningInvestigation = noPair;
    std::size_t winningTreatment = noPair;
    [[maybe_unused]] const TriggerEntry* winner = nullptr;
    [[maybe_unused]] std::size_t matches = 0;
    for (std::size_t i = 0; i < investigations.size(); ++i) {
        for (std::size_t t = 0; t < treatments.size(); ++t) {
            code.assign(investigationPrefix);
            code.append(investigations[i]);
            code.append(treatmentSeparator);
            code.append(treatments[t]);
            const TriggerGroupList* groups = combinations.find(code);
            if (groups == nullptr) {
                if constexpr (traced) episode.tracer->fact(episode, "not in EM / Combination", code);
                continue;
            }
            const TriggerMatch match = evaluator.findTrigger(episode, *groups, false);
            if (!match) continue;
            // The smallest HRG wins; a tie keeps the earlier pair.
            const bool smaller = hrg.empty() || std::string_view(match.entry->result) < std::string_view(hrg);
            if constexpr (traced) {
                ++matches;
                reportPair(*episode.tracer, episode, investigations[i], treatments[t], match.entry->result, smaller,
                           hrg);
                if (smaller) winner = match.entry;
            }
            if (!smaller) continue;
            hrg = match.entry->result;
            winningInvestigation = i;
            winningTreatment = t;
        }
    }
    if constexpr (traced)
        reportWinner(*episode.tracer, episode, winner, winningInvestigation, winningTreatment, matches);
    if (winningInvestigation == noPair) return;
    spell.setItem(item::PINV) = investigations[winningInvestigation];
    spell.setItem(item::PTRE) = treatments[winningTreatment];
}

template <bool traced>
void CombinationPairSearch::searchIndexedPairs(const RuleEvaluator& evaluator, Spell& spell, Episode& episode,
                                               const ItemList& investigations, const ItemList& treatments) const {
    std::string& hrg = episode.setItem(item::HRG);

    // Where each treatment code stands in the list, in order.
    boost::unordered_map<std::string_view, std::vector<std::size_t>> treatmentPositions;
    for (std::size_t position = 0; position < treatments.size(); ++position) {
        treatmentPositions[treatments[position]].push_back(position);
    }

    [[maybe_unused]] const TriggerEntry* winner = nullptr;
    [[maybe_unused]] std::size_t winningInvestigation = 0;
    [[maybe_unused]] std::size_t winningTreatment = 0;
    [[maybe_unused]] std::size_t matches = 0;

    // Investigation codes whose every pair was tried since the record last changed.
    boost::unordered_set<std::string_view> exhausted;
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < investigations.size(); ++i) {
        const std::string& investigation = investigations[i];
        if (exhausted.count(investigation) != 0) continue;
        const std::vector<TreatmentGroups>* pairs = findIn(byInvestigation, investigation);
        if (pairs == nullptr) {
            exhausted.insert(investigation);
            continue;
        }
        // Try, in list order, the first occurrence at or after `from` of each
        // treatment the table pairs with this investigation; when the record
        // changes, start again after the pair that changed it.
        std::size_t from = 0;
        bool changed;
        do {
            changed = false;
            candidates.clear();
            for (const auto& [treatment, groups] : *pairs) {
                const auto found = treatmentPositions.find(std::string_view(treatment));
                if (found == treatmentPositions.end()) continue;
                const auto next = std::lower_bound(found->second.begin(), found->second.end(), from);
                if (next != found->second.end()) candidates.push_back(Candidate{*next, groups});
            }
            std::sort(candidates.begin(), candidates.end(),
                      [](const Candidate& a, const Candidate& b) { return a.treatmentPosition < b.treatmentPosition; });
            for (const Candidate& candidate : candidates) {
                const std::size_t itemsBefore = itemCount(episode);
                const TriggerMatch match = evaluator.findTrigger(episode, *candidate.groups, false);
                changed = itemCount(episode) != itemsBefore;
                // The smallest HRG wins; a tie keeps the earlier pair.
                const bool smaller =
                    match && (hrg.empty() || std::string_view(match.entry->result) < std::string_view(hrg));
                if constexpr (traced) {
                    if (match) {
                        ++matches;
                        reportPair(*episode.tracer, episode, investigation, treatments[candidate.treatmentPosition],
                                   match.entry->result, smaller, hrg);
                    }
                    if (smaller) {
                        winner = match.entry;
                        winningInvestigation = i;
                        winningTreatment = candidate.treatmentPosition;
                    }
                }
                if (smaller) {
                    hrg = match.entry->result;
                    spell.setItem(item::PINV) = investigation;
                    spell.setItem(item::PTRE) = treatments[candidate.treatmentPosition];
                    changed = true;
                }
                if (changed) {
                    exhausted.clear();
                    from = candidate.treatmentPosition + 1;
                    break;
                }
            }
        } while (changed);
        // Only a row tried whole since the last change covers every pair.
        if (from == 0) exhausted.insert(investigation);
    }
    if constexpr (traced)
        reportWinner(*episode.tracer, episode, winner, winningInvestigation, winningTreatment, matches);
}

}  // namespace velmar
