/*
 * Exercises how the code lists of an episode record are turned into a diagnosis result and a
 * procedure result. Each test fills a reference data builder, prepares a deriver from it together
 * with an already prepared evaluator, calls derive on a record and reads back the items and errors
 * left there. The diagnosis side sets its gate at position 0, while the procedure side first picks
 * a dominant code by its "ProcHier" value and sets the gate there. Return value and written items
 * are checked separately, because gate items can be written without any result being found.
 */
#include "rules/DiagnosisHrgDeriver.h"
#include "rules/ProcedureHrgDeriver.h"
#include "support/RecordItems.h"
#include "support/ReferenceDataBuilder.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar {
namespace {

using test::singleItems;

using test::itemOf;
using test::ReferenceDataBuilder;

class HrgDeriverFixture : public ::testing::Test {
protected:
    void SetUp() override {
        refdata.list("Approach", {{"Q1", -1}});
        refdata.list("Site", {{"S1", -1}});
        // B and C share the top value 5 so that ties can be tested, while N at -1 and M at 0 sit
        // on either side of the lowest value that qualifies.
        refdata.list("ProcHier", {{"A", 3}, {"B", 5}, {"C", 5}, {"N", -1}, {"M", 0}, {"E", 1}});
        // Both tables start without triggers, which is enough for prepare to succeed; a test adds
        // its own triggers before it calls prepareBoth.
        refdata.table("Core1", "ICD");
        refdata.table("Core1", "OPCS");
        ASSERT_TRUE(evaluator.prepare(refdata.data));
    }

    // Stops at the first failure, so the procedure deriver stays unprepared when the diagnosis
    // deriver cannot be prepared.
    bool prepareBoth() { return diagnosisDeriver.prepare(evaluator, refdata.data) && procedureDeriver.prepare(evaluator, refdata.data); }

    // Declared first and therefore destroyed last, after the evaluator and the derivers that were
    // prepared from it.
    ReferenceDataBuilder refdata;
    RuleEvaluator evaluator;
    DiagnosisHrgDeriver diagnosisDeriver;
    ProcedureHrgDeriver procedureDeriver;
};

TEST_F(HrgDeriverFixture, PrepareNeedsTheTablesAndTheHierarchy) {
    ReferenceDataBuilder empty;
    empty.table("Core1", "OPCS");
    EXPECT_FALSE(diagnosisDeriver.prepare(evaluator, empty.data));
    EXPECT_FALSE(procedureDeriver.prepare(evaluator, empty.data));  // no "ProcHier"
    Episode record;
    record.listItem("Diagnosis") = {"D1"};
    record.listItem("Procedure") = {"A"};
    EXPECT_FALSE(diagnosisDeriver.derive(record));
    EXPECT_FALSE(procedureDeriver.derive(record));
    // An unprepared deriver must leave the record without single items, so not even the gate is
    // written, although both lists hold codes.
    EXPECT_TRUE(singleItems(record).empty());
    // A failed prepare is not final: the same two deriver objects succeed once they are given
    // complete data.
    EXPECT_TRUE(prepareBoth());
}

TEST_F(HrgDeriverFixture, DiagnosisWithoutCodesOrTriggerWritesOnlyTheGate) {
    ASSERT_TRUE(prepareBoth());
    Episode noDiagnosis;
    EXPECT_FALSE(diagnosisDeriver.derive(noDiagnosis));
    ASSERT_NE(noDiagnosis.findListItem("Diagnosis"), nullptr);  // created empty
    EXPECT_EQ(noDiagnosis.findItem("GateTriggerField"), nullptr);

    Episode unknown;
    // Neither code has a trigger here, yet derive returns true: for diagnoses a non-empty list is
    // enough, and a missing result shows only in the absent "DiagHRG".
    unknown.listItem("Diagnosis") = {"Z99", "D1"};
    EXPECT_TRUE(diagnosisDeriver.derive(unknown));
    EXPECT_EQ(itemOf(unknown, "GateTriggerPos"), "0");
    EXPECT_EQ(itemOf(unknown, "GateTriggerField"), "Diagnosis");
    EXPECT_EQ(itemOf(unknown, "DiagHRG"), std::nullopt);
}

TEST_F(HrgDeriverFixture, DiagnosisErrorHrgsNameTheirErrors) {
    struct Case {
        const char* result;
        const char* secondResult;
        std::int32_t messageCode;  // messageNone: no error
        std::optional<std::string> hrgError;  // nullopt: not written
    };
    const Case cases[] = {
        {"UZ01Z", "UZ01", messageInvalidPrimaryDiagnosis, "UZ01"},
        {"UZ01Z", "UZ02", messagePoorlyCodedPrimaryDiagnosis, "UZ02"},
        {"UZ01Z", "UZ03", messageDiagnosisConflictsWithAge, "UZ03"},
        {"UZ01Z", "UZ04", messageDiagnosisConflictsWithSite, "UZ04"},
        {"UZ01Z", "UZ15", messageBurnsPrimaryDiagnosis, "UZ15"},
        {"UZ01Z", "UZ05", messageNone, "UZ05"},
        {"UZ01Z", "", messageNone, ""},
        {"AA22B", "UZ01", messageNone, std::nullopt},  // not an error HRG: no item, no error
    };
    for (const Case& testCase : cases) {
        // A fresh builder per case keeps an earlier case's trigger for "D1" from matching first.
        // It has no "Approach" or "Site" list, which works because the evaluator was already
        // prepared from the fixture's data.
        ReferenceDataBuilder local;
        local.table("Core1", "ICD");
        local.trigger("Core1", "ICD", "D1", testCase.result, testCase.secondResult);
        DiagnosisHrgDeriver deriver;
        ASSERT_TRUE(deriver.prepare(evaluator, local.data));
        Episode record;
        record.listItem("Diagnosis") = {"D1", "D2"};
        EXPECT_TRUE(deriver.derive(record));
        EXPECT_EQ(itemOf(record, "DiagHRG"), testCase.result) << testCase.secondResult;
        EXPECT_EQ(itemOf(record, "HRG_ERROR"), testCase.hrgError) << testCase.secondResult;
        if (testCase.messageCode == messageNone) {
            EXPECT_TRUE(record.errors.empty()) << testCase.secondResult;
            // Leaves before the checks below, since calling front() on an empty error list would
            // be undefined.
            continue;
        }
        ASSERT_EQ(record.errors.size(), 1u) << testCase.secondResult;
        const GroupingError& error = record.errors.front();
        EXPECT_EQ(error.field, "Diagnosis");
        EXPECT_EQ(error.value, "D1");
        EXPECT_EQ(error.index, "0");
        EXPECT_EQ(error.messageCode, testCase.messageCode);
        EXPECT_EQ(error.section, sectionEpisode);
    }
}

TEST_F(HrgDeriverFixture, AnExistingDiagHrgStaysButTheErrorIsStillRaised) {
    refdata.trigger("Core1", "ICD", "D1", "UZ01Z", "UZ02");
    ASSERT_TRUE(prepareBoth());
    Episode record;
    record.listItem("Diagnosis") = {"D1"};
    // The item exists but is empty. Presence alone blocks the write, so a test for emptiness in
    // the deriver would break this case.
    record.setItem("DiagHRG") = "";
    EXPECT_TRUE(diagnosisDeriver.derive(record));
    EXPECT_EQ(itemOf(record, "DiagHRG"), "");
    EXPECT_EQ(itemOf(record, "HRG_ERROR"), "UZ02");
    ASSERT_EQ(record.errors.size(), 1u);
    EXPECT_EQ(record.errors.front().messageCode, messagePoorlyCodedPrimaryDiagnosis);
}

TEST_F(HrgDeriverFixture, DiagnosisTakesTheFirstGroupAndEntryThatHold) {
    // Each of the first two triggers has one rule that holds and one that fails, in opposite
    // order, so a deriver that checked just one of the two rules would return "FAIL1" or "FAIL2".
    refdata.trigger("Core1", "ICD", "D1", "FAIL1", "", refdata.always(), refdata.never());
    refdata.trigger("Core1", "ICD", "D1", "FAIL2", "", refdata.never(), refdata.always());
    refdata.trigger("Core1", "ICD", "D1", "HOLDS", "", refdata.always(), refdata.always());
    ASSERT_TRUE(prepareBoth());
    Episode record;
    record.listItem("Diagnosis") = {"D1"};
    EXPECT_TRUE(diagnosisDeriver.derive(record));
    EXPECT_EQ(itemOf(record, "DiagHRG"), "HOLDS");
}

TEST_F(HrgDeriverFixture, DominantProcedureIsTheHighestEarliestHierarchyValue) {
    struct Case {
        ItemList procedures;
        std::optional<std::string> dominant;  // nullopt: none qualifies
        std::optional<std::string> position;
    };
    // In the first row the values are 3, 5 and 5, so B at position 1 wins and the equal C does not
    // replace it. In the second row X has no hierarchy value and A with 3 beats E with 1.
    const Case cases[] = {
        {{"A", "B", "C"}, "B", "1"},
        {{"X", "A", "E"}, "A", "1"},
        {{"N", "M"}, "M", "1"},  // -1 never qualifies, 0 does
        {{"", "C", "B"}, "C", "1"},
        {{"N", "X", ""}, std::nullopt, std::nullopt},
        {{}, std::nullopt, std::nullopt},
    };
    ASSERT_TRUE(prepareBoth());
    for (const Case& testCase : cases) {
        Episode record;
        record.listItem("Procedure") = testCase.procedures;
        EXPECT_FALSE(procedureDeriver.derive(record));  // nothing in "Core1" / "OPCS"
        EXPECT_EQ(itemOf(record, "DGVP"), testCase.dominant);
        EXPECT_EQ(itemOf(record, "GateTriggerPos"), testCase.position);
        EXPECT_EQ(itemOf(record, "GateTriggerField"), testCase.dominant ? std::optional<std::string>("Procedure") : std::nullopt);
        EXPECT_EQ(itemOf(record, "ProcHRG"), std::nullopt);
    }
}

TEST_F(HrgDeriverFixture, ProcedureRulesPassOverTheDominantCodeOnce) {
    // The entry asks for another "B" than the dominant one.
    refdata.list("Bs", {{"B", 1}});
    const Rule* anotherB = refdata.rule("anotherB", {refdata.condition(RuleFunction::DataItemInList, "Procedure", "Bs")});
    refdata.trigger("Core1", "OPCS", "B", "FA10A", "", anotherB);
    ASSERT_TRUE(prepareBoth());

    Episode single;
    // B wins with 5 against 3, and the rule then passes over that single B. A remains, but it is
    // not in "Bs", so the entry fails although the gate has been written.
    single.listItem("Procedure") = {"A", "B"};
    EXPECT_FALSE(procedureDeriver.derive(single));
    EXPECT_EQ(itemOf(single, "DGVP"), "B");
    EXPECT_EQ(itemOf(single, "ProcHRG"), std::nullopt);

    Episode twice;
    // The B at position 0 is dominant and is passed over once; the B at position 2 then satisfies
    // the rule.
    twice.listItem("Procedure") = {"B", "A", "B"};
    EXPECT_TRUE(procedureDeriver.derive(twice));
    EXPECT_EQ(itemOf(twice, "ProcHRG"), "FA10A");
    EXPECT_EQ(itemOf(twice, "GateTriggerPos"), "0");
}

TEST_F(HrgDeriverFixture, ProcedureErrorHrgsNameTheirErrors) {
    struct Case {
        const char* result;
        const char* secondResult;
        std::int32_t messageCode;
    };
    // The message follows from the second result: "UZ05" raises an error even beside "WF01A",
    // whereas "XZ05" with the same first result raises none.
    const Case cases[] = {
        {"WF01A", "UZ05", messageInvalidProcedure},  // the second result alone decides
        {"UZ01Z", "UZ06", messagePoorlyCodedProcedure},
        {"UZ01Z", "UZ07", messageNone},
        {"UZ01Z", "", messageNone},
        {"WF01A", "XZ05", messageNone},
    };
    for (const Case& testCase : cases) {
        ReferenceDataBuilder local;
        local.list("ProcHier", {{"A", 3}, {"B", 5}});
        local.trigger("Core1", "OPCS", "B", testCase.result, testCase.secondResult);
        ProcedureHrgDeriver deriver;
        ASSERT_TRUE(deriver.prepare(evaluator, local.data));
        Episode record;
        // The empty element still occupies a position, so the error for B must report index 2 and
        // not 1.
        record.listItem("Procedure") = {"A", "", "B"};
        EXPECT_TRUE(deriver.derive(record));
        EXPECT_EQ(itemOf(record, "ProcHRG"), testCase.result);
        // Unlike the diagnosis side, the procedure side leaves "HRG_ERROR" unwritten even when it
        // raises an error.
        EXPECT_EQ(itemOf(record, "HRG_ERROR"), std::nullopt);
        if (testCase.messageCode == messageNone) {
            EXPECT_TRUE(record.errors.empty()) << testCase.secondResult;
            continue;
        }
        ASSERT_EQ(record.errors.size(), 1u) << testCase.secondResult;
        const GroupingError& error = record.errors.front();
        EXPECT_EQ(error.field, "Procedure");
        EXPECT_EQ(error.value, "B");
        EXPECT_EQ(error.index, "2");
        EXPECT_EQ(error.messageCode, testCase.messageCode);
        EXPECT_EQ(error.section, sectionEpisode);
    }
}

}  // namespace
}  // namespace velmar
