#pragma once

#include "model/Episode.h"
#include "model/StringMap.h"
#include "refdata/ReferenceData.h"
#include "rules/RuleEvaluator.h"

#include <string>
#include <utility>
#include <vector>

namespace velmar {

// The emergency method's search for the smallest HRG over an attendance's
// investigation and treatment pairs ("I 05+T 12" in the "EM" / "Combination"
// triggers). Its outcome is exactly that of trying every pair, investigations
// first and treatments within them, in list order: the smallest matching
// result becomes "HRG" (an HRG already on the record must be beaten, a tie
// keeps the earlier pair) and the spell records the pair as "PINV" / "PTRE".
//
// Trying every pair costs the product of the two lists, which a request can
// make enormous with lists of a few repeated codes. The search therefore
// visits only pairs the table holds (indexed by investigation when prepared),
// and skips a pair whose codes it already tried while nothing on the record
// has changed since: the rules then answer as before, and repeating them
// would change nothing. The record changes only when a pair wins or a rule
// creates an item, a bounded number of times, so the cost grows with the
// lists' lengths, not their product. Short lists, the usual case, are
// searched pair by pair all the same: the index costs more than it saves there.
class CombinationPairSearch {
public:
    explicit CombinationPairSearch(const TriggerTable& combinations);

    void findSmallestHrg(const RuleEvaluator& evaluator, Spell& spell, Episode& episode) const;

private:
    // Both search the episode's "Invest" and "Treat" lists, given here;
    // `traced` selects the instantiation that reports to the episode's tracer.
    template <bool traced>
    void tryEveryPair(const RuleEvaluator& evaluator, Spell& spell, Episode& episode, const ItemList& investigations,
                      const ItemList& treatments) const;
    template <bool traced>
    void searchIndexedPairs(const RuleEvaluator& evaluator, Spell& spell, Episode& episode,
                            const ItemList& investigations, const ItemList& treatments) const;

    const TriggerTable& combinations;
    // Treatment code and the trigger groups of its combination with one investigation.
    using TreatmentGroups = std::pair<std::string, const TriggerGroupList*>;
    StringMap<std::vector<TreatmentGroups>> byInvestigation;
};

}  // namespace velmar
