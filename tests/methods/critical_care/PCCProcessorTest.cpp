/*
 * Groups spells built in memory, one Episode per critical care day, and checks what PCCProcessor
 * writes back into the day's items, errors and success flags. The fixture prepares the processor
 * from a small set of reference data, and a test that changes this data prepares again before
 * grouping. Days depend on the days before them, through the count of code 13 and the run of XB06Z
 * days, so several tests build long spells and look at the days around a limit. The value returned
 * by group tells whether the method could run; spell.success tells how the grouping went.
 */
#include "methods/critical_care/PCCProcessor.h"

#include "support/RecordItems.h"
#include "support/ReferenceDataBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>

namespace velmar {
namespace {

using test::itemOf;
using test::listOf;
using test::ReferenceDataBuilder;
using Codes = std::vector<std::string>;

class PCCProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        refdata.qualifierLists();
        refdata.validationList("PCC_CCUF", {"04"});
        refdata.validationList("CCAC", {"01", "02", "03", "13", "52", "53", "57", "58", "99"});
        refdata.validationList("DISMETH", {"1", "4", "9"});
        refdata.validationList("ICD", {"A01"});
        refdata.validationList("OPCS", {"X01"});
        // The ranks decide which code of a day is dominant. 13 and 02 share rank 3, which gives
        // the dominance test its tie, and rank 0 keeps 99 from being chosen.
        refdata.list("PCCHier",
                          {{"52", 9}, {"57", 9}, {"53", 8}, {"58", 8}, {"13", 3}, {"02", 3}, {"01", 2}, {"03", 1},
                           {"99", 0}});
        // 52 and 53 lead to the same HRG, so days of either code build an XB06Z run; their
        // replacements 57 and 58 have HRGs of their own, which makes a regrouped day visible.
        refdata.trigger("PCC1", "CCAC", "52", "XB06Z");
        refdata.trigger("PCC1", "CCAC", "53", "XB06Z");
        refdata.trigger("PCC1", "CCAC", "57", "XB07Z");
        refdata.trigger("PCC1", "CCAC", "58", "XB08Z");
        refdata.trigger("PCC1", "CCAC", "13", "XB13Z", "UZ99");
        refdata.trigger("PCC1", "CCAC", "02", "XB02Z", "XZ99");
        refdata.trigger("PCC1", "CCAC", "01", "XB1");
        // The last argument is the gate, the one before it the entry's own rule. Here the gate
        // never holds, so 03 can be dominant and still give no HRG.
        refdata.trigger("PCC1", "CCAC", "03", "XB03Z", "", nullptr, refdata.never());
        // The key is the first four characters of the HRG found through PCC1: XB02Z is looked up
        // as XB02 and becomes XB02R, while XB06Z has no row and stays.
        refdata.trigger("PCC2", "HRG6", "XB1", "XB1R");   // short HRG: whole text is the key
        refdata.trigger("PCC2", "HRG6", "XB13", "XB13R", "", nullptr, refdata.never());
        refdata.trigger("PCC2", "HRG6", "XB02", "XB02R");
        ASSERT_TRUE(processor.prepare(refdata.data));
    }

    // A valid day of 2023 (day 1 is 1 April) with the given activity codes.
    static Episode& addDay(Spell& spell, std::initializer_list<const char*> codes) {
        // Records returned earlier stay valid: the episodes never reallocate.
        if (spell.episodes.empty()) spell.episodes.reserve(256);
        Episode& day = spell.episodes.emplace_back();
        const int number = static_cast<int>(spell.episodes.size());
        char date[32];
        // Using 28 days of each month keeps the dates valid: day 29 is 20230501 and day 92 is
        // 20230708. December is used up after day 252, so spells must not be longer.
        std::snprintf(date, sizeof date, "2023%02d%02d", 4 + (number - 1) / 28, 1 + (number - 1) % 28);
        day.setItem("CCDate") = date;
        day.setItem("DISDATE") = "20231231";
        day.setItem("DISMETH") = "1";
        day.setItem("PCC_CCUF") = "04";
        for (const char* code : codes) day.appendListItem("CCAC", code);
        return day;
    }

    ReferenceDataBuilder refdata;
    PCCProcessor processor;
};

// The limit counts days, not codes. Indexes 0 to 6 are the seven days that keep 13, index 3 among
// them although 31 February is no date. After that the code is blanked in place, and 99 is
// appended if no other code is left: index 7 gets it, index 8 still has 01.
TEST_F(PCCProcessorTest, Code13StaysOnAtMostSevenDays) {
    Spell spell;
    addDay(spell, {"13", "13"});  // counts once
    for (int day = 2; day <= 7; ++day) addDay(spell, {"13"});
    spell.episodes[3].setItem("CCDate") = "20230231";  // an invalid day still counts
    addDay(spell, {"13"});
    addDay(spell, {"01", "13"});
    ASSERT_TRUE(processor.group(spell));

    EXPECT_EQ(listOf(spell.episodes[0], "CCAC"), (Codes{"13", "13"}));
    for (int day = 1; day < 7; ++day) EXPECT_EQ(listOf(spell.episodes[day], "CCAC"), Codes{"13"}) << day;
    EXPECT_EQ(listOf(spell.episodes[7], "CCAC"), (Codes{"", "99"}));
    EXPECT_EQ(listOf(spell.episodes[8], "CCAC"), (Codes{"01", ""}));
    EXPECT_EQ(itemOf(spell.episodes[6], "HRG"), "XB13Z");
    EXPECT_EQ(itemOf(spell.episodes[6], "HRG_ERROR"), "UZ99");
    EXPECT_EQ(itemOf(spell.episodes[3], "HRG"), "UZ01Z");
    EXPECT_EQ(itemOf(spell.episodes[7], "HRG"), std::nullopt);  // "99" ranks 0: no dominant code
    EXPECT_EQ(itemOf(spell.episodes[7], "DomCC"), std::nullopt);
    EXPECT_TRUE(spell.episodes[7].success);
    EXPECT_FALSE(spell.success);
}

// An empty list and a list holding just a blank both count as no activity. The 99 goes behind the
// blank, so existing positions do not move.
TEST_F(PCCProcessorTest, DayWithoutActivityGetsCode99) {
    Spell spell;
    Episode& absent = addDay(spell, {});
    Episode& blank = addDay(spell, {""});
    ASSERT_TRUE(processor.group(spell));
    EXPECT_EQ(listOf(absent, "CCAC"), Codes{"99"});
    EXPECT_EQ(listOf(blank, "CCAC"), (Codes{"", "99"}));
    EXPECT_TRUE(spell.success);
}

TEST_F(PCCProcessorTest, Code99IsDominantWhenItRanksAboveZero) {
    // Rank 1 is enough. The day is sent without codes, so this also shows that 99 is added before
    // the dominant code is chosen.
    refdata.data.lists.at("PCCHier").values["99"] = 1;
    refdata.trigger("PCC1", "CCAC", "99", "XB99Z");
    ASSERT_TRUE(processor.prepare(refdata.data));
    Spell spell;
    Episode& day = addDay(spell, {});
    ASSERT_TRUE(processor.group(spell));
    EXPECT_EQ(itemOf(day, "DomCC"), "99");
    EXPECT_EQ(itemOf(day, "HRG"), "XB99Z");
}

struct DischargeCase {
    const char* method;
    const char* dayDate;
    const char* dischargeDate;  // nullptr: absent
    const char* expected;
};

// The result is written back into DISMETH: for method 4, 1 April against a discharge on 5 April
// gives 9, and equal dates leave 4. Method 1 stays although its dates differ.
TEST_F(PCCProcessorTest, DeathBeforeTheDischargeDayReadsAsMethod9) {
    const DischargeCase cases[] = {
        {"4", "20230401", "20230405", "9"},
        {"4", "20230405", "20230405", "4"},
        {"1", "20230401", "20230405", "1"},
        {"4", "20230401", nullptr, "9"},  // absent reads as empty, which differs
    };
    for (const DischargeCase& entry : cases) {
        Spell spell;
        Episode& day = addDay(spell, {"01"});
        day.setItem("DISMETH") = entry.method;
        day.setItem("CCDate") = entry.dayDate;
        day.eraseItem("DISDATE");
        if (entry.dischargeDate) day.setItem("DISDATE") = entry.dischargeDate;
        ASSERT_TRUE(processor.group(spell));
        EXPECT_EQ(itemOf(day, "DISMETH"), entry.expected) << entry.method << " " << entry.dayDate;
        // Reading the missing date must not create the item.
        if (!entry.dischargeDate) {
            EXPECT_EQ(itemOf(day, "DISDATE"), std::nullopt);
        }
    }
}

TEST_F(PCCProcessorTest, DominantCodeHrgAndRefinement) {
    Spell spell;
    Episode& tie = addDay(spell, {"03", "02", "13"});  // "02" and "13" rank alike: the earlier wins
    Episode& shortHrg = addDay(spell, {"01"});
    Episode& gateFails = addDay(spell, {"99", "03"});
    ASSERT_TRUE(processor.group(spell));

    EXPECT_EQ(itemOf(tie, "DomCC"), "02");
    // The position is the zero-based place of the dominant code in CCAC: 02 stands behind 03, so
    // it is 1.
    EXPECT_EQ(itemOf(tie, "GateTriggerPos"), "1");
    EXPECT_EQ(itemOf(tie, "GateTriggerField"), "Procedure");
    EXPECT_EQ(itemOf(tie, "HRG"), "XB02R");
    EXPECT_EQ(itemOf(tie, "HRG_ERROR"), std::nullopt);  // "XZ99" is no error HRG

    EXPECT_EQ(itemOf(shortHrg, "HRG"), "XB1R");

    EXPECT_EQ(itemOf(gateFails, "DomCC"), "03");
    EXPECT_EQ(itemOf(gateFails, "GateTriggerPos"), "1");
    EXPECT_EQ(itemOf(gateFails, "HRG"), std::nullopt);
    EXPECT_TRUE(spell.success);
}

TEST_F(PCCProcessorTest, DateChecksUpperCasingAndValidation) {
    Spell spell;
    Episode& blankDate = addDay(spell, {"01"});
    blankDate.setItem("CCDate") = "";
    blankDate.eraseItem("DISDATE");
    Episode& badDate = addDay(spell, {"01"});
    badDate.setItem("DISDATE") = "2023-04-01";
    Episode& lowerCase = addDay(spell, {"01"});
    lowerCase.appendListItem("Diagnosis", "a01");
    lowerCase.appendListItem("Procedure", "x01");
    Episode& badCode = addDay(spell, {"01"});
    // The literal is split because a hex escape takes in all hex digits that follow; joined, the
    // 01 would become part of the second escape.
    badCode.appendListItem("Diagnosis", "\xc3\xa1" "01");  // only a to z are upper-cased
    ASSERT_TRUE(processor.group(spell));

    // Both dates are checked even when the first one fails, and the errors come in this order.
    ASSERT_EQ(blankDate.errors.size(), 2u);
    EXPECT_EQ(blankDate.errors[0].field, "CCDate");
    EXPECT_EQ(blankDate.errors[0].messageCode, messageBlank);
    EXPECT_EQ(blankDate.errors[1].field, "DISDATE");
    EXPECT_EQ(blankDate.errors[1].messageCode, messageBlank);
    EXPECT_EQ(blankDate.errors[1].value, "");
    EXPECT_EQ(itemOf(blankDate, "DISDATE"), std::nullopt);
    EXPECT_EQ(itemOf(blankDate, "HRG"), "UZ01Z");
    EXPECT_EQ(itemOf(blankDate, "DomCC"), std::nullopt);  // no selection on an invalid day

    ASSERT_EQ(badDate.errors.size(), 1u);
    EXPECT_EQ(badDate.errors[0].field, "DISDATE");
    EXPECT_EQ(badDate.errors[0].value, "2023-04-01");
    EXPECT_EQ(badDate.errors[0].messageCode, messageInvalid);

    EXPECT_TRUE(lowerCase.errors.empty());
    EXPECT_EQ(listOf(lowerCase, "Diagnosis"), Codes{"A01"});
    EXPECT_EQ(listOf(lowerCase, "Procedure"), Codes{"X01"});
    EXPECT_EQ(itemOf(lowerCase, "HRG"), "XB1R");

    ASSERT_EQ(badCode.errors.size(), 1u);
    EXPECT_EQ(badCode.errors[0].field, "Diagnosis");
    EXPECT_EQ(badCode.errors[0].value, "\xc3\xa1" "01");
    EXPECT_EQ(badCode.errors[0].index, "0");
    EXPECT_FALSE(spell.success);
}

struct RunCase {
    const char* code;
    const char* recode;
    const char* recodedHrg;
};

// On day 91 both places of 52 become 57 (53 becomes 58), 01 stays, and the dominant code and HRG
// are worked out again. Day 92 is recoded too, so a recoded day does not restart the count
// although it ends with another HRG.
TEST_F(PCCProcessorTest, NinetyFirstXB06ZDayRecodes52And53) {
    for (const RunCase& entry : {RunCase{"52", "57", "XB07Z"}, RunCase{"53", "58", "XB08Z"}}) {
        // The processor is shared by both codes, yet the second spell again has 90 unchanged days:
        // the count starts anew with each spell.
        Spell spell;
        for (int day = 1; day <= 92; ++day) addDay(spell, {entry.code, "01", entry.code});
        ASSERT_TRUE(processor.group(spell));
        for (int day = 0; day < 90; ++day) {
            ASSERT_EQ(itemOf(spell.episodes[day], "HRG"), "XB06Z") << entry.code << " day " << day + 1;
            ASSERT_EQ(listOf(spell.episodes[day], "CCAC"), (Codes{entry.code, "01", entry.code}));
        }
        for (int day = 90; day < 92; ++day) {
            const Episode& recoded = spell.episodes[day];
            EXPECT_EQ(listOf(recoded, "CCAC"), (Codes{entry.recode, "01", entry.recode})) << day + 1;
            EXPECT_EQ(itemOf(recoded, "DomCC"), entry.recode) << day + 1;
            EXPECT_EQ(itemOf(recoded, "HRG"), entry.recodedHrg) << day + 1;
        }
    }
}

// Indexes 0 to 44 are 45 counted days, 45 and 46 are skipped, and 47 to 92 are 46 more, so index
// 91 is the 90th and index 92 the 91st. Index 93 resets the count, and 94 to 184 are 91 new days.
TEST_F(PCCProcessorTest, OtherHrgResetsTheRunButSkippedDaysDoNot) {
    Spell spell;
    for (int day = 1; day <= 45; ++day) addDay(spell, {"52"});
    addDay(spell, {"52"}).setItem("DISDATE") = "";  // invalid: not selected, run unchanged
    addDay(spell, {"99"});                         // no dominant code: run unchanged
    for (int day = 1; day <= 46; ++day) addDay(spell, {"52"});
    addDay(spell, {"01"});  // another HRG: run reset
    for (int day = 1; day <= 91; ++day) addDay(spell, {"52"});
    ASSERT_TRUE(processor.group(spell));

    EXPECT_EQ(itemOf(spell.episodes[91], "HRG"), "XB06Z");  // 90th "XB06Z" day of the first run
    EXPECT_EQ(listOf(spell.episodes[92], "CCAC"), Codes{"57"});  // 91st
    EXPECT_EQ(itemOf(spell.episodes[92], "HRG"), "XB07Z");
    EXPECT_EQ(itemOf(spell.episodes[93], "HRG"), "XB1R");
    EXPECT_EQ(itemOf(spell.episodes[183], "HRG"), "XB06Z");  // 90th of the second run
    EXPECT_EQ(itemOf(spell.episodes[184], "HRG"), "XB07Z");  // 91st
}

// The codes are changed before the dominant code is sought again. Without a rank for 57 that
// search finds nothing, so DomCC and HRG keep their first values beside the changed list.
TEST_F(PCCProcessorTest, RecodeThatFindsNoDominantCodeKeepsTheDay) {
    refdata.data.lists.at("PCCHier").values.erase("57");
    ASSERT_TRUE(processor.prepare(refdata.data));
    Spell spell;
    for (int day = 1; day <= 91; ++day) addDay(spell, {"52"});
    ASSERT_TRUE(processor.group(spell));
    const Episode& last = spell.episodes[90];
    EXPECT_EQ(listOf(last, "CCAC"), Codes{"57"});
    EXPECT_EQ(itemOf(last, "DomCC"), "52");
    EXPECT_EQ(itemOf(last, "HRG"), "XB06Z");
}

TEST_F(PCCProcessorTest, EmptySpellSucceedsAndUnpreparedMethodRefuses) {
    Spell empty;
    ASSERT_TRUE(processor.group(empty));
    EXPECT_TRUE(empty.success);

    for (const char* missing : {"PCCHier", "PCC1", "PCC2", "Site"}) {
        ReferenceDataBuilder incomplete;
        incomplete.qualifierLists();
        incomplete.list("PCCHier", {{"01", 1}});
        incomplete.trigger("PCC1", "CCAC", "01", "XB01Z");
        incomplete.trigger("PCC2", "HRG6", "XB01", "XB01Z");
        // Each name is either a list or a trigger table; erasing a key that a map does not hold
        // does nothing, so both calls can run for each name.
        incomplete.data.lists.erase(missing);
        incomplete.data.triggers.erase(missing);
        PCCProcessor method;
        EXPECT_FALSE(method.prepare(incomplete.data)) << missing;
        Spell spell;
        addDay(spell, {"01"});
        EXPECT_FALSE(method.group(spell)) << missing;
        EXPECT_TRUE(spell.episodes[0].errors.empty());
        EXPECT_EQ(listOf(spell.episodes[0], "CCAC"), Codes{"01"});
    }
}

// SetUp has prepared once already, so a prepare that appended to the old field lists would show
// the names twice.
TEST_F(PCCProcessorTest, PreparingAgainYieldsTheSameFieldLists) {
    ASSERT_TRUE(processor.prepare(refdata.data));
    EXPECT_EQ(processor.outputEpisodeFields(), FieldList{"HRG"});
    EXPECT_EQ(processor.inputEpisodeFields(), (FieldList{"PROCODET", "CCDate", "DISDATE", "DISMETH", "PCC_CCUF",
                                                         "CCAC", "Procedure", "Diagnosis"}));
}

}  // namespace
}  // namespace velmar
