// What the rule engine and the code deletion report to a tracer: every
// search, rule and condition in evaluation order, and which positions each
// rule blanked. Evaluation with and without a tracer leaves the same record.

#include "rules/CodeDeleteLogic.h"
#include "rules/RuleEvaluator.h"
#include "support/EventLogTracer.h"
#include "support/ReferenceDataBuilder.h"
#include "support/RecordItems.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

using test::singleItems;
using test::listItems;

using test::EventLogTracer;
using test::ReferenceDataBuilder;
using Lines = std::vector<std::string>;

// Each test gets a fresh fixture, since GoogleTest builds a new object and runs SetUp for every
// test. Tests then add their own rules, triggers and combinations to the same `refdata`, whose
// `data` the evaluator and deleter were prepared with, and compare the tracer's lines as one exact
// sequence, so an extra, absent or reordered report fails them.
class RuleTracingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Q1 stands in Approach and S1 in Site; the deletion test relies on both being blanked
        // together with the code they follow.
        refdata.list("Approach", {{"Q1", -1}});
        refdata.list("Site", {{"S1", -1}});
        refdata.list("Adults", {{"45", 1}});
        refdata.list("Cancer", {{"C01", 1}});
        ASSERT_TRUE(evaluator.prepare(refdata.data));
        ASSERT_TRUE(deleter.prepare(refdata.data));
    }

    ReferenceDataBuilder refdata;
    RuleEvaluator evaluator;
    CodeDeleteLogic deleter;
};

// The search has two groups. The first gate fails, so its entry is passed over; the second gate
// holds and is reported once for both of its entries, which are then tried in order until HRG2's
// rule holds.
TEST_F(RuleTracingTest, SearchReportsEveryGateEntryAndConditionInOrder) {
    const Rule* adult = refdata.rule("Adult", {refdata.condition(RuleFunction::DataItemInList, "Age", "Adults")});
    const Rule* cancer = refdata.rule(
        "CancerSecondary", {ReferenceDataBuilder::trueCondition(),
                            refdata.condition(RuleFunction::DataItemInList, "Diagnosis", "Cancer", 2, 99)});
    // The entry's own rule would hold, so only the failing gate keeps NEVER from being found. The
    // expected lines hold no entry line for it.
    refdata.trigger("T", "ICD", "I21", "NEVER", "", refdata.always(), refdata.never());
    // This row and the next have the same code and the same gate and stand side by side, so they
    // form one group; with the row above that makes the 2 in "search 2".
    refdata.trigger("T", "ICD", "I21", "HRG1", "UZ99", cancer, adult);
    refdata.trigger("T", "ICD", "I21", "HRG2", "", refdata.always(), adult);
    const TriggerGroupList& groups = *refdata.data.findTriggerTable("T", "ICD")->find("I21");

    Episode plain;
    plain.setItem("Age") = "45";
    // Neither I21 nor E11 is in Cancer, so CancerSecondary reports its first condition as held and
    // its second as not held, and the search moves on to the next entry.
    plain.listItem("Diagnosis") = {"I21", "E11"};
    // Copied before the tracer is attached, so `plain` stays untraced and both records start out
    // equal; the item comparisons below then show any difference that tracing made.
    Episode traced = plain;
    EventLogTracer tracer(refdata.data);
    traced.tracer = &tracer;

    const TriggerMatch untracedMatch = evaluator.findTrigger(plain, groups, false);
    const TriggerMatch tracedMatch = evaluator.findTrigger(traced, groups, false);
    ASSERT_TRUE(tracedMatch);
    // Compares addresses: both searches must end at the very same entry, not merely at one with an
    // equal result.
    EXPECT_EQ(tracedMatch.entry, untracedMatch.entry);
    EXPECT_EQ(tracedMatch.entry->result, "HRG2");
    EXPECT_EQ(singleItems(traced), singleItems(plain));
    EXPECT_EQ(listItems(traced), listItems(plain));
    EXPECT_EQ(tracer.lines, (Lines{"search 2",
                                   "gate never",
                                   "  DataItemInList Procedure not held",
                                   "not held",
                                   "gate Adult",
                                   "  DataItemInList Age held",
                                   "held",
                                   "entry CancerSecondary -> HRG1",
                                   "  True  held",
                                   "  DataItemInList Diagnosis not held",
                                   "not held",
                                   "entry always -> HRG2",
                                   "  True  held",
                                   "held",
                                   "found HRG2"}));
}

// The gate holds but the only entry does not, so the match is false and the search still closes
// with a line of its own. Passing true as the last argument is what adds "procedure-aware" to the
// first line.
TEST_F(RuleTracingTest, SearchWithoutAnEntryThatHoldsReportsNothingFound) {
    refdata.trigger("T", "ICD", "I21", "HRG1", "", refdata.never());
    Episode record;
    EventLogTracer tracer(refdata.data);
    record.tracer = &tracer;
    EXPECT_FALSE(evaluator.findTrigger(record, *refdata.data.findTriggerTable("T", "ICD")->find("I21"), true));
    EXPECT_EQ(tracer.lines, (Lines{"search 1 procedure-aware", "gate always", "  True  held", "held",
                                   "entry never -> HRG1", "  DataItemInList Procedure not held", "not held",
                                   "found nothing"}));
}

// Deletion with P at position 1 as the trigger code. The gate's rule names R, so R and the S1
// after it go first, as 3 and 4; then P and the Q1 after it, as 1 and 2. M and T belong to neither
// and stay.
TEST_F(RuleTracingTest, TriggerDeletionReportsThePositionsOfEachRuleAndOfTheTriggerCode) {
    refdata.list("Named", {{"R", 1}});
    const Rule* gate = refdata.rule("gateNamesR", {refdata.condition(RuleFunction::DataItemInList, "Procedure", "Named")});
    const TriggerEntry entries[] = {{"HRG", "", refdata.always()}};
    const TriggerGroup group{gate, entries};
    // The match points into `group`, so the group has to outlive both deletions.
    const TriggerMatch match{&group, &group.entries.front()};
    ItemList traced = {"M", "P", "Q1", "R", "S1", "T"};
    ItemList plain = traced;
    EventLogTracer tracer(refdata.data);

    deleter.deleteTriggerCodes(1, match, plain);
    // No record is passed here, so the tracer is handed over as an argument instead of being taken
    // from an Episode.
    deleter.deleteTriggerCodes(1, match, traced, &tracer);
    EXPECT_EQ(traced, plain);
    // Blanked codes become empty strings and are not erased, so the list keeps its length and the
    // reported positions still fit it afterwards.
    EXPECT_EQ(traced, (ItemList{"M", "", "", "", "", "T"}));
    EXPECT_EQ(tracer.lines, (Lines{"blanked 3:R 4:S1 by gateNamesR",
                                   "blanked 1:P 2:Q1 by the trigger code and the qualifiers after it"}));
}

// C's two combinations are tried in the order they were added: the first rule fails, the second
// holds because D is among the procedures. D is blanked first, then C is replaced in place by
// SECOND.
TEST_F(RuleTracingTest, CombinationReportsTheCodeItsRulesAndWhatItBlanked) {
    refdata.list("Partner", {{"D", 1}});
    const Rule* partner =
        refdata.rule("partner", {refdata.condition(RuleFunction::DataItemInList, "Procedure", "Partner")});
    refdata.combination("C", refdata.never(), "FIRST");
    refdata.combination("C", partner, "SECOND");
    CombinationLogic combiner;
    // Prepared only after the combinations have been added, and with the deleter and evaluator
    // that SetUp has already prepared.
    ASSERT_TRUE(combiner.prepare(deleter, evaluator, refdata.data));

    Episode record;
    record.listItem("Procedure") = {"A", "C", "D"};
    EventLogTracer tracer(refdata.data);
    record.tracer = &tracer;
    ASSERT_TRUE(combiner.applyCombinations(record));
    EXPECT_EQ(*record.findListItem("Procedure"), (ItemList{"A", "SECOND", ""}));
    // The code's place is given twice, counted from one and from zero: "Procedure 2 (Index 1)".
    // The blanked and derived lines count from zero.
    EXPECT_EQ(tracer.lines, (Lines{"step combinations", "combination code: \"C\" at Procedure 2 (Index 1)",
                                   "rule never", "  DataItemInList Procedure not held", "not held", "rule partner",
                                   "  DataItemInList Procedure held", "held", "blanked 2:D by partner",
                                   "derived Procedure[1] was C by SECOND", "end step"}));
}

}  // namespace
}  // namespace velmar
