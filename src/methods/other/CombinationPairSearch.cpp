#include "methods/other/CombinationPairSearch.h"

#include "model/ItemNames.h"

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
    if (treatments.empty() || investigations.size() <= pairByPairLimit / treatments.size()) {
        tryEveryPair(evaluator, spell, episode, investigations, treatments);
    } else {
        searchIndexedPairs(evaluator, spell, episode, investigations, treatments);
    }
}

void CombinationPairSearch::tryEveryPair(const RuleEvaluator& evaluator, Spell& spell, Episode& episode,
                                         const ItemList& investigations, const ItemList& treatments) const {
    std::string& hrg = episode.setItem(item::HRG);
    std::string code;
    // The winning pair goes to the spell once the search is over: rules read
    // only the episode, so nothing sees the spell's items before then.
    constexpr std::size_t noPair = static_cast<std::size_t>(-1);
    std::size_t winningInvestigation = noPair;
    std::size_t winningTreatment = noPair;
    for (std::size_t i = 0; i < investigations.size(); ++i) {
        for (std::size_t t = 0; t < treatments.size(); ++t) {
            code.assign(investigationPrefix);
            code.append(investigations[i]);
            code.append(treatmentSeparator);
            code.append(treatments[t]);
            const TriggerGroupList* groups = combinations.find(code);
            if (groups == nullptr) continue;
            const TriggerMatch match = evaluator.findTrigger(episode, *groups, false);
            // The smallest HRG wins; a tie keeps the earlier pair.
            if (!match || (!hrg.empty() && !(std::string_view(match.entry->result) < std::string_view(hrg)))) continue;
            hrg = match.entry->result;
            winningInvestigation = i;
            winningTreatment = t;
        }
    }
    if (winningInvestigation == noPair) return;
    spell.setItem(item::PINV) = investigations[winningInvestigation];
    spell.setItem(item::PTRE) = treatments[winningTreatment];
}

void CombinationPairSearch::searchIndexedPairs(const RuleEvaluator& evaluator, Spell& spell, Episode& episode,
                                               const ItemList& investigations, const ItemList& treatments) const {
    std::string& hrg = episode.setItem(item::HRG);

    // Where each treatment code stands in the list, in order.
    boost::unordered_map<std::string_view, std::vector<std::size_t>> treatmentPositions;
    for (std::size_t position = 0; position < treatments.size(); ++position) {
        treatmentPositions[treatments[position]].push_back(position);
    }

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
                if (match && (hrg.empty() || std::string_view(match.entry->result) < std::string_view(hrg))) {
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
}

}  // namespace velmar
