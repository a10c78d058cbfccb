/*
 * Exercises the two steps that fill "UnbundledHRG": one looks up the procedures of a record in
 * category tables, the other adds palliative care by specialty. Both share a code deleter and a
 * rule evaluator, which the fixture prepares first. Tests add their triggers next, then prepare
 * both derivers for admitted or non-admitted care and run them on hand-made episodes. Much of the
 * checking concerns side effects on the record, since a hit blanks its procedure and later lookups
 * see the changed list.
 */
#include "methods/shared/UnbundledHrgDeriver.h"
#include "support/RecordItems.h"
#include "support/ReferenceDataBuilder.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar {
namespace {

using test::singleItems;

using test::listOf;
using test::ReferenceDataBuilder;

// Every category table of both configurations exists (empty unless a test
// fills it), with "Q1" as the only qualifier.
class UnbundledFixture : public ::testing::Test {
protected:
    // Creates the tables and prepares the shared helpers, but not the derivers: their tables are
    // still to be filled by the tests.
    void SetUp() override {
        refdata.list("Approach", {{"Q1", -1}});
        refdata.list("Site", {{"S1", -1}});
        // `prepare` fails if one of these nine is missing, so they exist even where a test uses
        // just one or two.
        for (const char* category :
             {"Uassess", "UChem1", "UChem2", "UDrugs", "URad", "URadiot1", "URadiot2", "Urehab", "URenal"})
            refdata.table(category, "OPCS");
        refdata.table("USPC1", "TRETSPEF");
        refdata.table("USPC2", "TRETSPEF");
        refdata.table("USPC3", "SPC");
        // A failed `ASSERT` in `SetUp` makes GoogleTest skip the test body, so no test runs with
        // half-prepared helpers.
        ASSERT_TRUE(deleter.prepare(refdata.data));
        ASSERT_TRUE(evaluator.prepare(refdata.data));
    }

    // Admitted care: the palliative step takes the deleter as well and uses "USPC1" with "USPC3"
    // as its fallback. If the first preparation fails, the second is not attempted.
    bool prepareAdmitted() {
        return unbundled.prepare(deleter, evaluator, refdata.data, UnbundledConfiguration::admittedPatientCare()) &&
               palliative.prepare(deleter, evaluator, refdata.data);
    }
    // Non-admitted care: the palliative overload without the deleter uses "USPC2" and has no
    // fallback.
    bool prepareNonAdmitted() {
        return unbundled.prepare(deleter, evaluator, refdata.data, UnbundledConfiguration::nonAdmitted()) &&
               palliative.prepare(evaluator, refdata.data);
    }

    ReferenceDataBuilder refdata;
    CodeDeleteLogic deleter;
    RuleEvaluator evaluator;
    UnbundledHrgDeriver unbundled;
    PalliativeCareHrgDeriver palliative;
};

// Walks one long list to fix both the order of the entries and the moment at which used codes
// disappear.
TEST_F(UnbundledFixture, HitsAreCollectedInOrderAndBlankedBeforeLaterCodesAreExamined) {
    refdata.trigger("UChem1", "OPCS", "A", "SB01Z");
    refdata.trigger("URad", "OPCS", "B", "RD01A");
    // "UNPCC" is optional and keyed by specialty. Defining it switches on the extra specialty step
    // of the admitted configuration.
    refdata.trigger("UNPCC", "TRETSPEF", "315", "SD01A");
    refdata.trigger("URadiot1", "OPCS", "R", "SC01Z");
    // "A2" scores only while "A" is still in the list: it must not, since "A" was consumed.
    refdata.list("HasA", {{"A", 1}});
    // The rule looks at the live procedure list. If blanking were put off until the end of the
    // run, "A" would still be found and "XD01Z" would appear.
    refdata.trigger("UDrugs", "OPCS", "A2", "XD01Z", "",
                    refdata.rule("hasA", {refdata.condition(RuleFunction::DataItemInList, "Procedure", "HasA")}));
    ASSERT_TRUE(prepareAdmitted());

    Episode record;
    // Position 0 gives "SB01Z", positions 5 and 7 both give "RD01A", and position 6 gives "SC01Z".
    // The repeated "B" counts twice because each hit blanks its own position, not the other copy.
    record.listItem("Procedure") = {"A", "Q1", "X", "A2", "", "B", "R", "B"};
    record.setItem("TRETSPEF") = "315";
    EXPECT_TRUE(unbundled.derive(record));
    // The specialty HRG comes right after the first position's first group.
    EXPECT_EQ(listOf(record, "UnbundledHRG"), (ItemList{"SB01Z", "SD01A", "RD01A", "SC01Z", "RD01A"}));
    // "Q1" is blanked together with the "A" before it, as it is a qualifier. "X" and "A2" gave no
    // hit and stay. Positions are kept, so the list does not get shorter.
    EXPECT_EQ(listOf(record, "Procedure"), (ItemList{"", "", "X", "A2", "", "", "", ""}));
    EXPECT_EQ(*record.findItem("GateTriggerField"), "Procedure");
    // Holds the position of the last code tried, counted from 0 and including blanks.
    EXPECT_EQ(*record.findItem("GateTriggerPos"), "7");
    // No code with a "+" was hit, so the list is not even created.
    EXPECT_EQ(listOf(record, "ProcedureOld"), std::nullopt);
}

// A hit ends the search for that procedure, within its group and in the group that follows.
TEST_F(UnbundledFixture, OneProcedureYieldsAtMostOneProcedureHrg) {
    // "A" is in both groups: after the first group's hit the second group sees a blank.
    refdata.trigger("UChem2", "OPCS", "A", "SB02Z");
    // This would give "A" a second HRG if the second group still saw the code.
    refdata.trigger("URadiot2", "OPCS", "A", "SC02Z");
    // "C" has three entries: this one fails its rule, "UChem2" gives the hit, and "URenal" in the
    // second group then finds a blank.
    refdata.trigger("UChem1", "OPCS", "C", "SB03Z", "", refdata.never());
    refdata.trigger("UChem2", "OPCS", "C", "SB04Z");
    refdata.trigger("URenal", "OPCS", "C", "LE01A");
    ASSERT_TRUE(prepareAdmitted());
    Episode record;
    record.listItem("Procedure") = {"A", "C"};
    EXPECT_TRUE(unbundled.derive(record));
    // A table whose rules fail does not stop the group; the next table hits.
    EXPECT_EQ(listOf(record, "UnbundledHRG"), (ItemList{"SB02Z", "SB04Z"}));
    EXPECT_EQ(listOf(record, "Procedure"), (ItemList{"", ""}));
}

// Both kinds of entry carry a day count after "*", each read from its own item.
TEST_F(UnbundledFixture, RehabilitationAndPalliativeEntriesCarryTheirDays) {
    refdata.trigger("Urehab", "OPCS", "H", "VC01Z");
    refdata.trigger("USPC1", "TRETSPEF", "315", "SD02A");
    ASSERT_TRUE(prepareAdmitted());
    struct Case {
        const char* days;  // nullptr: item absent
        const char* suffix;
    };
    // Absent, empty and "0" become 1. Other values are copied as text and not converted to a
    // number, which is why "007" keeps its zeros.
    for (const Case testCase : {Case{nullptr, "*1"}, Case{"", "*1"}, Case{"0", "*1"}, Case{"12", "*12"},
                                Case{"007", "*007"}}) {
        // A fresh record per case is needed: the first run blanks "H", and a second run would
        // append to the same list.
        Episode record;
        record.listItem("Procedure") = {"H"};
        record.setItem("TRETSPEF") = "315";
        // The guard leaves the items absent for the null case; a `std::string` cannot be assigned
        // from a null pointer.
        if (testCase.days) {
            record.setItem("REHABILITATIONDAYS") = testCase.days;
            record.setItem("SPCDAYS") = testCase.days;
        }
        EXPECT_TRUE(unbundled.derive(record));
        EXPECT_TRUE(palliative.derive(record));
        // Rehabilitation reads "REHABILITATIONDAYS" and palliative care "SPCDAYS". Both hold the
        // same value here, so one suffix serves for the two entries, in the order in which the
        // steps ran.
        EXPECT_EQ(listOf(record, "UnbundledHRG"),
                  (ItemList{std::string("VC01Z") + testCase.suffix, std::string("SD02A") + testCase.suffix}))
            << (testCase.days ? testCase.days : "absent");
    }
}

// Separates three effects of an error HRG: it is appended, it makes `derive` return false, and it
// may add an error to the record.
TEST_F(UnbundledFixture, ErrorHrgsFailTheStepAndOnlyTheFirstGroupReportsThem) {
    // The mark selects the message: "UZ06" gives the poorly coded one and "UZ05" the invalid one,
    // while "UZ07" below adds no error.
    refdata.trigger("UChem1", "OPCS", "E6", "UZ01Z", "UZ06");
    refdata.trigger("UDrugs", "OPCS", "E5+1", "UZ01Z", "UZ05");
    refdata.trigger("URad", "OPCS", "E7", "UZ01Z", "UZ07");
    // The same "UZ05" mark as above but in the second group, where it fails the step without being
    // reported.
    refdata.trigger("URenal", "OPCS", "F5", "UZ01Z", "UZ05");
    ASSERT_TRUE(prepareAdmitted());

    Episode record;
    record.listItem("Procedure") = {"F5", "", "E6", "E7", "E5+1"};
    EXPECT_FALSE(unbundled.derive(record));
    // Four error HRGs but two errors, for "E6" and "E5+1". "E7" has a mark without a message and
    // "F5" belongs to the second group.
    EXPECT_EQ(listOf(record, "UnbundledHRG"), (ItemList{"UZ01Z", "UZ01Z", "UZ01Z", "UZ01Z"}));
    ASSERT_EQ(record.errors.size(), 2u);
    EXPECT_EQ(record.errors[0].field, "Procedure");
    EXPECT_EQ(record.errors[0].value, "E6");
    EXPECT_EQ(record.errors[0].index, "2");  // the blank entry counts
    EXPECT_EQ(record.errors[0].messageCode, messagePoorlyCodedProcedure);
    EXPECT_EQ(record.errors[1].value, "E5+1");
    EXPECT_EQ(record.errors[1].index, "4");
    EXPECT_EQ(record.errors[1].messageCode, messageInvalidProcedure);
    EXPECT_EQ(record.errors[1].section, sectionEpisode);
    // A "+" code that produced a hit, an error HRG included, is kept aside.
    EXPECT_EQ(listOf(record, "ProcedureOld"), ItemList{"E5+1"});
}

// Covers hits in both groups, with a "+" code between them that matches nothing.
TEST_F(UnbundledFixture, PlusCodesGoToProcedureOldWhenTheyHit) {
    refdata.trigger("UChem1", "OPCS", "A+B", "SB01Z");
    refdata.trigger("URadiot1", "OPCS", "C+D", "SC01Z");
    ASSERT_TRUE(prepareAdmitted());
    Episode record;
    record.listItem("Procedure") = {"A+B", "X+Y", "C+D"};
    // Filled beforehand to show that hits are appended. An implementation that replaced the list
    // or skipped duplicates would give a different result.
    record.listItem("ProcedureOld") = {"A+B", "X+Y", "C+D"};
    EXPECT_TRUE(unbundled.derive(record));
    // Three old entries plus the two hits. "X+Y" is not added again because no table matched it.
    EXPECT_EQ(listOf(record, "ProcedureOld"), (ItemList{"A+B", "X+Y", "C+D", "A+B", "C+D"}));
    EXPECT_EQ(listOf(record, "Procedure"), (ItemList{"", "X+Y", ""}));
}

TEST_F(UnbundledFixture, TablesWithoutTheCodeArePassedOverAndTheLastCodeTriedIsTheGatePosition) {
    // "C" is in two tables of the first group: the first one's rule fails, so
    // the later table gives the hit; "D" is only in the second group.
    refdata.trigger("UChem2", "OPCS", "C", "SB02Z", "", refdata.never());
    refdata.trigger("URad", "OPCS", "C", "RD02A");
    refdata.trigger("URenal", "OPCS", "D", "LE01A");
    ASSERT_TRUE(prepareAdmitted());
    Episode record;
    // The last code tried is "Z" at position 3. The blanks at 2 and 4 are passed over and do not
    // move the gate position.
    record.listItem("Procedure") = {"C", "D", "", "Z", ""};
    EXPECT_TRUE(unbundled.derive(record));
    EXPECT_EQ(listOf(record, "UnbundledHRG"), (ItemList{"RD02A", "LE01A"}));
    EXPECT_EQ(listOf(record, "Procedure"), (ItemList{"", "", "", "Z", ""}));
    // "Z" is in no table, yet it was the last code tried.
    EXPECT_EQ(*record.findItem("GateTriggerPos"), "3");
}

// The specialty step does not depend on a procedure hit, so it has to run for records with no
// usable code as well.
TEST_F(UnbundledFixture, WithoutProceduresTheSpecialtyStepRunsOnce) {
    refdata.trigger("UNPCC", "TRETSPEF", "", "SD03A");
    ASSERT_TRUE(prepareAdmitted());
    Episode record;
    EXPECT_TRUE(unbundled.derive(record));
    // One entry: the step is not repeated, here or in the record of two blanks below.
    EXPECT_EQ(listOf(record, "UnbundledHRG"), ItemList{"SD03A"});
    EXPECT_EQ(*record.findItem("GateTriggerField"), "Procedure");
    ASSERT_NE(record.findItem("TRETSPEF"), nullptr);  // read with creation
    // No code was tried, so no position is written, although the field name above is.
    EXPECT_EQ(record.findItem("GateTriggerPos"), nullptr);

    Episode blanks;
    blanks.listItem("Procedure") = {"", ""};
    // A marker value: it survives because blank entries are skipped before the position is set.
    blanks.setItem("GateTriggerPos") = "kept";
    EXPECT_TRUE(unbundled.derive(blanks));
    EXPECT_EQ(listOf(blanks, "UnbundledHRG"), ItemList{"SD03A"});
    EXPECT_EQ(*blanks.findItem("GateTriggerPos"), "kept");
}

// Unlike a marked procedure in the first group, a marked specialty is not reported as an error.
// The false result and the kept "UZ01Z" are its traces.
TEST_F(UnbundledFixture, ASpecialtyErrorHrgFailsTheStepAndIsKept) {
    refdata.trigger("UNPCC", "TRETSPEF", "999", "UZ01Z", "UZ05");
    ASSERT_TRUE(prepareAdmitted());
    Episode record;
    record.listItem("Procedure") = {"A"};
    record.setItem("TRETSPEF") = "999";
    EXPECT_FALSE(unbundled.derive(record));
    EXPECT_EQ(listOf(record, "UnbundledHRG"), ItemList{"UZ01Z"});
    EXPECT_TRUE(record.errors.empty());
}

// Guards against lists and items that come into being merely by being read.
TEST_F(UnbundledFixture, UnbundledHrgExistsOnlyOnceAnEntryIsAppended) {
    ASSERT_TRUE(prepareAdmitted());
    Episode record;
    record.listItem("Procedure") = {"A", "B"};
    EXPECT_TRUE(unbundled.derive(record));
    // Without a "UNPCC" table the unbundled step does not read the specialty.
    EXPECT_EQ(record.findItem("TRETSPEF"), nullptr);
    // Without a matching specialty the palliative step still succeeds. It reads the day count
    // after an HRG is found, so "SPCDAYS" is not created.
    EXPECT_TRUE(palliative.derive(record));
    EXPECT_EQ(record.findListItem("UnbundledHRG"), nullptr);
    EXPECT_EQ(record.findItem("SPCDAYS"), nullptr);
}

TEST_F(UnbundledFixture, PrepareResolvesEveryConfiguredTable) {
    ASSERT_TRUE(prepareAdmitted());
    EXPECT_TRUE(unbundled.isPrepared());

    // "UNPCC" is optional, but when present it must be keyed by specialty.
    refdata.table("UNPCC", "MAINSPEF");
    EXPECT_FALSE(unbundled.prepare(deleter, evaluator, refdata.data, UnbundledConfiguration::admittedPatientCare()));
    Episode record;
    // The deriver worked before this failed preparation and must refuse now. It leaves the record
    // untouched, without even the gate field.
    EXPECT_FALSE(unbundled.derive(record));
    EXPECT_TRUE(singleItems(record).empty());
    // The non-admitted configuration has no specialty step and ignores it.
    EXPECT_TRUE(unbundled.prepare(deleter, evaluator, refdata.data, UnbundledConfiguration::nonAdmitted()));

    // Checks the first and the last of the nine names, so a loop that stopped early or started
    // late would be noticed.
    for (const char* missing : {"Uassess", "URenal"}) {
        ReferenceDataBuilder partial;
        for (const char* category :
             {"Uassess", "UChem1", "UChem2", "UDrugs", "URad", "URadiot1", "URadiot2", "Urehab", "URenal"})
            if (std::string(category) != missing) partial.table(category, "OPCS");
        // The table is present under its name but keyed by "ICD", so a test of the name alone
        // would not be enough.
        partial.table(missing, "ICD");
        UnbundledHrgDeriver deriver;
        EXPECT_FALSE(deriver.prepare(deleter, evaluator, partial.data, UnbundledConfiguration::admittedPatientCare()))
            << missing;
        EXPECT_FALSE(deriver.prepare(deleter, evaluator, partial.data, UnbundledConfiguration::nonAdmitted()))
            << missing;
    }
}

// In one group the error reporting of the first group applies to the renal and radiotherapy tables
// too, which is the main difference from admitted care.
TEST_F(UnbundledFixture, NonAdmittedTriesAllNineTablesAsOneGroup) {
    refdata.trigger("URenal", "OPCS", "F5", "UZ01Z", "UZ05");
    refdata.trigger("Urehab", "OPCS", "H", "VC02Z");
    refdata.trigger("URadiot1", "OPCS", "R", "SC01Z");
    // The code is in two tables of the single group. This entry fails its rule, and "URadiot1"
    // gives the hit.
    refdata.trigger("UChem1", "OPCS", "R", "SB01Z", "", refdata.never());
    refdata.trigger("UNPCC", "TRETSPEF", "", "SD03A");  // not consulted by this configuration
    refdata.trigger("USPC2", "TRETSPEF", "315", "SD04A");
    // A decoy: "SD05A" in the result would mean that the admitted care table had been used.
    refdata.trigger("USPC1", "TRETSPEF", "315", "SD05A");
    ASSERT_TRUE(prepareNonAdmitted());

    Episode record;
    record.listItem("Procedure") = {"R", "F5", "H"};
    record.setItem("REHABILITATIONDAYS") = "4";
    record.setItem("TRETSPEF") = "315";
    record.setItem("SPCDAYS") = "3";
    // False because of "UZ01Z", but the remaining procedures were still processed, as "VC02Z*4"
    // shows. The palliative step can then run on the same record.
    EXPECT_FALSE(unbundled.derive(record));
    palliative.derive(record);
    EXPECT_EQ(listOf(record, "UnbundledHRG"), (ItemList{"SC01Z", "UZ01Z", "VC02Z*4", "SD04A*3"}));
    ASSERT_EQ(record.errors.size(), 1u);
    EXPECT_EQ(record.errors[0].messageCode, messageInvalidProcedure);
    // "F5" is at position 1. In admitted care the same trigger would fail the step without an
    // error.
    EXPECT_EQ(record.errors[0].index, "1");
}

// The fallback is for specialties without a matching entry; a match that yields no HRG still ends
// the search.
TEST_F(UnbundledFixture, PalliativeSpecialtyDecidesBeforeTheFallback) {
    refdata.trigger("USPC1", "TRETSPEF", "315", "SD02A");
    // "UZ99" stands for a match that adds nothing, so this row stops the fallback where the
    // failing rule of "317" lets it through.
    refdata.trigger("USPC1", "TRETSPEF", "316", "UZ99");
    refdata.trigger("USPC1", "TRETSPEF", "317", "SD06A", "", refdata.never());
    refdata.trigger("USPC3", "SPC", "SPC3", "SD07A");
    ASSERT_TRUE(prepareAdmitted());
    struct Case {
        const char* specialty;  // nullptr: item absent
        std::optional<ItemList> expected;
    };
    const Case cases[] = {
        {"315", ItemList{"SD02A*1"}},
        {"316", std::nullopt},  // "UZ99": no HRG, and no fallback
        {"317", ItemList{"SD07A*1"}},   // specialty rules fail: fallback
        {"100", ItemList{"SD07A*1"}},   // specialty unknown: fallback
        {nullptr, ItemList{"SD07A*1"}},
    };
    // Every case expects success, including the one that appends nothing, so the return value does
    // not tell whether an HRG was found.
    for (const Case& testCase : cases) {
        Episode record;
        if (testCase.specialty) record.setItem("TRETSPEF") = testCase.specialty;
        EXPECT_TRUE(palliative.derive(record));
        EXPECT_EQ(listOf(record, "UnbundledHRG"), testCase.expected) << (testCase.specialty ? testCase.specialty : "absent");
        // The specialty is read with creation, so the item exists afterwards even in the case that
        // left it out.
        EXPECT_NE(record.findItem("TRETSPEF"), nullptr);
    }
}

// "UZ99" has the same effect in the fallback table: the step succeeds and the list is not created.
TEST_F(UnbundledFixture, PalliativeFallbackUz99AppendsNothing) {
    refdata.trigger("USPC3", "SPC", "SPC3", "UZ99");
    ASSERT_TRUE(prepareAdmitted());
    Episode record;
    record.setItem("TRETSPEF") = "315";
    EXPECT_TRUE(palliative.derive(record));
    EXPECT_EQ(record.findListItem("UnbundledHRG"), nullptr);
}

// Uses data fit for non-admitted care alone, so the same tables fail one overload of `prepare` and
// satisfy the other.
TEST_F(UnbundledFixture, PalliativePrepareNeedsItsConfiguredTables) {
    ReferenceDataBuilder nonAdmittedOnly;
    nonAdmittedOnly.trigger("USPC2", "TRETSPEF", "315", "SD04A");
    nonAdmittedOnly.trigger("USPC3", "SPC", "SPC3", "SD07A");
    PalliativeCareHrgDeriver deriver;
    EXPECT_FALSE(deriver.prepare(deleter, evaluator, nonAdmittedOnly.data));  // no "USPC1"
    Episode record;
    record.setItem("TRETSPEF") = "315";
    // Refused after the failed preparation, with nothing written, which lets the same record be
    // used again below.
    EXPECT_FALSE(deriver.derive(record));
    EXPECT_EQ(record.findListItem("UnbundledHRG"), nullptr);

    // Non-admitted: "USPC2" only, never the "SPC3" fallback.
    ASSERT_TRUE(deriver.prepare(evaluator, nonAdmittedOnly.data));
    Episode other;
    other.setItem("TRETSPEF") = "100";
    // "100" has no entry in "USPC2". "USPC3" is in the data but is not used, so the step succeeds
    // without an HRG.
    EXPECT_TRUE(deriver.derive(other));
    EXPECT_EQ(other.findListItem("UnbundledHRG"), nullptr);
    EXPECT_TRUE(deriver.derive(record));
    // No day count was given, so the entry gets "*1".
    EXPECT_EQ(listOf(record, "UnbundledHRG"), ItemList{"SD04A*1"});

    ReferenceDataBuilder none;
    // An earlier successful preparation does not help: without "USPC2" in the new data the call
    // fails.
    EXPECT_FALSE(deriver.prepare(evaluator, none.data));
}

}  // namespace
}  // namespace velmar
