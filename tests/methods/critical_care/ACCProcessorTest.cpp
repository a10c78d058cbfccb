/*
 * Runs ACCProcessor over small hand-built spells and checks the day count, flag, HRG, errors and
 * field lists it produces. The fixture fills the reference tables and prepares the processor
 * before each test body; the body then adds periods to a spell and calls group. Results are
 * written back into the same episodes, so the tests read them through the references they used to
 * set the input. The last tests cover an empty spell, preparation with a table gone, and
 * preparation done twice.
 */
#include "methods/critical_care/ACCProcessor.h"

#include "support/RecordItems.h"
#include "support/ReferenceDataBuilder.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

using test::itemOf;
using test::listOf;
using test::ReferenceDataBuilder;

class ACCProcessorTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so entries added here never carry over.
    // Preparation comes last because it needs the finished tables; if it fails, the ASSERT keeps
    // the test body from running.
    void SetUp() override {
        refdata.qualifierLists();
        refdata.validationList("ACC_CCUF", {"01", "02", "03", "04", "05"});
        // The eleven-digit value is listed so that it passes validation and reaches the sums in
        // the period length test. Values left out, such as "7", are what the validation test uses
        // to provoke errors.
        refdata.validationList("ACCDays", {"0", "1", "2", "3", "4", "5", "99999999999"});
        // A rule that a procedure-aware lookup reads differently: "Procedure"
        // holds "X01" other than the one dominant procedure.
        refdata.list("Procedures", {{"X01", 1}});
        const Rule* otherProcedure =
            refdata.rule("otherProcedure", {refdata.condition(RuleFunction::DataItemInList, "Procedure", "Procedures")});

        // Unit function "05" is valid but gets no entry here, which lets a test tell a code
        // without an entry from one whose gate fails ("03").
        refdata.trigger("ACC1", "ACC_CCUF", "01", "XC01Z");
        refdata.trigger("ACC1", "ACC_CCUF", "02", "XC02Z", "UZ13");
        refdata.trigger("ACC1", "ACC_CCUF", "03", "XC03Z", "", nullptr, refdata.never());
        refdata.trigger("ACC1", "ACC_CCUF", "04", "XC04Z", "", otherProcedure);
        ASSERT_TRUE(processor.prepare(refdata.data));
    }

    // One period on unit function "01", 1 to 5 April 2023.
    Episode& addPeriod(Spell& spell) {
        // Records returned earlier stay valid: the episodes never reallocate.
        if (spell.episodes.empty()) spell.episodes.reserve(256);
        // The reference stays valid only while the spell holds at most 256 periods; a test that
        // needs more must raise the reservation above.
        Episode& period = spell.episodes.emplace_back();
        period.setItem("ACC_CCUF") = "01";
        period.setItem("CC_Start_Date") = "20230401";
        period.setItem("CC_Discharge_Date") = "20230405";
        return period;
    }

    // Declared before the processor and so destroyed after it: any reference the processor keeps
    // into these tables outlives its use.
    ReferenceDataBuilder refdata;
    ACCProcessor processor;
};

struct PeriodCase {
    const char* start;  // nullptr: item absent
    // Must not be nullptr, unlike the other strings: it is assigned and added to the failure text
    // without a check.
    const char* discharge;
    // The expected flags rest on two sums, L = ccl2d + ccl3d and R = brsd + arsd. L above the day
    // count, R above the day count or R above L gives a flag; equality does not, as the row with
    // 4, 4 and 4 days shows.
    const char* ccl2d;
    const char* ccl3d;
    const char* brsd;
    const char* arsd;
    const char* days;
    // False expects the "Flag" item to be absent, not empty.
    bool flagged;
};

TEST_F(ACCProcessorTest, PeriodLengthCountsBothEndDaysAndFlagsInconsistentCounts) {
    // The length is the difference in days plus one: 30 March to 2 April is 3 + 1 = 4. Text that
    // cannot be read as a date gives a difference of 0 and so a length of 1, while absent, empty,
    // impossible or reversed dates give -1, which is flagged even with no counts set.
    const PeriodCase cases[] = {
        {"20230401", "20230401", nullptr, nullptr, nullptr, nullptr, "1", false},
        {"20230330", "20230402", nullptr, nullptr, nullptr, nullptr, "4", false},
        {"20240228", "20240301", nullptr, nullptr, nullptr, nullptr, "3", false},
        {"20230228", "20230301", nullptr, nullptr, nullptr, nullptr, "2", false},
        {"20230403", "20230401", nullptr, nullptr, nullptr, nullptr, "-1", true},   // discharge before start
        {"20230229", "20230301", nullptr, nullptr, nullptr, nullptr, "-1", true},   // no such day
        {"19000229", "19000301", nullptr, nullptr, nullptr, nullptr, "-1", true},
        {"20000229", "20000301", nullptr, nullptr, nullptr, nullptr, "2", false},
        {"15821231", "20230401", nullptr, nullptr, nullptr, nullptr, "-1", true},   // before 1583
        {"49991231", "49991231", nullptr, nullptr, nullptr, nullptr, "1", false},
        {"2023-04-01", "20230402", nullptr, nullptr, nullptr, nullptr, "1", false}, // unreadable: 0 days
        {"2023AB01", "20230402", nullptr, nullptr, nullptr, nullptr, "1", false},
        {"2023AB01", "20230402", "1", "1", nullptr, nullptr, "1", true},           // 2 > 1
        {nullptr, "20230401", nullptr, nullptr, nullptr, nullptr, "-1", true},
        {"", "20230401", nullptr, nullptr, nullptr, nullptr, "-1", true},
        {"20230401", "20230404", "3", "2", nullptr, nullptr, "4", true},  // L 5 > 4
        {"20230401", "20230404", "2", "2", "2", "2", "4", false},
        {"20230401", "20230405", "1", "1", "2", "1", "5", true},  // R 3 > L 2
        {"20230401", "20230405", nullptr, nullptr, "5", "1", "5", true},  // R 6 > 5
        // Saturated counts whose 32-bit sums would wrap to negative numbers.
        {"20230401", "20230405", "99999999999", "99999999999", "99999999999", "99999999999", "5", true},
    };
    for (const PeriodCase& entry : cases) {
        Spell spell;
        Episode& period = addPeriod(spell);
        // Removes the default start date, so that a nullptr row really has no item. The row with
        // "" still sets one, since only the pointer is tested.
        period.eraseItem("CC_Start_Date");
        if (entry.start) period.setItem("CC_Start_Date") = entry.start;
        period.setItem("CC_Discharge_Date") = entry.discharge;
        if (entry.ccl2d) period.setItem("CCL2D") = entry.ccl2d;
        if (entry.ccl3d) period.setItem("CCL3D") = entry.ccl3d;
        if (entry.brsd) period.setItem("BRSD") = entry.brsd;
        if (entry.arsd) period.setItem("ARSD") = entry.arsd;
        ASSERT_TRUE(processor.group(spell));
        const std::string context = std::string(entry.start ? entry.start : "<absent>") + " " + entry.discharge;
        EXPECT_EQ(itemOf(period, "Calc_CC_Days"), entry.days) << context;
        EXPECT_EQ(itemOf(period, "Flag"), entry.flagged ? std::optional<std::string>("F") : std::nullopt) << context;
        // Neither a flag nor a length of -1 affects the HRG or the success of the period.
        EXPECT_EQ(itemOf(period, "HRG"), "XC01Z") << context;
        EXPECT_TRUE(period.success) << context;
        // The four counts are read with creation.
        for (const char* name : {"CCL2D", "CCL3D", "BRSD", "ARSD"}) EXPECT_NE(itemOf(period, name), std::nullopt);
    }
}

// Each absent count still adds an empty string, so a position identifies its count: BCSD comes
// first and CCL2D ninth. In the second spell the ten values follow the existing "x", which moves
// LSD, the eighth count, to index 8.
TEST_F(ACCProcessorTest, CollectsTheTenDayCountsInFixedOrderWithoutClearingTheList) {
    Spell spell;
    Episode& period = addPeriod(spell);
    period.setItem("BCSD") = "2";
    period.setItem("CCL2D") = "3";
    ASSERT_TRUE(processor.group(spell));
    EXPECT_EQ(listOf(period, "ACCDays"), (std::vector<std::string>{"2", "", "", "", "", "", "", "", "3", ""}));

    Spell second;
    Episode& again = addPeriod(second);
    again.appendListItem("ACCDays", "x");
    again.setItem("LSD") = "1";
    ASSERT_TRUE(processor.group(second));
    EXPECT_EQ(listOf(again, "ACCDays"), (std::vector<std::string>{"x", "", "", "", "", "", "", "", "1", "", ""}));
}

// The entry for "02" names "XC02Z", but its second result "UZ13" records an error, and the error
// HRG replaces that value. The call to group still returns true: a period that fails to group
// shows in the success members, not in the return value.
TEST_F(ACCProcessorTest, UZ13EntryAddsTheErrorAndEndsWithTheErrorHrg) {
    Spell spell;
    Episode& period = addPeriod(spell);
    period.setItem("ACC_CCUF") = "02";
    ASSERT_TRUE(processor.group(spell));
    ASSERT_EQ(period.errors.size(), 1u);
    EXPECT_EQ(period.errors[0].field, "ACC_CCUF");
    EXPECT_EQ(period.errors[0].value, "02");
    EXPECT_EQ(period.errors[0].index, "");
    EXPECT_EQ(period.errors[0].messageCode, messageAccGroupingError);
    EXPECT_EQ(period.errors[0].section, sectionEpisode);
    EXPECT_EQ(itemOf(period, "HRG"), "UZ01Z");
    EXPECT_FALSE(period.success);
    EXPECT_FALSE(spell.success);
    EXPECT_EQ(itemOf(period, "Calc_CC_Days"), "5");  // still derived
}

// Finding no trigger is not an error: both codes pass validation, the HRG item is never created,
// and success stays true.
TEST_F(ACCProcessorTest, UnitFunctionWithoutMatchingTriggerLeavesNoHrgButGroups) {
    for (const char* unitFunction : {"03", "05"}) {  // gate fails; code not in the table
        Spell spell;
        Episode& period = addPeriod(spell);
        period.setItem("ACC_CCUF") = unitFunction;
        ASSERT_TRUE(processor.group(spell));
        EXPECT_EQ(itemOf(period, "HRG"), std::nullopt) << unitFunction;
        EXPECT_TRUE(period.success) << unitFunction;
        EXPECT_TRUE(spell.success) << unitFunction;
    }
}

TEST_F(ACCProcessorTest, TriggerLookupPassesOverTheDominantProcedure) {
    Spell spell;
    Episode& once = addPeriod(spell);
    once.setItem("ACC_CCUF") = "04";
    once.setItem("DGVP") = "X01";
    once.appendListItem("Procedure", "X01");
    Episode& twice = addPeriod(spell);
    twice.setItem("ACC_CCUF") = "04";
    twice.setItem("DGVP") = "X01";
    twice.appendListItem("Procedure", "X01");
    twice.appendListItem("Procedure", "X01");
    ASSERT_TRUE(processor.group(spell));
    // The single "X01" is the dominant procedure and is passed over, so the rule finds nothing.
    // With two, one is passed over and the other satisfies it.
    EXPECT_EQ(itemOf(once, "HRG"), std::nullopt);
    EXPECT_EQ(itemOf(twice, "HRG"), "XC04Z");
}

TEST_F(ACCProcessorTest, ValidationErrorsAndReplacementsReachTheResult) {
    Spell spell;
    Episode& missingUnit = addPeriod(spell);
    // Validation puts the item back as an empty string, which is why the check below expects ""
    // and not an absent item.
    missingUnit.eraseItem("ACC_CCUF");
    Episode& badCount = addPeriod(spell);
    badCount.setItem("BRSD") = "7";  // not a listed count: replaced by "0"
    badCount.setItem("CCL2D") = "x";
    ASSERT_TRUE(processor.group(spell));

    ASSERT_EQ(missingUnit.errors.size(), 1u);
    EXPECT_EQ(missingUnit.errors[0].field, "ACC_CCUF");
    EXPECT_EQ(missingUnit.errors[0].messageCode, messageBlank);
    EXPECT_EQ(itemOf(missingUnit, "ACC_CCUF"), "");
    EXPECT_EQ(itemOf(missingUnit, "HRG"), "UZ01Z");

    ASSERT_EQ(badCount.errors.size(), 2u);
    EXPECT_EQ(badCount.errors[0].field, "BRSD");
    EXPECT_EQ(badCount.errors[0].value, "7");
    EXPECT_EQ(badCount.errors[1].field, "CCL2D");
    EXPECT_EQ(itemOf(badCount, "BRSD"), "0");
    // BRSD is the third count collected, hence index 2. If the list were absent or too short,
    // value() or at() would throw and fail the test.
    EXPECT_EQ(listOf(badCount, "ACCDays").value().at(2), "0");  // the replaced value is collected
    EXPECT_EQ(itemOf(badCount, "Flag"), std::nullopt);
    EXPECT_EQ(itemOf(badCount, "HRG"), "UZ01Z");
    EXPECT_FALSE(spell.success);
}

TEST_F(ACCProcessorTest, EmptySpellSucceeds) {
    Spell spell;
    ASSERT_TRUE(processor.group(spell));
    EXPECT_TRUE(spell.success);
}

TEST_F(ACCProcessorTest, PreparationFailsOnMissingTablesAndThenRefusesToGroup) {
    for (const char* missing : {"Approach", "Site", "ACC1"}) {
        ReferenceDataBuilder incomplete;
        incomplete.qualifierLists();
        incomplete.trigger("ACC1", "ACC_CCUF", "01", "XC01Z");
        // Each name is erased from both maps because "Approach" and "Site" are lists and "ACC1" is
        // a trigger table; erasing a key that is not there does nothing.
        incomplete.data.lists.erase(missing);
        incomplete.data.triggers.erase(missing);
        ACCProcessor method;
        EXPECT_FALSE(method.prepare(incomplete.data)) << missing;
        EXPECT_TRUE(method.outputEpisodeFields().empty()) << missing;
        Spell spell;
        addPeriod(spell);
        // After a failed preparation group returns false before touching the episodes, so neither
        // errors nor a day count appear.
        EXPECT_FALSE(method.group(spell)) << missing;
        EXPECT_TRUE(spell.episodes[0].errors.empty()) << missing;
        EXPECT_EQ(itemOf(spell.episodes[0], "Calc_CC_Days"), std::nullopt) << missing;
    }
}

TEST_F(ACCProcessorTest, PreparingAgainYieldsTheSameFieldLists) {
    // SetUp has already prepared this processor, so field lists that were extended rather than
    // rebuilt would show up here with repeated names.
    ASSERT_TRUE(processor.prepare(refdata.data));
    EXPECT_EQ(processor.outputEpisodeFields(), (FieldList{"HRG", "Calc_CC_Days", "Flag"}));
    EXPECT_EQ(processor.inputEpisodeFields(),
              (FieldList{"ACC_CCUF", "BCSD", "ACSD", "BRSD", "ARSD", "RSD", "NSD", "DSD", "LSD", "CCL2D", "CCL3D",
                         "CC_Start_Date", "CC_Discharge_Date"}));
    EXPECT_TRUE(processor.outputSpellFields().empty());
    EXPECT_TRUE(processor.inputSpellFields().empty());
}

}  // namespace
}  // namespace velmar
