/*
 * Exercises how procedure codes that a rule has used up are marked and blanked, and how
 * combinations replace one code while consuming others. CodeDeleteLogic turns a rule's conditions
 * on "Procedure" into marks, and applyDeletions writes empty strings at the marked positions, so
 * the list keeps its length and positions stay valid. deleteTriggerCodes does this for a trigger
 * match, and CombinationLogic, prepared with the same deleter, for an episode's list. Tests add
 * their own lists and rules after the fixture has prepared these objects.
 */
#include "rules/CodeDeleteLogic.h"
#include "support/ReferenceDataBuilder.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar {
namespace {

using test::ReferenceDataBuilder;

// Qualifiers: "Q1", "Q2" (approach) and "S1" (site). Everything else is a
// plain procedure code.
class CodeDeleteFixture : public ::testing::Test {
protected:
    // An ASSERT that fails here keeps the test body from running. The combiner comes last because
    // it refuses a deleter that is not prepared.
    void SetUp() override {
        refdata.list("Approach", {{"Q1", -1}, {"Q2", -1}});
        refdata.list("Site", {{"S1", -1}});
        ASSERT_TRUE(deleter.prepare(refdata.data));
        ASSERT_TRUE(evaluator.prepare(refdata.data));
        ASSERT_TRUE(combiner.prepare(deleter, evaluator, refdata.data));
    }

    // Marks as text, position 0 first.
    static std::string marksText(const DeletionMarks& marks) {
        std::string text;
        for (std::size_t index = 0; index < marks.size(); ++index) text += marks.test(index) ? '1' : '0';
        return text;
    }

    ReferenceDataBuilder refdata;
    CodeDeleteLogic deleter;
    RuleEvaluator evaluator;
    CombinationLogic combiner;
};

// Deletions write empty codes into the list. If "" counted as a qualifier, a run of qualifiers
// would carry on over a blank instead of ending there.
TEST_F(CodeDeleteFixture, QualifiersComeFromBothListsAndNeverIncludeTheEmptyCode) {
    EXPECT_TRUE(deleter.isQualifier("Q1"));
    EXPECT_TRUE(deleter.isQualifier("S1"));
    EXPECT_FALSE(deleter.isQualifier("P"));
    EXPECT_FALSE(deleter.isQualifier(""));
}

// With one list absent even "S1", which the other list holds, is not a qualifier. The failure
// passes on: the combiner refuses this deleter, and applyCombinations then returns false without
// creating the "Procedure" list it would otherwise add.
TEST_F(CodeDeleteFixture, PrepareNeedsBothQualifierLists) {
    ReferenceDataBuilder onlySite;
    onlySite.list("Site", {{"S1", -1}});
    CodeDeleteLogic unprepared;
    EXPECT_FALSE(unprepared.prepare(onlySite.data));
    EXPECT_FALSE(unprepared.isQualifier("S1"));
    CombinationLogic combination;
    EXPECT_FALSE(combination.prepare(unprepared, evaluator, onlySite.data));
    Episode record;
    EXPECT_FALSE(combination.applyCombinations(record));
    EXPECT_EQ(record.findListItem("Procedure"), nullptr);
}

struct MarkCase {
    const char* name;
    RuleFunction function;
    // The range counts from 1 and includes both ends, unlike gatePosition and the marks, which
    // count from 0: range 2 to 3 over four codes can mark "0110".
    std::int32_t fromPosition;
    std::int32_t toPosition;
    // Only nested cases give this a value other than 0. Over {"X", "Q1", "Q2"} with deleteAll, 3
    // lets the run take all three codes, while 1 ends it after "X".
    std::int16_t threshold;
    ItemList procedures;
    std::int32_t gatePosition;
    // deleteAll does not simply add marks. For {"X", "Q1", "P", "T", "Q2"} it drops "T" and "Q2",
    // because the scan ends after the first listed non-qualifier and its run; for {"X", "Q2",
    // "S1", "P"} with range 1 to 1 it adds two.
    const char* withoutDeleteAll;
    const char* withDeleteAll;
};

// The condition's list: "X" value 1, "Q1" value 2, "Q2" value 3, "T" value 1.
TEST_F(CodeDeleteFixture, MarkDeletionsByFunctionWithAndWithoutDeleteAll) {
    // "S1" is left out although it is a qualifier, which separates the two modes: in {"P", "S1",
    // "Q2", "Q1"} the rel function passes over it and marks "Q2", but with deleteAll it takes
    // "S1".
    refdata.list("Codes", {{"X", 1}, {"Q1", 2}, {"Q2", 3}, {"T", 1}});
    const std::vector<MarkCase> cases = {
        // Without deleteAll every listed in-range code; with it the first listed
        // non-qualifier and the qualifiers right after it (even past the range).
        {"in list: all listed", RuleFunction::DataItemInList, 1, 99, 0, {"X", "Q1", "P", "T", "Q2"}, 0, "11011", "11000"},
        {"in list: range", RuleFunction::DataItemInList, 2, 3, 0, {"X", "X", "T", "X"}, 0, "0110", "0100"},
        {"in list: run past range", RuleFunction::DataItemInList, 1, 1, 0, {"X", "Q2", "S1", "P"}, 0, "1000", "1110"},
        {"in list: empty ends run", RuleFunction::DataItemInList, 1, 99, 0, {"X", "", "Q1"}, 0, "101", "100"},
        {"in list: qualifier keeps scanning", RuleFunction::DataItemInList, 1, 99, 0, {"Q1", "P", "X", "Q2"}, 0,
         "1011", "1011"},
        // Nested: the opening code of value 1 and the following qualifiers of
        // value 2 (all qualifiers with deleteAll); a non-qualifier erases the run.
        {"nested: run", RuleFunction::NestedDataItemInList, 1, 99, 3, {"X", "Q1", "Q2"}, 0, "110", "111"},
        {"nested: threshold 1", RuleFunction::NestedDataItemInList, 1, 99, 1, {"X", "Q1", "Q2"}, 0, "100", "100"},
        {"nested: broken run", RuleFunction::NestedDataItemInList, 1, 99, 5, {"X", "Q1", "P", "Q1"}, 0, "0000", "0000"},
        {"nested: new run", RuleFunction::NestedDataItemInList, 1, 99, 5, {"X", "Q1", "P", "T", "S1"}, 0, "00010",
         "00011"},
        {"nested: above range", RuleFunction::NestedDataItemInList, 1, 2, 5, {"X", "Q1", "Q1"}, 0, "110", "110"},
        // Only in-range positions are tested against the threshold: with
        // threshold 0 the first in-range code still opens and is marked.
        {"nested: threshold from range", RuleFunction::NestedDataItemInList, 2, 99, 0, {"X", "X", "Q1"}, 0, "010",
         "010"},
        // Rel: the first listed qualifier after the gate (the first qualifier with
        // deleteAll), nothing once a non-qualifier or an empty code comes.
        {"rel: listed qualifier", RuleFunction::RelDataItemInList, 1, 1, 0, {"P", "S1", "Q2", "Q1"}, 0, "0010", "0100"},
        {"rel: non-qualifier first", RuleFunction::RelDataItemInList, 1, 1, 0, {"P", "R", "Q1"}, 0, "000", "000"},
        {"rel: empty first", RuleFunction::RelDataItemInList, 1, 1, 0, {"P", "", "Q1"}, 0, "000", "000"},
        {"rel: gate at end", RuleFunction::RelDataItemInList, 1, 1, 0, {"Q1", "P"}, 1, "00", "00"},
        {"rel: gate past end", RuleFunction::RelDataItemInList, 1, 1, 0, {"Q1", "P"}, 7, "00", "00"},
        // Next: the code right after the gate.
        {"next: listed", RuleFunction::NextDataItemInList, 1, 1, 0, {"P", "Q1", "X"}, 0, "010", "010"},
        {"next: not listed", RuleFunction::NextDataItemInList, 1, 1, 0, {"P", "S1", "X"}, 0, "000", "010"},
        {"next: gate at end", RuleFunction::NextDataItemInList, 1, 1, 0, {"P", "X"}, 1, "00", "00"},
        {"next: negative gate", RuleFunction::NextDataItemInList, 1, 1, 0, {"P", "X"}, -9, "00", "00"},
        // Functions that consume nothing.
        {"true", RuleFunction::True, 1, 99, 0, {"X", "Q1"}, 0, "00", "00"},
        {"sum", RuleFunction::SumListValues, 1, 99, 0, {"X", "Q1"}, 0, "00", "00"},
        {"distinct", RuleFunction::SumDistinctValues, 1, 99, 0, {"X", "Q1"}, 0, "00", "00"},
        {"all", RuleFunction::AllDataItemInList, 1, 99, 0, {"X", "Q1"}, 0, "00", "00"},
    };
    for (const MarkCase& markCase : cases) {
        const Rule* rule = refdata.rule(markCase.name, {refdata.condition(markCase.function, "Procedure", "Codes",
                                                                          markCase.fromPosition, markCase.toPosition,
                                                                          markCase.threshold)});
        for (const bool deleteAll : {false, true}) {
            // Each pass gets fresh marks, since markDeletions keeps what is already set and the
            // first pass would show through in the second.
            DeletionMarks marks(markCase.procedures.size());
            deleter.markDeletions(markCase.gatePosition, rule, markCase.procedures, marks, deleteAll);
            EXPECT_EQ(marksText(marks), deleteAll ? markCase.withDeleteAll : markCase.withoutDeleteAll)
                << markCase.name << (deleteAll ? " with deleteAll" : " without deleteAll");
        }
    }
}

TEST_F(CodeDeleteFixture, MarkDeletionsIgnoresOtherItemsMissingRulesAndKeepsEarlierMarks) {
    refdata.list("Codes", {{"X", 1}});
    const ItemList procedures = {"X", "P", "X"};
    const Rule* onDiagnosis = refdata.rule("diag", {refdata.condition(RuleFunction::DataItemInList, "Diagnosis", "Codes")});
    DeletionMarks marks(procedures.size());
    // Position 1 holds "P", which no condition here names, so this mark survives only if
    // markDeletions leaves earlier marks alone.
    marks.set(1);
    deleter.markDeletions(0, onDiagnosis, procedures, marks, true);
    deleter.markDeletions(0, nullptr, procedures, marks, true);
    EXPECT_EQ(marksText(marks), "010");

    // Several "Procedure" conditions of one rule all mark.
    const Rule* twoConditions =
        refdata.rule("two", {refdata.condition(RuleFunction::DataItemInList, "Procedure", "Codes", 1, 1),
                             refdata.condition(RuleFunction::DataItemInList, "Procedure", "Codes", 3, 3)});
    deleter.markDeletions(0, twoConditions, procedures, marks, false);
    EXPECT_EQ(marksText(marks), "111");
}

TEST_F(CodeDeleteFixture, MarksBeyondTheirSizeAreIgnored) {
    refdata.list("Codes", {{"X", 1}});
    const ItemList procedures = {"P", "X", "X"};
    const Rule* rule = refdata.rule("in", {refdata.condition(RuleFunction::DataItemInList, "Procedure", "Codes")});
    // There is one mark fewer than there are codes: the "X" at position 2 matches but has no mark
    // to set, and applyDeletions later leaves it in place.
    DeletionMarks shortMarks(2);
    deleter.markDeletions(0, rule, procedures, shortMarks, false);
    EXPECT_EQ(marksText(shortMarks), "01");
    ItemList blanked = procedures;
    CodeDeleteLogic::applyDeletions(blanked, shortMarks);
    EXPECT_EQ(blanked, (ItemList{"P", "", "X"}));
}

struct TriggerDeleteCase {
    const char* name;
    ItemList procedures;
    // Counted from 0. A value outside the list, such as 5 or -1 for two codes, must leave the list
    // untouched.
    std::int32_t gatePosition;
    ItemList expected;
};

TEST_F(CodeDeleteFixture, DeleteTriggerCodesBlanksTheTriggerAndItsQualifiers) {
    const Rule* always = refdata.always();
    const TriggerEntry entries[] = {{"HRG", "", always}};
    const TriggerGroup group{always, entries};
    const TriggerMatch match{&group, &group.entries.front()};
    // The walk after the trigger goes over empty codes and stops at the first other non-qualifier:
    // from {"P", "", "Q1", "R", "S1"} "Q1" goes, but "S1" behind "R" stays. The in-list runs and
    // the rel search of markDeletions, by contrast, end at an empty code.
    const std::vector<TriggerDeleteCase> cases = {
        {"qualifier follows", {"P", "Q1", "R"}, 0, {"", "", "R"}},
        {"empty code passed over", {"P", "", "Q1", "R", "S1"}, 0, {"", "", "", "R", "S1"}},
        {"several qualifiers", {"A", "P", "S1", "Q2", "B"}, 1, {"A", "", "", "", "B"}},
        {"trigger last", {"A", "P"}, 1, {"A", ""}},
        {"non-qualifier first", {"P", "R", "Q1"}, 0, {"", "R", "Q1"}},
        {"gate outside the list", {"P", "Q1"}, 5, {"P", "Q1"}},
        {"negative gate", {"P", "Q1"}, -1, {"P", "Q1"}},
    };
    for (const TriggerDeleteCase& deleteCase : cases) {
        ItemList procedures = deleteCase.procedures;
        deleter.deleteTriggerCodes(deleteCase.gatePosition, match, procedures);
        EXPECT_EQ(procedures, deleteCase.expected) << deleteCase.name;
    }
}

TEST_F(CodeDeleteFixture, DeleteTriggerCodesAlsoBlanksWhatTheGateAndEntryRulesName) {
    refdata.list("Named", {{"R", 1}});
    refdata.list("NextCodes", {{"Z", 1}});
    // Gate rule: "R" and the qualifier after it (deleteAll); entry rule: the code after the gate.
    const Rule* gate = refdata.rule("gate", {refdata.condition(RuleFunction::DataItemInList, "Procedure", "Named")});
    // "W" is not in "NextCodes", so the rule itself would not match it. It is blanked all the same
    // because deletion runs with deleteAll, which takes the code after the gate whether listed or
    // not.
    const Rule* entry = refdata.rule("entry", {refdata.condition(RuleFunction::NextDataItemInList, "Procedure", "NextCodes")});
    const TriggerEntry entries[] = {{"HRG", "", entry}};
    const TriggerGroup group{gate, entries};
    const TriggerMatch match{&group, &group.entries.front()};
    ItemList procedures = {"M", "P", "W", "R", "S1", "T", "R"};
    deleter.deleteTriggerCodes(1, match, procedures);
    // "P" at position 1 goes as the trigger, "W" through the entry rule, and "R" with "S1" through
    // the gate rule. The last "R" stays, because deleteAll stops after the first listed
    // non-qualifier and its run.
    EXPECT_EQ(procedures, (ItemList{"M", "", "", "", "", "T", "R"}));
}

TEST_F(CodeDeleteFixture, CombinationReplacesTheCodeAndBlanksWhatItsRuleNames) {
    refdata.list("Partner", {{"D", 1}});
    const Rule* hasPartner =
        refdata.rule("partner", {refdata.condition(RuleFunction::DataItemInList, "Procedure", "Partner")});
    // Combinations of one code are tried in the order they were added. The first is refused, the
    // second holds because "D" is present, and the third, though it would hold, is not used.
    refdata.combination("C", refdata.never(), "FIRST");
    refdata.combination("C", hasPartner, "SECOND");
    refdata.combination("C", refdata.always(), "THIRD");

    Episode record;
    record.listItem("Procedure") = {"A", "C", "B", "D", "D"};
    EXPECT_TRUE(combiner.applyCombinations(record));
    // Without deleteAll every listed partner is consumed; the length stays.
    EXPECT_EQ(test::procedures(record), (ItemList{"A", "SECOND", "B", "", ""}));
    EXPECT_EQ(*record.findItem("GateTriggerField"), "Procedure");
    // The position is stored as text and counts from 0; it names where "C" was replaced, not the
    // partners.
    EXPECT_EQ(*record.findItem("GateTriggerPos"), "1");
}

TEST_F(CodeDeleteFixture, CombinationsSeeEarlierDeletionsAndReplaceMarkedCodes) {
    refdata.list("Pair", {{"C", 1}, {"E", 1}});
    const Rule* pair = refdata.rule("pair", {refdata.condition(RuleFunction::DataItemInList, "Procedure", "Pair")});
    // "C" consumes every listed code, "E" included; "E" would be a combination
    // too, but is blank by the time its position is reached.
    refdata.combination("C", pair, "CE");
    refdata.combination("E", refdata.always(), "EE");
    // A result that names a combination is not examined again.
    refdata.combination("K", refdata.always(), "K");

    Episode record;
    record.listItem("Procedure") = {"C", "E", "K", "C"};
    EXPECT_TRUE(combiner.applyCombinations(record));
    // The rule also marks its own "C" at position 0, but the result takes that place, so only "E"
    // and the second "C" go blank.
    EXPECT_EQ(test::procedures(record), (ItemList{"CE", "", "K", ""}));
    // The last replacement happened at "K". The blank at position 3 is no combination any more and
    // leaves the value as it is.
    EXPECT_EQ(*record.findItem("GateTriggerPos"), "2");
}

TEST_F(CodeDeleteFixture, CombinationAtTheLastPositionIsReplaced) {
    refdata.combination("C", refdata.always(), "CC");
    struct Case {
        ItemList given;
        ItemList combined;
        const char* gatePosition;
    };
    for (const Case& c : {Case{{"A", "C"}, {"A", "CC"}, "1"}, Case{{"C"}, {"CC"}, "0"}}) {
        SCOPED_TRACE(c.given.size());
        Episode record;
        record.listItem("Procedure") = c.given;
        EXPECT_TRUE(combiner.applyCombinations(record));
        EXPECT_EQ(test::procedures(record), c.combined);
        ASSERT_NE(record.findItem("GateTriggerPos"), nullptr);
        EXPECT_EQ(*record.findItem("GateTriggerPos"), c.gatePosition);
    }
}

// A prepared combiner succeeds even with nothing to do: it adds the list and names the trigger
// field, but sets no position since nothing was replaced.
TEST_F(CodeDeleteFixture, CombinationsWithoutProceduresCreateTheEmptyList) {
    refdata.combination("C", refdata.always(), "CC");
    Episode record;
    EXPECT_TRUE(combiner.applyCombinations(record));
    ASSERT_NE(record.findListItem("Procedure"), nullptr);
    EXPECT_TRUE(record.findListItem("Procedure")->empty());
    EXPECT_EQ(*record.findItem("GateTriggerField"), "Procedure");
    EXPECT_EQ(record.findItem("GateTriggerPos"), nullptr);
}

}  // namespace
}  // namespace velmar
