// The emergency method's pair search against its definition: every pair of
// the attendance, investigations first, each looked up and its rules
// evaluated in turn. Rules that read the HRG found so far, or create items,
// make later answers depend on earlier ones, which is where skipping repeated
// pairs could go wrong.
#include "methods/other/CombinationPairSearch.h"

#include "support/ReferenceDataBuilder.h"
#include "support/RecordItems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace velmar {
namespace {

using test::singleItems;
using test::listItems;

using test::ReferenceDataBuilder;

// The definition, pair by pair.
void everyPair(const RuleEvaluator& evaluator, const TriggerTable& table, Spell& spell, Episode& episode) {
    std::string& hrg = episode.setItem("HRG");
    const ItemList& investigations = episode.listItem("Invest");
    const ItemList& treatments = episode.listItem("Treat");
    for (const std::string& investigation : investigations) {
        for (const std::string& treatment : treatments) {
            const TriggerGroupList* groups = table.find("I " + investigation + "+T " + treatment);
            if (groups == nullptr) continue;
            const TriggerMatch match = evaluator.findTrigger(episode, *groups, false);
            if (!match || (!hrg.empty() && !(match.entry->result < hrg))) continue;
            hrg = match.entry->result;
            spell.setItem("PINV") = investigation;
            spell.setItem("PTRE") = treatment;
        }
    }
}

// The record's items by name (the record's tables keep no order of their own).
std::string itemNames(const Episode& record) {
    std::map<std::string, std::string> byName;
    for (const auto& [name, value] : singleItems(record)) byName[name + "="] = value;
    for (const auto& [name, values] : listItems(record)) byName[name + "["] = std::to_string(values.size()) + "]";
    std::string names;
    for (const auto& [name, value] : byName) names += name + value + ";";
    return names;
}

class CombinationPairSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        refdata.list("Approach", {{"AP", -1}});
        refdata.list("Site", {{"ST", -1}});
        refdata.list("LateHrgs", {{"H3", 1}, {"H2", 1}});
        refdata.list("Treatments", {{"t2", 1}});
        // Holds only once the HRG found so far is H3 or H2.
        const Rule* late = refdata.rule("late", {refdata.condition(RuleFunction::DataItemInList, "HRG", "LateHrgs")});
        // Creates the gate items when first evaluated, and never holds (the gate field stays empty).
        const Rule* gate =
            refdata.rule("gate", {refdata.condition(RuleFunction::RelDataItemInList, "Treat", "Treatments")});
        const Rule* never = refdata.never();
        // The rows by code; the rows of one code keep their order, the codes
        // are added in the order a test gives.
        codes = {
            {{"I a+T t1", "H5", nullptr, nullptr}},
            {{"I a+T t2", "H3", nullptr, nullptr}},
            {{"I b+T t1", "H1", late, nullptr}},
            {{"I b+T t2", "H3", nullptr, nullptr}},
            {{"I b+T t3", "H4", never, gate}, {"I b+T t3", "H6", nullptr, nullptr}},
            {{"I c+T t2", "H2", late, nullptr}},
            // One code read as two pairs: (x, "y+T z") and ("x+T y", z).
            {{"I x+T y+T z", "H0", late, nullptr}},
        };
        ASSERT_TRUE(evaluator.prepare(refdata.data));
        table = &tableInOrder("Combination", {0, 1, 2, 3, 4, 5, 6});
    }

    struct Row {
        const char* code;
        const char* result;
        const Rule* rule;
        const Rule* gate;
    };

    // The combination table under `classification`, its codes added in `order`.
    const TriggerTable& tableInOrder(const std::string& classification, const std::vector<std::size_t>& order) {
        for (const std::size_t code : order) {
            for (const Row& row : codes[code])
                refdata.trigger("EM", classification, row.code, row.result, "", row.rule, row.gate);
        }
        return *refdata.data.findTriggerTable("EM", classification);
    }

    std::vector<std::vector<Row>> codes;
    ReferenceDataBuilder refdata;
    RuleEvaluator evaluator;
    const TriggerTable* table = nullptr;
};

// The definition looks each pair up, so its answer cannot depend on the
// order in which the table holds its codes; the search builds its index by
// walking the table's codes, so it is tried with the codes in several orders.
// Pairs tie on an HRG ("I a+T t2" and "I b+T t2" both give H3), and then only
// the order of trying decides PINV and PTRE.
TEST_F(CombinationPairSearchTest, AgreesWithTryingEveryPairWhateverTheOrderOfTheTableCodes) {
    const std::vector<std::string> investigationCodes{"a", "b", "c", "x", "x+T y", "d", ""};
    const std::vector<std::string> treatmentCodes{"t1", "t2", "t3", "y+T z", "z", ""};
    const std::vector<std::string> givenHrgs{"", "", "H4", "H9"};
    std::mt19937 random(13);
    std::vector<std::size_t> order{0, 1, 2, 3, 4, 5, 6};
    for (int ordering = 0; ordering < 4; ++ordering) {
        if (ordering == 1) std::reverse(order.begin(), order.end());
        if (ordering > 1) std::shuffle(order.begin(), order.end(), random);
        const TriggerTable& ordered = tableInOrder("Combination order " + std::to_string(ordering), order);
        const CombinationPairSearch search(ordered);
        for (int trial = 0; trial < 1000; ++trial) {
            Episode attendance;
            const auto fill = [&](const char* name, const std::vector<std::string>& codes) {
                ItemList& list = attendance.listItem(name);
                // Up to 20 codes each: short lists are searched pair by pair, longer
                // ones (over 64 pairs) through the index, and both must agree.
                const std::size_t length = random() % 21;
                for (std::size_t index = 0; index < length; ++index) list.push_back(codes[random() % codes.size()]);
            };
            fill("Invest", investigationCodes);
            fill("Treat", treatmentCodes);
            if (const std::string& hrg = givenHrgs[random() % givenHrgs.size()]; !hrg.empty())
                attendance.setItem("HRG") = hrg;

            Spell expectedSpell;
            expectedSpell.episodes.push_back(attendance);
            everyPair(evaluator, *table, expectedSpell, expectedSpell.episodes[0]);
            Spell spell;
            spell.episodes.push_back(attendance);
            search.findSmallestHrg(evaluator, spell, spell.episodes[0]);

            SCOPED_TRACE(itemNames(attendance) + " invest " + std::to_string(attendance.listItem("Invest").size()) +
                         " ordering " + std::to_string(ordering));
            ASSERT_EQ(itemNames(spell.episodes[0]), itemNames(expectedSpell.episodes[0]));
            ASSERT_EQ(itemNames(spell), itemNames(expectedSpell));
        }
    }
}

TEST_F(CombinationPairSearchTest, LongListsOfRepeatedCodesCostTheirLengthNotTheirProduct) {
    // 200,000 x 200,000 pairs would take hours to try one by one.
    Episode attendance;
    ItemList& investigations = attendance.listItem("Invest");
    ItemList& treatments = attendance.listItem("Treat");
    for (int index = 0; index < 200000; ++index) {
        investigations.push_back(index % 2 == 0 ? "a" : "c");
        treatments.push_back(index % 3 == 0 ? "t1" : "t2");
    }
    Spell spell;
    spell.episodes.push_back(std::move(attendance));
    CombinationPairSearch(*table).findSmallestHrg(evaluator, spell, spell.episodes[0]);
    // a+t1 H5, a+t2 H3; then c+t2 holds (the HRG is H3 by then) and gives H2.
    EXPECT_EQ(*spell.episodes[0].findItem("HRG"), "H2");
    EXPECT_EQ(*spell.findItem("PINV"), "c");
    EXPECT_EQ(*spell.findItem("PTRE"), "t2");
}

}  // namespace
}  // namespace velmar
