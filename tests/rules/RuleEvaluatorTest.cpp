/*
 * Pins down how rule conditions are evaluated against an episode record and how a trigger entry is
 * chosen from a sequence of groups. The fixture prepares an evaluator with two qualifier lists and
 * builds conditions that share one code list; its holds helper runs each rule twice, with items
 * looked up by name and by number, and compares the outcomes. Tables of cases then cover
 * membership, sums, nested runs, gate-relative scans and the fallback to an older list. Evaluation
 * may create items in the record, so records are mutable and their contents are checked as well as
 * the result. Procedure awareness is a flag of each call that changes how the dominant procedure
 * in "DGVP" is treated.
 */
#include "rules/RuleEvaluator.h"
#include "support/RecordItems.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace velmar {
namespace {

using test::singleItems;
using test::listItems;

// Serves as an open upper end for position ranges, so it also checks that the largest 32-bit
// number is accepted as a bound.
constexpr std::int32_t lastPosition = std::numeric_limits<std::int32_t>::max();

// Reference data with the two qualifier lists and one code list:
//   "Codes": X 1, W 1, Y 2, Z 3, Q 4, N 5
//   "Approach": Y, Q   "Site": Z, S
// so Y, Z, Q and S are qualifiers, X, W and N are not.
class RuleEvaluatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        data.lists["Approach"].values = {{"Y", -1}, {"Q", -1}};
        data.lists["Site"].values = {{"Z", -1}, {"S", -1}};
        data.lists["Codes"].values = {{"X", 1}, {"W", 1}, {"Y", 2}, {"Z", 3}, {"Q", 4}, {"N", 5}};
        // Conditions keep this pointer and not a copy, so codes that a test later adds to the same
        // list are seen by conditions built before or after.
        codes = &data.lists["Codes"];
        ASSERT_TRUE(evaluator.prepare(data));
    }

    // Builds a condition on the shared "Codes" list. Positions count from 1 and both ends are
    // included, so the defaults cover a whole list; the threshold matters just to the sum and
    // nested functions.
    RuleCondition condition(RuleFunction function, std::string dataItem, std::int32_t from = 1,
                            std::int32_t to = lastPosition, std::int16_t threshold = 0) const {
        RuleCondition result;
        result.function = function;
        result.dataItem = std::move(dataItem);
        result.list = codes;
        result.fromPosition = from;
        result.toPosition = to;
        result.threshold = threshold;
        return result;
    }

    // Evaluates the conditions as built (their items looked up by name) and,
    // on a copy of the record, as the loader resolves them (by number): both
    // must hold alike and leave the record alike.
    bool holds(Episode& record, std::vector<RuleCondition> conditions, bool procedureAware = false) const {
        // The copy must be taken before the first evaluation, because evaluating can create items
        // and the second run has to start from the same record.
        Episode copy = record;
        // Takes its own copy of the conditions before the loop resolves them in place; built after
        // the loop, both rules would use numbers and the comparison would prove nothing.
        const Rule byName{conditions};
        for (RuleCondition& resolved : conditions) resolved.resolveDataItem();
        const Rule byNumber{std::move(conditions)};
        const bool held = evaluator.evaluateRule(record, &byName, procedureAware);
        // A mismatch is reported as a test failure here, while the caller still receives the
        // result of the lookup by name.
        EXPECT_EQ(evaluator.evaluateRule(copy, &byNumber, procedureAware), held) << "resolved by number";
        EXPECT_EQ(singleItems(copy), singleItems(record)) << "resolved by number";
        EXPECT_EQ(listItems(copy), listItems(record)) << "resolved by number";
        return held;
    }

    ReferenceData data;
    const CodeList* codes = nullptr;
    RuleEvaluator evaluator;
};

Episode withList(std::string name, std::vector<std::string> values) {
    Episode record;
    record.listItem(std::move(name)) = std::move(values);
    return record;
}

TEST_F(RuleEvaluatorTest, PrepareNeedsBothQualifierListsAndReplacesThem) {
    EXPECT_TRUE(evaluator.isQualifier("Y"));
    EXPECT_TRUE(evaluator.isQualifier("S"));
    EXPECT_FALSE(evaluator.isQualifier("X"));

    ReferenceData withoutSite;
    withoutSite.lists["Approach"].values = {{"Y", -1}};
    // The evaluator was prepared in SetUp, so this failure must also discard the old state: "Y"
    // stops being a qualifier even though the incomplete data lists it.
    EXPECT_FALSE(evaluator.prepare(withoutSite));
    EXPECT_FALSE(evaluator.isPrepared());
    EXPECT_FALSE(evaluator.isQualifier("Y"));

    ReferenceData withoutApproach;
    withoutApproach.lists["Site"].values = {{"S", -1}};
    EXPECT_FALSE(evaluator.prepare(withoutApproach));
}

TEST_F(RuleEvaluatorTest, RuleStructure) {
    Episode record;
    record.setItem("SEX") = "X";
    // A null rule fails, whereas a rule with no conditions holds. Trigger selection relies on this
    // difference for entries without a rule.
    EXPECT_FALSE(evaluator.evaluateRule(record, nullptr, false));
    EXPECT_TRUE(holds(record, {}));

    RuleCondition alwaysTrue = condition(RuleFunction::True, "");
    alwaysTrue.list = nullptr;
    EXPECT_TRUE(holds(record, {alwaysTrue}));
    EXPECT_TRUE(holds(record, {alwaysTrue, condition(RuleFunction::DataItemInList, "SEX")}));
    // Conditions are joined by "and": the first one holds, but the record has no "Age", so the
    // rule fails.
    EXPECT_FALSE(holds(record, {alwaysTrue, condition(RuleFunction::DataItemInList, "Age")}));

    // Every function but "True" needs a list.
    RuleCondition withoutList = condition(RuleFunction::DataItemInList, "SEX");
    withoutList.list = nullptr;
    EXPECT_FALSE(holds(record, {withoutList}));

    // The two functions without an evaluation never hold.
    Episode listed = withList("Procedure", {"X"});
    EXPECT_FALSE(holds(listed, {condition(RuleFunction::DGVPInList, "Procedure")}));
    EXPECT_FALSE(holds(listed, {condition(RuleFunction::NestedDGVPInList, "Procedure", 1, lastPosition, 1)}));
}

TEST_F(RuleEvaluatorTest, ItemsAreCreatedOnlyWhereReadWithCreationAndNotAfterAFailingCondition) {
    const RuleCondition gateRelative = condition(RuleFunction::RelDataItemInList, "Procedure");

    Episode failedFirst = withList("Procedure", {"X", "Y"});
    // "SEX" is absent, so the first condition fails and the second is not reached. Had it been
    // evaluated, it would have created "GateTriggerField".
    EXPECT_FALSE(holds(failedFirst, {condition(RuleFunction::DataItemInList, "SEX"), gateRelative}));
    EXPECT_TRUE(singleItems(failedFirst).empty());

    Episode passedFirst = withList("Procedure", {"X", "Y"});
    passedFirst.setItem("SEX") = "X";
    // Now the first condition passes. The second creates an empty "GateTriggerField", which does
    // not name "Procedure", and so the rule still fails.
    EXPECT_FALSE(holds(passedFirst, {condition(RuleFunction::DataItemInList, "SEX"), gateRelative}));
    ASSERT_NE(passedFirst.findItem("GateTriggerField"), nullptr);
    EXPECT_EQ(*passedFirst.findItem("GateTriggerField"), "");
    // The position is read only once the field names the condition's item.
    EXPECT_EQ(passedFirst.findItem("GateTriggerPos"), nullptr);

    // The dominant procedure is read with creation only by a procedure-aware
    // scan of a list that exists.
    Episode plain = withList("Procedure", {"X"});
    EXPECT_TRUE(holds(plain, {condition(RuleFunction::DataItemInList, "Procedure")}, false));
    EXPECT_EQ(plain.findItem("DGVP"), nullptr);

    Episode aware = withList("Procedure", {"X"});
    EXPECT_TRUE(holds(aware, {condition(RuleFunction::DataItemInList, "Procedure")}, true));
    ASSERT_NE(aware.findItem("DGVP"), nullptr);
    EXPECT_EQ(*aware.findItem("DGVP"), "");

    Episode noList;
    EXPECT_FALSE(holds(noList, {condition(RuleFunction::DataItemInList, "Procedure")}, true));
    // A missing list ends both functions before "DGVP" is read, and the list itself is not created
    // either.
    EXPECT_FALSE(holds(noList, {condition(RuleFunction::NestedDataItemInList, "Procedure", 1, lastPosition, 1)}, true));
    EXPECT_TRUE(singleItems(noList).empty());
    EXPECT_TRUE(listItems(noList).empty());

    // The nested scan reads "DGVP" for a diagnosis list too. X has value 1 and so reaches the
    // threshold of 1 at once.
    Episode nested = withList("Diagnosis", {"X"});
    EXPECT_TRUE(holds(nested, {condition(RuleFunction::NestedDataItemInList, "Diagnosis", 1, lastPosition, 1)}, true));
    EXPECT_NE(nested.findItem("DGVP"), nullptr);
}

// The positions from and to count from 1 and are inclusive; expected is the outcome without
// procedure awareness.
struct InListCase {
    const char* title;
    std::vector<std::string> procedures;
    std::int32_t from;
    std::int32_t to;
    bool expected;
};

TEST_F(RuleEvaluatorTest, DataItemInListOnAList) {
    // With positions 2 to 2, the list X, A, X offers just A and fails, while A, X, A offers X and
    // holds. Bounds outside the list are cut to it: -5 to 1 examines position 1, and 2 to 40 stops
    // at the last element. A start past the end or an inverted range examines nothing.
    const std::vector<InListCase> cases{
        {"a listed element", {"A", "X"}, 1, lastPosition, true},
        {"no listed element", {"A", "B"}, 1, lastPosition, false},
        {"empty list", {}, 1, lastPosition, false},
        {"only the second position", {"X", "A", "X"}, 2, 2, false},
        {"the second position listed", {"A", "X", "A"}, 2, 2, true},
        {"listed element after the range", {"A", "A", "X"}, 1, 2, false},
        {"range starting below one", {"X"}, -5, 1, true},
        {"range beyond the list", {"A", "X"}, 2, 40, true},
        {"range starting beyond the list", {"X"}, 3, 9, false},
        {"inverted range", {"X", "X"}, 2, 1, false},
        {"codes are case-sensitive", {"x"}, 1, lastPosition, false},
    };
    for (const InListCase& test : cases) {
        Episode record = withList("Procedure", test.procedures);
        EXPECT_EQ(holds(record, {condition(RuleFunction::DataItemInList, "Procedure", test.from, test.to)}),
                  test.expected)
            << test.title;
    }
}

TEST_F(RuleEvaluatorTest, DataItemInListByKind) {
    Episode record;
    record.setItem("SEX") = "X";
    record.setItem("Age") = "A";
    record.setItem("Unregistered") = "X";
    record.listItem("SEX") = {"A"};          // a list under a single-valued name is not read
    // This name holds X both as a single value and as a list, yet the condition fails: a name of
    // no known kind is not read at all.
    record.listItem("Unregistered") = {"X"};
    EXPECT_TRUE(holds(record, {condition(RuleFunction::DataItemInList, "SEX")}));
    EXPECT_FALSE(holds(record, {condition(RuleFunction::DataItemInList, "Age")}));
    EXPECT_FALSE(holds(record, {condition(RuleFunction::DataItemInList, "MAINSPEF")}));
    EXPECT_FALSE(holds(record, {condition(RuleFunction::DataItemInList, "Unregistered")}));
    // A single value is not subject to the position range.
    EXPECT_TRUE(holds(record, {condition(RuleFunction::DataItemInList, "SEX", 5, 1)}));
}

// The outcome applies to a procedure-aware scan with "DGVP" set to X; the unaware scan is expected
// to hold for each row.
struct DgvpCase {
    const char* title;
    const char* item;
    std::vector<std::string> values;
    bool expected;
};

TEST_F(RuleEvaluatorTest, ProcedureAwareScanPassesOverTheDominantProcedureOnce) {
    // For X, X the first X is used up as the dominant procedure and the second makes the condition
    // hold. For W, X the scan already succeeds at W. Just one occurrence is excused, so an
    // implementation that skipped every X would fail the second row.
    const std::vector<DgvpCase> cases{
        {"only the dominant procedure", "Procedure", {"X"}, false},
        {"the dominant procedure twice", "Procedure", {"X", "X"}, true},
        {"the dominant procedure and another listed code", "Procedure", {"X", "W"}, true},
        {"another listed code first", "Procedure", {"W", "X"}, true},
        {"unlisted codes beside it", "Procedure", {"A", "X", "B"}, false},
        {"any name beginning with Procedure", "ProcedureOld", {"X"}, false},
        {"other names are scanned plainly", "Diagnosis", {"X"}, true},
    };
    for (const DgvpCase& test : cases) {
        Episode record = withList(test.item, test.values);
        record.setItem("DGVP") = "X";
        EXPECT_EQ(holds(record, {condition(RuleFunction::DataItemInList, test.item)}, true), test.expected)
            << test.title;
        // Each row contains X, so the plain scan holds throughout. That shows the failures above
        // come from awareness and not from the codes.
        Episode unaware = withList(test.item, test.values);
        unaware.setItem("DGVP") = "X";
        EXPECT_TRUE(holds(unaware, {condition(RuleFunction::DataItemInList, test.item)}, false)) << test.title;
    }

    // Only in-range elements are passed over: an earlier dominant procedure
    // outside the range leaves the in-range one to be passed over.
    Episode ranged = withList("Procedure", {"X", "X"});
    ranged.setItem("DGVP") = "X";
    EXPECT_FALSE(holds(ranged, {condition(RuleFunction::DataItemInList, "Procedure", 2, 2)}, true));
}

// Both functions run on the same list, range and threshold, and hold when their sum is at least
// the threshold; they differ just in how often a repeated code counts.
struct SumCase {
    const char* title;
    std::vector<std::string> values;
    std::int32_t from;
    std::int32_t to;
    std::int16_t threshold;
    bool sumHolds;
    bool distinctHolds;
};

TEST_F(RuleEvaluatorTest, SumListValuesAndSumDistinctValues) {
    // Y has value 2 and Z has 3. Y, Y sums to 4 but counts 2 when distinct, so a threshold of 4
    // separates the two functions. Z, Z, Z over positions 2 to 3 gives 6, short of 7, where the
    // whole list would have reached 9. An empty list sums to 0, which meets thresholds of 0 and -3
    // but not 1.
    const std::vector<SumCase> cases{
        {"a repeated code counts once when distinct", {"Y", "Y"}, 1, lastPosition, 4, true, false},
        {"distinct codes", {"Y", "Z"}, 1, lastPosition, 5, true, true},
        {"unlisted codes add nothing", {"Y", "A", "B"}, 1, lastPosition, 3, false, false},
        {"the range limits the sum", {"Z", "Z", "Z"}, 2, 3, 7, false, false},
        {"range over the end of the list", {"Z", "Z"}, 2, 50, 3, true, true},
        {"empty list reaches a threshold of zero", {}, 1, lastPosition, 0, true, true},
        {"empty list misses a threshold of one", {}, 1, lastPosition, 1, false, false},
        {"negative threshold is compared signed", {}, 1, lastPosition, -3, true, true},
    };
    for (const SumCase& test : cases) {
        Episode record = withList("Diagnosis", test.values);
        EXPECT_EQ(holds(record, {condition(RuleFunction::SumListValues, "Diagnosis", test.from, test.to,
                                           test.threshold)}),
                  test.sumHolds)
            << test.title;
        EXPECT_EQ(holds(record, {condition(RuleFunction::SumDistinctValues, "Diagnosis", test.from, test.to,
                                           test.threshold)}),
                  test.distinctHolds)
            << test.title;
    }

    // No kind test, but the list must exist.
    Episode unregistered = withList("Anything", {"Q"});
    EXPECT_TRUE(holds(unregistered, {condition(RuleFunction::SumListValues, "Anything", 1, lastPosition, 4)}));
    Episode absent;
    // An empty list would reach -1 with its sum of 0, so the threshold shows that a missing list
    // fails for its absence and not for its sum.
    EXPECT_FALSE(holds(absent, {condition(RuleFunction::SumListValues, "Diagnosis", 1, lastPosition, -1)}));
    EXPECT_FALSE(holds(absent, {condition(RuleFunction::SumDistinctValues, "Diagnosis", 1, lastPosition, -1)}));
}

TEST_F(RuleEvaluatorTest, SumOfManyLargeValuesDoesNotOverflow) {
    // Four times 2147483647 is 8589934588. Added up in 32 bits it would wrap to -4 and miss the
    // threshold of 32767, so the sum needs a wider type or an early stop.
    data.lists["Codes"].values["Big"] = std::numeric_limits<std::int32_t>::max();
    Episode record = withList("Diagnosis", std::vector<std::string>(4, "Big"));
    EXPECT_TRUE(holds(record, {condition(RuleFunction::SumListValues, "Diagnosis", 1, lastPosition,
                                         std::numeric_limits<std::int16_t>::max())}));
}

TEST_F(RuleEvaluatorTest, SumDistinctValuesOverManyDistinctCodes) {
    std::vector<std::string> values;
    // Two rounds give 100 elements of value 1 but just 50 different codes, so the distinct sum is
    // exactly 50 and the plain sum 100. The repeats lie 50 elements apart, which means comparing
    // neighbours would not find them.
    for (int round = 0; round < 2; ++round) {
        for (int code = 0; code < 50; ++code) {
            data.lists["Codes"].values["C" + std::to_string(code)] = 1;
            values.push_back("C" + std::to_string(code));
        }
    }
    Episode record = withList("Diagnosis", values);
    EXPECT_TRUE(holds(record, {condition(RuleFunction::SumDistinctValues, "Diagnosis", 1, lastPosition, 50)}));
    EXPECT_FALSE(holds(record, {condition(RuleFunction::SumDistinctValues, "Diagnosis", 1, lastPosition, 51)}));
    EXPECT_TRUE(holds(record, {condition(RuleFunction::SumListValues, "Diagnosis", 1, lastPosition, 100)}));
}

// The two expectations differ solely through what happens to a broken run: "D" occurs in none of
// the rows, so no element is disregarded as the dominant procedure.
struct NestedCase {
    const char* title;
    std::vector<std::string> values;
    std::int16_t threshold;
    bool plain;     // procedureAware false
    bool aware;     // procedureAware true, DGVP "D" (in no list and in no record below)
};

TEST_F(RuleEvaluatorTest, NestedSequenceScan) {
    // A code of value 1 opens a run, following qualifiers add their values, and the scan holds
    // once as many different values as the threshold are collected: X, Y, Z gives 1, 2, 3. In X,
    // Q, Y with threshold 2, Q has value 4 and is ignored, so Y completes 1, 2. For X, Y, W, Z a
    // plain scan restarts at W and ends with 1, 3, while an aware scan keeps 1, 2 and completes 3.
    // The threshold is tested per element, so an empty list fails even at 0.
    const std::vector<NestedCase> cases{
        {"code of value 1 followed by qualifiers", {"X", "Y", "Z"}, 3, true, true},
        {"a non-qualifier between the code and its qualifiers", {"X", "A", "Y", "Z"}, 3, false, false},
        {"a run too short", {"X", "Y"}, 3, false, false},
        {"no code of value 1 opens a run", {"Y", "Z", "Q"}, 3, false, false},
        {"a repeated value breaks and empties the run", {"X", "Y", "Y", "Z"}, 3, false, false},
        // W breaks the run and reopens it; with awareness the kept 2 then repeats.
        {"a code of value 1 breaks and reopens the run", {"X", "Y", "W", "Y", "Z"}, 3, true, false},
        {"empty elements keep the run open", {"X", "", "Y", "", "Z"}, 3, true, true},
        {"values above the threshold are ignored", {"X", "Q", "Y"}, 2, true, true},
        {"with awareness a broken run keeps what it collected", {"X", "Y", "W", "Z"}, 3, false, true},
        {"threshold one holds at the first code", {"A", "X"}, 1, true, true},
        {"threshold zero holds at the first position", {"A"}, 0, true, true},
        {"empty list never holds", {}, 0, false, false},
        {"qualifier not in the list changes nothing", {"X", "S", "Y"}, 2, true, true},
    };
    for (const NestedCase& test : cases) {
        Episode record = withList("Procedure", test.values);
        EXPECT_EQ(holds(record, {condition(RuleFunction::NestedDataItemInList, "Procedure", 1, lastPosition,
                                           test.threshold)},
                        false),
                  test.plain)
            << test.title;
        Episode aware = withList("Procedure", test.values);
        aware.setItem("DGVP") = "D";
        EXPECT_EQ(holds(aware, {condition(RuleFunction::NestedDataItemInList, "Procedure", 1, lastPosition,
                                          test.threshold)},
                        true),
                  test.aware)
            << test.title;
    }
}

TEST_F(RuleEvaluatorTest, NestedSequenceScanStopsAtTheEndOfTheRange) {
    Episode record = withList("Procedure", {"A", "X", "Y", "Z"});
    // Positions 1 to 3 are A, X, Y, which collects 1 and 2 and misses the threshold of 3.
    // Positions 2 to 4 are X, Y, Z and reach it.
    EXPECT_FALSE(holds(record, {condition(RuleFunction::NestedDataItemInList, "Procedure", 1, 3, 3)}));
    EXPECT_TRUE(holds(record, {condition(RuleFunction::NestedDataItemInList, "Procedure", 2, 4, 3)}));
    // Positions below the range are passed over: X at position 2 opens no run.
    EXPECT_FALSE(holds(record, {condition(RuleFunction::NestedDataItemInList, "Procedure", 3, 4, 2)}));
    // A range that examines nothing gives false even for a threshold of zero.
    EXPECT_FALSE(holds(record, {condition(RuleFunction::NestedDataItemInList, "Procedure", 9, 12, 0)}));
}

// The scans are procedure-aware, with dgvp stored as the record's "DGVP" item before evaluation.
struct NestedDgvpCase {
    const char* title;
    std::vector<std::string> values;
    const char* dgvp;
    std::int16_t threshold;
    bool expected;
};

TEST_F(RuleEvaluatorTest, NestedSequenceScanDisregardsTheFirstDominantProcedure) {
    // In X, X, Y, Z the first X is disregarded and the second opens the run that collects 1, 2, 3.
    // In the threshold-zero rows, X alone is skipped before the test and fails, while X, A holds
    // because A does reach the test. With W in place of N, the kept 1, 2 gains 3 from Z and 4 from
    // Q.
    const std::vector<NestedDgvpCase> cases{
        {"the dominant procedure cannot open a run", {"X", "Y", "Z"}, "X", 3, false},
        {"a second occurrence opens it", {"X", "X", "Y", "Z"}, "X", 3, true},
        {"a disregarded element skips even the threshold test", {"X"}, "X", 0, false},
        {"the next element then reaches threshold zero", {"X", "A"}, "X", 0, true},
        // X Y opens {1,2}; N breaks the run without emptying it and, being
        // the dominant procedure, is disregarded instead of reopening it.
        {"a dominant procedure that breaks a run is disregarded", {"X", "Y", "N", "Z", "Q"}, "N", 4, false},
        {"the same code reopens the run when it is not dominant", {"X", "Y", "W", "Z", "Q"}, "N", 4, true},
        {"an empty dominant procedure matches an empty element", {""}, "", 0, false},
    };
    for (const NestedDgvpCase& test : cases) {
        // A diagnosis list is used on purpose: the nested scan disregards the dominant procedure
        // under this name too, whereas "DataItemInList" does so just for names beginning with
        // "Procedure".
        Episode record = withList("Diagnosis", test.values);
        record.setItem("DGVP") = test.dgvp;
        EXPECT_EQ(holds(record, {condition(RuleFunction::NestedDataItemInList, "Diagnosis", 1, lastPosition,
                                           test.threshold)},
                        true),
                  test.expected)
            << test.title;
    }
    // Only the first element equal to the dominant procedure is disregarded:
    // the second W breaks the run (keeping {1,2}) and reopens it, so Z
    // completes it. Without awareness every break empties the run.
    Episode twice = withList("Diagnosis", {"W", "X", "Y", "W", "Z"});
    twice.setItem("DGVP") = "W";
    const RuleCondition nested = condition(RuleFunction::NestedDataItemInList, "Diagnosis", 1, lastPosition, 3);
    EXPECT_TRUE(holds(twice, {nested}, true));
    // The first W opens a run, X empties and reopens it, Y adds 2, and the second W empties it
    // again. Z then leaves 1, 3, two values where three are needed.
    EXPECT_FALSE(holds(twice, {nested}, false));
}

// The gate position is text and counts from 0, unlike the condition ranges, which count from 1.
// The last two members are the outcomes of "RelDataItemInList" and "NextDataItemInList" on the
// same record.
struct GateCase {
    const char* title;
    std::vector<std::string> procedures;
    const char* gateField;
    const char* gatePosition;
    bool relHolds;
    bool nextHolds;
};

TEST_F(RuleEvaluatorTest, GateRelativeFunctions) {
    // Rel scans on from the gate until a listed qualifier holds or a non-qualifier stops it; Next
    // tests just the element after the gate. In X, W, Y, W is listed but no qualifier, so Next
    // holds and Rel fails. With "-2", Next would look before the list, while Rel starts at its
    // first element. "4294967296" would become 0 if cut to 32 bits and then wrongly hold, and
    // "2147483647" has no 32-bit successor, so neither may wrap around.
    const std::vector<GateCase> cases{
        {"qualifier right after the gate", {"X", "Y"}, "Procedure", "0", true, true},
        {"empty elements are passed over", {"X", "", "", "Y"}, "Procedure", "0", true, false},
        {"a non-qualifier ends the scan", {"X", "A", "Y"}, "Procedure", "0", false, false},
        {"a listed non-qualifier ends the scan too", {"X", "W", "Y"}, "Procedure", "0", false, true},
        {"unlisted qualifiers are passed over", {"X", "S", "Z"}, "Procedure", "0", true, false},
        {"gate at the last element", {"A", "X"}, "Procedure", "1", false, false},
        {"gate beyond the list", {"A", "X"}, "Procedure", "7", false, false},
        {"the range is ignored", {"A", "B", "X", "Y"}, "Procedure", "2", true, true},
        {"elements before the gate are not scanned", {"Y", "X"}, "Procedure", "1", false, false},
        {"gate field names another item", {"X", "Y"}, "Diagnosis", "0", false, false},
        {"gate position with leading blanks and sign", {"X", "Y"}, "Procedure", "  +0", true, true},
        {"gate position with trailing text", {"X", "Y"}, "Procedure", "0abc", true, true},
        {"negative gate position scans from the start", {"Y"}, "Procedure", "-1", true, true},
        {"gate position further below", {"Y"}, "Procedure", "-2", true, false},
        {"gate position not a number", {"X", "Y"}, "Procedure", "abc", false, false},
        {"gate position empty", {"X", "Y"}, "Procedure", "", false, false},
        {"gate position out of range", {"X", "Y"}, "Procedure", "4294967296", false, false},
        {"gate position at the largest number", {"X", "Y"}, "Procedure", "2147483647", false, false},
    };
    for (const GateCase& test : cases) {
        Episode record = withList("Procedure", test.procedures);
        record.setItem("GateTriggerField") = test.gateField;
        record.setItem("GateTriggerPos") = test.gatePosition;
        // Positions 5 to 5 lie outside each list in the table, so any row that holds shows that
        // these functions take their start from the gate and not from the range.
        EXPECT_EQ(holds(record, {condition(RuleFunction::RelDataItemInList, "Procedure", 5, 5)}), test.relHolds)
            << test.title;
        EXPECT_EQ(holds(record, {condition(RuleFunction::NextDataItemInList, "Procedure", 5, 5)}), test.nextHolds)
            << test.title;
    }

    // Both need a registered list item that the record holds.
    Episode single;
    single.setItem("SEX") = "Y";
    // The list has a qualifier right after the gate and would match if it were read. Both
    // functions still fail, because "SEX" is a single-valued item.
    single.listItem("SEX") = {"X", "Y"};
    single.setItem("GateTriggerField") = "SEX";
    single.setItem("GateTriggerPos") = "0";
    EXPECT_FALSE(holds(single, {condition(RuleFunction::RelDataItemInList, "SEX")}));
    EXPECT_FALSE(holds(single, {condition(RuleFunction::NextDataItemInList, "SEX")}));

    // Without the gate items both are read with creation and the condition fails.
    Episode withoutGate = withList("Procedure", {"X", "Y"});
    EXPECT_FALSE(holds(withoutGate, {condition(RuleFunction::NextDataItemInList, "Procedure")}));
    EXPECT_NE(withoutGate.findItem("GateTriggerField"), nullptr);
}

TEST_F(RuleEvaluatorTest, AllDataItemInListFallsBackToTheOldList) {
    Episode onlyOld = withList("Procedure", {"A"});
    onlyOld.listItem("ProcedureOld") = {"A", "X"};
    // The current list has no listed code, so the scan goes on to the name with "Old" appended and
    // finds X at its second position.
    EXPECT_TRUE(holds(onlyOld, {condition(RuleFunction::AllDataItemInList, "Procedure")}));

    // The old list is a fallback for a current list without a match, not for a missing one: its X
    // does not help when "Procedure" is absent.
    Episode noCurrent = withList("ProcedureOld", {"X"});
    EXPECT_FALSE(holds(noCurrent, {condition(RuleFunction::AllDataItemInList, "Procedure")}));

    Episode neither = withList("Procedure", {"A"});
    neither.listItem("ProcedureOld") = {"B"};
    EXPECT_FALSE(holds(neither, {condition(RuleFunction::AllDataItemInList, "Procedure")}));

    Episode noOld = withList("Procedure", {"A"});
    EXPECT_FALSE(holds(noOld, {condition(RuleFunction::AllDataItemInList, "Procedure")}));

    // The range applies to the old list as well.
    Episode oldOutOfRange = withList("Procedure", {"A"});
    oldOutOfRange.listItem("ProcedureOld") = {"A", "X"};
    EXPECT_FALSE(holds(oldOutOfRange, {condition(RuleFunction::AllDataItemInList, "Procedure", 1, 1)}));

    // A single-valued item is tested as by "DataItemInList".
    Episode single;
    single.setItem("SEX") = "X";
    EXPECT_TRUE(holds(single, {condition(RuleFunction::AllDataItemInList, "SEX")}));
    single.setItem("SEX") = "A";
    // The old list would match, but a single-valued item has no fallback, so the value A decides
    // alone.
    single.listItem("SEXOld") = {"X"};
    EXPECT_FALSE(holds(single, {condition(RuleFunction::AllDataItemInList, "SEX")}));
}

TEST_F(RuleEvaluatorTest, AllDataItemInListPassesOverTheDominantProcedureInEachList) {
    const RuleCondition all = condition(RuleFunction::AllDataItemInList, "Procedure");
    Episode once = withList("Procedure", {"X"});
    once.listItem("ProcedureOld") = {"X"};
    once.setItem("DGVP") = "X";
    // The X of each list is passed over separately. If the allowance were spent on the current
    // list alone, the X in the old list would count and the rule would hold.
    EXPECT_FALSE(holds(once, {all}, true));
    EXPECT_TRUE(holds(once, {all}, false));

    Episode twiceInOld = withList("Procedure", {"X"});
    twiceInOld.listItem("ProcedureOld") = {"X", "X"};
    twiceInOld.setItem("DGVP") = "X";
    // The current list uses up its X; in the old list the first X is passed over and the second
    // one matches.
    EXPECT_TRUE(holds(twiceInOld, {all}, true));
}

TEST_F(RuleEvaluatorTest, FindTriggerTakesTheFirstGroupWithAnEntryThatHolds) {
    Episode record;
    record.setItem("SEX") = "X";
    const Rule holdsRule{{condition(RuleFunction::DataItemInList, "SEX")}};
    const Rule failsRule{{condition(RuleFunction::DataItemInList, "Age")}};

    const TriggerEntry first[] = {{"AA01A", "", &holdsRule}};
    // The group rule holds here, but one entry's rule fails and the other entry has a null rule,
    // which does not count as holding. The search must then move on to the next group and not stop
    // with no match.
    const TriggerEntry second[] = {{"BB01A", "", &failsRule}, {"BB02A", "", nullptr}};
    const TriggerEntry third[] = {{"CC01A", "", &failsRule}, {"CC02A", "second", &holdsRule}, {"CC03A", "", &holdsRule}};
    const TriggerEntry fourth[] = {{"DD01A", "", &holdsRule}};
    // The first group is barred by its own rule although its entry would hold, the second has no
    // entry that holds, and the third gives its second entry, "CC02A". The third entry and the
    // fourth group would hold as well, so they check that the order decides.
    const TriggerGroup groups[] = {{&failsRule, first}, {&holdsRule, second}, {&holdsRule, third}, {&holdsRule, fourth}};
    const TriggerMatch match = evaluator.findTrigger(record, groups, false);
    ASSERT_TRUE(match);
    // The match points at the caller's own group and not at a copy, so the groups must outlive any
    // use of it.
    EXPECT_EQ(match.group, &groups[2]);
    EXPECT_EQ(match.entry, &groups[2].entries[1]);
    EXPECT_EQ(match.entry->secondResult, "second");

    // The first two groups alone give no match, and neither does an empty list of groups; both are
    // reported by a match that converts to false.
    EXPECT_FALSE(evaluator.findTrigger(record, TriggerGroupList(groups).first(2), false));
    EXPECT_FALSE(evaluator.findTrigger(record, {}, false));
}

TEST_F(RuleEvaluatorTest, FindTriggerPassesProcedureAwarenessToTheRules) {
    Episode record = withList("Procedure", {"X"});
    record.setItem("DGVP") = "X";
    const Rule onProcedure{{condition(RuleFunction::DataItemInList, "Procedure")}};
    const Rule alwaysTrue{};
    const TriggerEntry entries[] = {{"AA01A", "", &onProcedure}};
    const TriggerGroup groups[] = {{&alwaysTrue, entries}};
    // The list's one code is also the dominant procedure, so the entry's rule fails when aware and
    // holds when not. The group rule has no conditions and holds both times, which leaves the flag
    // as the sole cause.
    EXPECT_FALSE(evaluator.findTrigger(record, groups, true));
    EXPECT_TRUE(evaluator.findTrigger(record, groups, false));
}

}  // namespace
}  // namespace velmar
