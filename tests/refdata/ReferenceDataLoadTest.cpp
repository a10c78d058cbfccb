/*
 * Loads small CSV fixtures into ReferenceData and checks the resulting tables: parsed values,
 * grouping, links between tables, and the outcome for malformed, missing or damaged input. A test
 * sets the text of the files it cares about, loads them through loaded() or test::loadFixture, and
 * looks the results up by name. Rules point to lists, and triggers and combinations point to
 * rules, so several checks compare addresses to show that a link leads into the same
 * ReferenceData. Conditions are compared as ConditionView values, in which the list pointer is
 * replaced by the list's name.
 */
#include "refdata/ReferenceData.h"

#include "refdata/ReferenceFileCodec.h"
#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace velmar {
namespace {

using test::ReferenceFixture;

// A condition as the tests compare it, with the list given by name.
struct ConditionView {
    RuleFunction function;
    std::string dataItem;
    std::string list;  // "" for none
    std::int32_t fromPosition;
    std::int32_t toPosition;
    // Sixteen bits wide, as the tests on large thresholds rely on the upper bits being cut off.
    std::int16_t threshold;

    // Comparing member by member lets EXPECT_EQ work on whole vectors of conditions.
    bool operator==(const ConditionView&) const = default;
};

// GoogleTest uses this to print a condition when a comparison fails. It has to stay in the
// namespace of ConditionView to be found. The function is shown as its number.
std::ostream& operator<<(std::ostream& out, const ConditionView& c) {
    return out << "{" << static_cast<int>(c.function) << "," << c.dataItem << "," << c.list << "," << c.fromPosition
               << "," << c.toPosition << "," << c.threshold << "}";
}

// Finds the name by address, not by content, so two lists with equal values are still told apart.
std::string listName(const ReferenceData& data, const CodeList* list) {
    if (list == nullptr) return "";
    // The binding must stay a reference: a copy would have another address and no list would
    // match.
    for (const auto& [name, stored] : data.lists)
        if (&stored == list) return name;
    // Reached when the pointer leads to no list of this data. The text makes the comparison fail
    // readably, and the pointer is not followed.
    return "<dangling>";
}

// Gives the conditions in their stored order. An unknown rule gives an empty vector, so comparing
// with expected conditions fails instead of following a null pointer.
std::vector<ConditionView> conditionsOf(const ReferenceData& data, std::string_view rule) {
    std::vector<ConditionView> views;
    const Rule* found = data.findRule(rule);
    if (found == nullptr) return views;
    for (const RuleCondition& c : found->conditions)
        views.push_back({c.function, c.dataItem, listName(data, c.list), c.fromPosition, c.toPosition, c.threshold});
    return views;
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and cannot be used in a
// function that returns one. The return may move the object, and the pointers between its tables
// have to stay valid through that.
ReferenceData loaded(const ReferenceFixture& fixture) {
    ReferenceData data;
    EXPECT_TRUE(test::loadFixture(fixture, data));
    return data;
}

TEST(ReferenceDataLoad, LoadsAllSixTablesFromAFixture) {
    ReferenceFixture fixture;
    fixture.validationLists = "SEX,1\nSEX,2\nSEX,1\nAGE,\n";
    fixture.lists = "DiagList,A01,5\n";
    fixture.ruleDefs = "R1,DataItemInList,Diagnosis,1,1,,DiagList\nTRUE,True,,,,,\n";
    // The columns are table, classification, code, entry rule, result, an unused one, gate rule
    // and second result. Here R1 is the rule of the entry and TRUE the gate of its group.
    fixture.triggers += "EM,Default,X,R1,VB01Z,,TRUE,S2\n";
    fixture.combination += "C1,R1,AB01Z\n";
    fixture.codes = "HRG6,x,UZ01Z,Invalid\n";
    ReferenceData data;
    ASSERT_TRUE(test::loadFixture(fixture, data));

    ASSERT_NE(data.findValidationList("SEX"), nullptr);
    EXPECT_EQ(data.findValidationList("SEX")->size(), 2u);  // the repeated 1 is held once
    EXPECT_TRUE(data.findValidationList("SEX")->contains("1") && data.findValidationList("SEX")->contains("2"));
    EXPECT_FALSE(data.findValidationList("SEX")->contains("3"));
    // An empty field is a value like another: AGE has one member, the empty text, and is not an
    // empty list.
    EXPECT_EQ(data.findValidationList("AGE")->size(), 1u);
    EXPECT_TRUE(data.findValidationList("AGE")->contains(""));
    EXPECT_EQ(data.findList("DiagList")->valueOf("A01"), 5);
    const Rule* rule = data.findRule("R1");
    ASSERT_NE(rule, nullptr);
    ASSERT_EQ(rule->conditions.size(), 1u);
    // The same address, so the rule refers to the stored list and not to a copy.
    EXPECT_EQ(rule->conditions[0].list, data.findList("DiagList"));
    const TriggerTable* table = data.findTriggerTable("EM", "Default");
    // The ASSERT ends the test here if the table is missing, before the next line follows the
    // pointer.
    ASSERT_NE(table, nullptr);
    const TriggerGroupList* groups = table->find("X");
    ASSERT_NE(groups, nullptr);
    ASSERT_EQ(groups->size(), 1u);
    EXPECT_EQ((*groups)[0].gateRule, data.findRule("TRUE"));
    ASSERT_EQ((*groups)[0].entries.size(), 1u);
    EXPECT_EQ((*groups)[0].entries[0].result, "VB01Z");
    EXPECT_EQ((*groups)[0].entries[0].secondResult, "S2");
    EXPECT_EQ((*groups)[0].entries[0].rule, rule);
    ASSERT_NE(data.findCombination("C1"), nullptr);
    EXPECT_EQ((*data.findCombination("C1"))[0].rule, rule);
    EXPECT_EQ(data.codeTexts.at("UZ01Z"), "Invalid");
}

// The whole field has to be a decimal number with at most one sign. Text such as 7a is not read as
// 7, and a blank on either side also gives -1.
TEST(ReferenceDataLoad, ListValuesAreExactSigned32BitIntegersOrMinusOne) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // The smallest value is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit
    // int and the minus sign is applied only after the literal is read.
    const Case cases[] = {
        {"", -1},          {"7", 7},       {"7a", -1},          {"+7", 7},           {"-7", -7},
        {"007", 7},        {"-0", 0},      {" 7", -1},          {"7 ", -1},          {"-", -1},
        {"+", -1},         {"0x10", -1},   {"1.5", -1},         {"2147483647", 2147483647},
        {"2147483648", -1}, {"-2147483648", -2147483647 - 1},   {"-2147483649", -1}, {"99999999999999999999", -1},
    };
    ReferenceFixture fixture;
    // Each case gets a code of its own, C0 to C17. The quotes put the blanks of " 7" and "7 "
    // plainly inside the field and are not part of the value.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        fixture.lists += "L,C" + std::to_string(i) + ",\"" + cases[i].text + "\"\n";
    fixture.lists += "L,C0,\n";  // a later row overwrites, here with the same -1
    const ReferenceData data = loaded(fixture);
    const CodeList* list = data.findList("L");
    ASSERT_NE(list, nullptr);
    // Still 18 values: the second row for C0 replaces the first instead of adding one.
    EXPECT_EQ(list->values.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(list->valueOf("C" + std::to_string(i)), cases[i].value) << '"' << cases[i].text << '"';
}

TEST(ReferenceDataLoad, ALaterListRowOverwritesTheValue) {
    ReferenceFixture fixture;
    // The row for M stands between the two rows for L to show that the same code in another list
    // is a separate value.
    fixture.lists = "L,A,1\nM,A,2\nL,A,3\n";
    const ReferenceData data = loaded(fixture);
    EXPECT_EQ(data.findList("L")->valueOf("A"), 3);
    EXPECT_EQ(data.findList("M")->valueOf("A"), 2);
}

// A row with the wrong number of fields ends its file, so the well-formed rows after it are lost
// too. Load still returns true and goes on with the next file.
TEST(ReferenceDataLoad, EachFileStopsAtTheFirstRowWithAnotherFieldCount) {
    ReferenceFixture fixture;
    fixture.validationLists = "V,1\nV,2,extra\nV,3\n";
    fixture.lists = "L,A,1\n\nL,B,2\n";  // a blank line is a row of one field
    // The row for S has six fields instead of seven, so neither S nor the correct row for T is
    // read.
    fixture.ruleDefs = "R,True,,,,,\nS,True,,,,\nT,True,,,,,\n";
    // Triggers need at least eight fields: B has ten and is stored, C has seven and ends the file
    // before D.
    fixture.triggers += "EM,Default,A,R,H1,,R,\nEM,Default,B,R,H2,,R,,extra,columns\nEM,Default,C,R,H3,,R\n"
                        "EM,Default,D,R,H4,,R,\n";
    fixture.combination += "C,R,X\nC,R\nC,R,Y\n";
    fixture.codes = "HRG6,,UZ01Z,a\nHRG6,,UZ02Z\nHRG6,,UZ03Z,c\n";
    const ReferenceData data = loaded(fixture);
    EXPECT_EQ(data.findValidationList("V")->size(), 1u);
    EXPECT_TRUE(data.findValidationList("V")->contains("1"));
    EXPECT_EQ(data.findList("L")->values.size(), 1u);
    EXPECT_NE(data.findRule("R"), nullptr);
    EXPECT_EQ(data.findRule("T"), nullptr);
    const TriggerTable* table = data.findTriggerTable("EM", "Default");
    ASSERT_NE(table, nullptr);
    EXPECT_NE(table->find("A"), nullptr);
    EXPECT_NE(table->find("B"), nullptr);  // columns after the eighth are ignored
    EXPECT_EQ(table->find("C"), nullptr);
    EXPECT_EQ(table->find("D"), nullptr);
    EXPECT_EQ(data.findCombination("C")->size(), 1u);
    EXPECT_EQ(data.codeTexts.size(), 1u);
}

TEST(ReferenceDataLoad, EmptyFilesLoadAsEmptyTables) {
    ReferenceFixture fixture;
    // These two texts start with a row of their own, which has to go if all six files are to be
    // empty.
    fixture.triggers.clear();
    fixture.combination.clear();
    ReferenceData data;
    EXPECT_TRUE(test::loadFixture(fixture, data));
    EXPECT_TRUE(data.validationLists.empty() && data.lists.empty() && data.rules.empty() && data.triggers.empty() &&
                data.combinations.empty() && data.codeTexts.empty());
}

TEST(ReferenceDataLoad, RuleFunctionNamesIgnoreAsciiCaseOnly) {
    struct Case {
        const char* name;
        bool accepted;
        // Left at its default for rejected names, where it is not compared.
        RuleFunction function;
    };
    // Upper and lower case may differ, but the name must match in full: a missing letter, an extra
    // letter or a blank makes it unknown. The row is then skipped, so its rule does not exist.
    const Case cases[] = {
        {"DataItemInList", true, RuleFunction::DataItemInList},
        {"nesteddataiteminlist", true, RuleFunction::NestedDataItemInList},
        {"TRUE", true, RuleFunction::True},
        {"sumlistvalues", true, RuleFunction::SumListValues},
        {"SumDistinctValues", true, RuleFunction::SumDistinctValues},
        {"RELDATAITEMINLIST", true, RuleFunction::RelDataItemInList},
        {"allDataItemInList", true, RuleFunction::AllDataItemInList},
        {"NextDataItemInList", true, RuleFunction::NextDataItemInList},
        {"Truee", false, {}},
        {"True ", false, {}},
        {"Tru", false, {}},
        {"DataItem InList", false, {}},
        {"", false, {}},
    };
    ReferenceFixture fixture;
    // The rule name carries the index of the case, so that each result can be found again below.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        fixture.ruleDefs += "R" + std::to_string(i) + "," + cases[i].name + ",Item,,,,\n";
    const ReferenceData data = loaded(fixture);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Rule* rule = data.findRule("R" + std::to_string(i));
        ASSERT_EQ(rule != nullptr, cases[i].accepted) << cases[i].name;
        // A rejected name has no rule, so there is no condition to look at.
        if (rule) {
            EXPECT_EQ(rule->conditions.at(0).function, cases[i].function) << cases[i].name;
        }
    }
}

TEST(ReferenceDataLoad, RuleColumnsLeftEmptyKeepTheNearestEarlierStoredRow) {
    ReferenceFixture fixture;
    fixture.lists = "LA,X,1\nLB,Y,2\n";
    // The kept values run through the whole file and not per rule: R2 takes 2, 5 and LA from the
    // last row of R1. Skipped rows do not change them, so the sevens and eights show up nowhere
    // below.
    fixture.ruleDefs =
        "R1,True,Age,,,,\n"                 // nothing set yet: zeroed record
        "R1,DataItemInList,Age,2,5,9,LA\n"  // sets everything
        "R2,DataItemInList,Sex,,,,\n"       // keeps 2, 5, LA; empty threshold is 0
        ",DataItemInList,Skip,7,7,7,LB\n"   // skipped: empty rule name
        "R3,NoSuchFunction,Skip,8,8,8,LB\n" // skipped: unknown function
        "R2,DataItemInList,Sex,3,,-4,Default\n"
        "R4,DataItemInList,Age,x,6,1,LB\n"  // failed number: fallback 1, 1, 0
        "R4,DataItemInList,Age,,,,\n"       // keeps the fallback values
        "R5,DataItemInList,Age,4,,40000,\n" // threshold keeps its low 16 bits
        "R5,DataItemInList,Age,,,65537,\n";
    const ReferenceData data = loaded(fixture);
    using F = RuleFunction;
    EXPECT_EQ(conditionsOf(data, "R1"), (std::vector<ConditionView>{{F::True, "Age", "", 0, 0, 0},
                                                                     {F::DataItemInList, "Age", "LA", 2, 5, 9}}));
    // The threshold is the exception: left empty it becomes 0 and does not keep the 9. In the
    // second row "Default" keeps the list LA, as an empty column would.
    EXPECT_EQ(conditionsOf(data, "R2"), (std::vector<ConditionView>{{F::DataItemInList, "Sex", "LA", 2, 5, 0},
                                                                     {F::DataItemInList, "Sex", "LA", 3, 5, -4}}));
    EXPECT_EQ(data.findRule("R3"), nullptr);
    EXPECT_EQ(data.findRule(""), nullptr);
    // The unreadable x discards the 6 and the 1 beside it as well. The next row then keeps 1 and 1
    // from this row, not the 2 and 5 of earlier ones.
    EXPECT_EQ(conditionsOf(data, "R4"), (std::vector<ConditionView>{{F::DataItemInList, "Age", "LB", 1, 1, 0},
                                                                     {F::DataItemInList, "Age", "LB", 1, 1, 0}}));
    // 40000 - 65536 = -25536, and 65537 - 65536 = 1. The second position is still the 1 of the
    // fallback, and the second row keeps the 4 of the first.
    EXPECT_EQ(conditionsOf(data, "R5"), (std::vector<ConditionView>{{F::DataItemInList, "Age", "LB", 4, 1, -25536},
                                                                     {F::DataItemInList, "Age", "LB", 4, 1, 1}}));
}

// The cases spoil the first, the second and, twice, the third number. The readable 3s beside it
// are dropped, so a condition never mixes given and fallback numbers. A threshold of 2147483648
// fails because it does not fit 32 bits, while 40000 fits and is only cut to 16.
TEST(ReferenceDataLoad, AnyFailedRuleNumberGivesTheFallbackForAllThree) {
    // Columns 4 to 6 of one row.
    for (const char* columns : {"7a,3,3", "3,+,3", "3,3, 3", "3,3,2147483648"}) {
        ReferenceFixture fixture;
        fixture.ruleDefs = std::string("R,True,Item,") + columns + ",\n";
        const ReferenceData data = loaded(fixture);
        EXPECT_EQ(conditionsOf(data, "R"), (std::vector<ConditionView>{{RuleFunction::True, "Item", "", 1, 1, 0}}))
            << columns;
    }
}

TEST(ReferenceDataLoad, RewritesDiagnosisCcAndEpiDurArray) {
    ReferenceFixture fixture;
    fixture.lists = "Diag_CC_List,A,1\nPlain,B,1\n";
    // Two items are renamed while loading. Diagnosis becomes DiagnosisCC when the list column of
    // that row names a list with _CC in it, and EpiDur becomes EpiDurArray when column 5 is
    // exactly the text 4.
    fixture.ruleDefs =
        "CC,DataItemInList,Diagnosis,1,1,,Diag_CC_List\n"
        "CC,DataItemInList,Diagnosis,1,1,,Default\n"   // the column, not the kept list, decides
        "NOCC,DataItemInList,Diagnosis,1,1,,Plain\n"
        "DUR,DataItemInList,EpiDur,1,4,,Plain\n"
        "DUR,DataItemInList,EpiDur,1,04,,Plain\n"
        "DUR,DataItemInList,EpiDur,1,,,Plain\n"         // toPosition is still 4, column 5 is empty
        "OTHER,DataItemInList,Age,1,4,,Diag_CC_List\n";
    const ReferenceData data = loaded(fixture);
    using F = RuleFunction;
    // Both conditions hold the same list, but only the row that names it gets the new item.
    EXPECT_EQ(conditionsOf(data, "CC"),
              (std::vector<ConditionView>{{F::DataItemInList, "DiagnosisCC", "Diag_CC_List", 1, 1, 0},
                                          {F::DataItemInList, "Diagnosis", "Diag_CC_List", 1, 1, 0}}));
    EXPECT_EQ(conditionsOf(data, "NOCC").at(0).dataItem, "Diagnosis");
    // All three end with position 4. The texts 04 and empty do not cause the renaming, so the
    // column's text decides and not the resulting number.
    EXPECT_EQ(conditionsOf(data, "DUR"), (std::vector<ConditionView>{{F::DataItemInList, "EpiDurArray", "Plain", 1, 4, 0},
                                                                      {F::DataItemInList, "EpiDur", "Plain", 1, 4, 0},
                                                                      {F::DataItemInList, "EpiDur", "Plain", 1, 4, 0}}));
    // This row has both a 4 in column 5 and a _CC list, yet Age stays: the renaming depends on the
    // item as well.
    EXPECT_EQ(conditionsOf(data, "OTHER").at(0).dataItem, "Age");
}

// Rows of one list, rule or trigger table need not follow each other.
TEST(ReferenceDataLoad, ScatteredRowsOfAListRuleOrTableAddToItInFileOrder) {
    ReferenceFixture fixture;
    fixture.validationLists = "V,1\nW,2\nV,3\n";
    fixture.lists = "L,A,1\nM,B,2\nL,C,3\n";
    fixture.ruleDefs = "A,True,First,,,,\nB,True,Other,,,,\nA,True,Second,,,,\n";
    // Rows one and four belong to the same table and code although rows of two other tables stand
    // between them. Their gates differ, A and then B, so they form two groups.
    fixture.triggers += "T1,ICD,X,A,H1,,A,\nT2,ICD,X,A,H2,,A,\nT1,OPCS,X,A,H3,,A,\nT1,ICD,X,A,H4,,B,\n";
    const ReferenceData data = loaded(fixture);
    EXPECT_EQ(data.findValidationList("V")->size(), 2u);
    EXPECT_TRUE(data.findValidationList("V")->contains("3"));
    EXPECT_FALSE(data.findValidationList("W")->contains("3"));
    EXPECT_EQ(data.findList("L")->values.size(), 2u);
    EXPECT_EQ(data.findList("L")->valueOf("C"), 3);
    EXPECT_FALSE(data.findList("M")->contains("C"));
    const std::vector<ConditionView> a = conditionsOf(data, "A");
    ASSERT_EQ(a.size(), 2u);
    // File order has to be kept within a rule, even with a row of rule B in between.
    EXPECT_EQ(a[0].dataItem, "First");
    EXPECT_EQ(a[1].dataItem, "Second");
    const TriggerGroupList& t1 = *data.findTriggerTable("T1", "ICD")->find("X");
    ASSERT_EQ(t1.size(), 2u);
    EXPECT_EQ(t1[0].entries[0].result, "H1");
    EXPECT_EQ(t1[1].entries[0].result, "H4");
    EXPECT_EQ(t1[1].gateRule, data.findRule("B"));
    // One entry each here and in T1/OPCS: table name and classification together select the table,
    // so neither receives rows of the other.
    EXPECT_EQ(data.findTriggerTable("T2", "ICD")->entryCount(), 1u);
    EXPECT_EQ(data.findTriggerTable("T1", "OPCS")->entryCount(), 1u);
}

// A row joins the last group of its code if the gate is the same, and otherwise opens a new group.
TEST(ReferenceDataLoad, TriggerRowsGroupByConsecutiveGateRule) {
    ReferenceFixture fixture;
    fixture.ruleDefs = "G1,True,,,,,\nG2,True,,,,,\nE,True,,,,,\n";
    // Traced for X: H1 opens a G1 group, H2 joins it, H3 opens a G2 group, and H4 opens a second
    // G1 group because the last one is G2. Joining H4 to the first group would put it ahead of H3
    // and lose the file order.
    fixture.triggers +=
        "EM,Default,X,E,H1,,G1,S1\n"
        "EM,Default,X,E,H2,,G1,S2\n"
        "EM,Default,Y,E,Y1,,G1,\n"  // another code does not interrupt X's groups
        "EM,Default,X,E,H3,,G2,\n"
        "EM,Default,X,E,H4,,G1,\n";
    const ReferenceData data = loaded(fixture);
    const TriggerGroupList& groups = *data.findTriggerTable("EM", "Default")->find("X");
    ASSERT_EQ(groups.size(), 3u);
    const Rule* g1 = data.findRule("G1");
    const Rule* g2 = data.findRule("G2");
    EXPECT_EQ(groups[0].gateRule, g1);
    ASSERT_EQ(groups[0].entries.size(), 2u);
    EXPECT_EQ(groups[0].entries[0].result, "H1");
    EXPECT_EQ(groups[0].entries[1].result, "H2");
    EXPECT_EQ(groups[0].entries[1].secondResult, "S2");
    EXPECT_EQ(groups[1].gateRule, g2);
    ASSERT_EQ(groups[1].entries.size(), 1u);
    EXPECT_EQ(groups[1].entries[0].result, "H3");
    // The same rule as in the first group, so a gate rule does not identify a group within a code.
    EXPECT_EQ(groups[2].gateRule, g1);
    ASSERT_EQ(groups[2].entries.size(), 1u);
    EXPECT_EQ(groups[2].entries[0].result, "H4");
}

// Only the classification "Combination", spelled exactly so, is changed, and only for certain
// tables.
TEST(ReferenceDataLoad, CoreAndURadCombinationRowsMoveToOpcs) {
    struct Case {
        const char* table;
        const char* classification;
        const char* storedUnder;
    };
    // The table name has to begin with "Core" in this spelling: CoreX9 moves, while Cor is too
    // short and core1 differs in case. Core1 under ICD stays where it is.
    const Case cases[] = {
        {"Core1", "Combination", "OPCS"}, {"URad", "Combination", "OPCS"},
        {"CoreX9", "Combination", "OPCS"}, {"EM", "Combination", "Combination"},
        {"Cor", "Combination", "Combination"}, {"core1", "Combination", "Combination"},
        {"Core1", "combination", "combination"}, {"Core1", "ICD", "ICD"},
    };
    ReferenceFixture fixture;
    fixture.ruleDefs = "R,True,,,,,\n";
    for (const Case& c : cases)
        fixture.triggers += std::string(c.table) + "," + c.classification + ",CODE,R,H,,R,\n";
    const ReferenceData data = loaded(fixture);
    for (const Case& c : cases) {
        const TriggerTable* table = data.findTriggerTable(c.table, c.storedUnder);
        EXPECT_TRUE(table != nullptr && table->find("CODE") != nullptr) << c.table << "/" << c.classification;
    }
    // The rows are moved and not copied, so nothing is left under the classification given in the
    // file.
    EXPECT_EQ(data.findTriggerTable("Core1", "Combination"), nullptr);
    EXPECT_EQ(data.findTriggerTable("URad", "Combination"), nullptr);
}

TEST(ReferenceDataLoad, SkippedRowsAreIgnoredAndReadingGoesOn) {
    ReferenceFixture fixture;
    fixture.ruleDefs = "R,True,,,,,\n";
    fixture.triggers += "EM,Default,A,Missing,,,AlsoMissing,\n"  // empty result: skipped before any lookup
                        "EM,Default,B,R,H,,R,\n";
    // The empty name is checked before the rule is looked up. Otherwise Missing would raise an
    // error instead of the row being skipped.
    fixture.combination += ",Missing,X\nC,R,Y\n";
    // U is shorter than the required beginning UZ and is skipped like AB01Z. UZ02Z appears twice,
    // and the later text replaces the earlier one.
    fixture.codes = "HRG5,,UZ01Z,old\nHRG6,,AB01Z,not an error code\nHRG6,,U,short\nHRG6,,UZ02Z,first\n"
                    "HRG6,,UZ02Z,second\n";
    const ReferenceData data = loaded(fixture);
    const TriggerTable* table = data.findTriggerTable("EM", "Default");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->find("A"), nullptr);
    EXPECT_NE(table->find("B"), nullptr);
    EXPECT_EQ(data.combinations.size(), 1u);
    EXPECT_EQ((*data.findCombination("C"))[0].result, "Y");
    // The three columns of a combination row hold no second result, so it stays empty.
    EXPECT_EQ((*data.findCombination("C"))[0].secondResult, "");
    // Comparing the whole map also shows that none of the skipped codes got in.
    EXPECT_EQ(data.codeTexts, (StringMap<std::string>{{"UZ02Z", "second"}}));
}

TEST(ReferenceDataLoad, BrokenCrossReferencesRaiseTheirFixedMessages) {
    struct Case {
        const char* name;
        std::string ruleDefs;
        std::string triggerRows;
        std::string combinationRows;
        std::string message;
    };
    // The messages are compared character by character, including the two blanks after
    // ImportTriggers. The last two functions are known names that raise an error, unlike unknown
    // names, whose rows are skipped. The message gives the function in its canonical spelling,
    // whatever the file has, and ends with the rule name.
    const Case cases[] = {
        {"missing list", "R,True,,,,,NoList\n", "", "", "InputRules - Rule list missing from list database"},
        {"missing entry rule", "R,True,,,,,\n", "EM,Default,X,Nope,H,,R,\n", "",
         "ImportTriggers  - Rule missing from table"},
        {"missing gate rule", "R,True,,,,,\n", "EM,Default,X,R,H,,Nope,\n", "",
         "ImportTriggers  - Rule missing from table"},
        {"missing combination rule", "R,True,,,,,\n", "", "C,Nope,X\n",
         "ImportCombination - Rule missing from table"},
        {"DGVPInList", "OK,True,,,,,\nDG1,dgvpinlist,Procedure,1,1,,\n", "", "",
         "InputRules - Rule function DGVPInList has no evaluation: DG1"},
        {"NestedDGVPInList", "NG,NestedDGVPInList,Procedure,1,1,,\n", "", "",
         "InputRules - Rule function NestedDGVPInList has no evaluation: NG"},
    };
    for (const Case& c : cases) {
        ReferenceFixture fixture;
        fixture.ruleDefs = c.ruleDefs;
        fixture.triggers += c.triggerRows;
        fixture.combination += c.combinationRows;
        // A valid row that would be stored if loading went on after the error, which gives the
        // last check its meaning.
        fixture.codes = "HRG6,,UZ01Z,text\n";
        ReferenceData data;
        // Caught by hand instead of with EXPECT_THROW, because the text of the error is compared
        // as well.
        try {
            test::loadFixture(fixture, data);
            ADD_FAILURE() << c.name << ": no error raised";
        } catch (const ReferenceDataError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.name;
        }
        // Loading stopped at that file: the code texts were not loaded.
        EXPECT_TRUE(data.codeTexts.empty()) << c.name;
    }
}

TEST(ReferenceDataLoad, RowsBeforeABrokenReferenceStayAndLaterTablesAreDropped) {
    ReferenceFixture good;
    good.ruleDefs = "R,True,,,,,\n";
    good.triggers += "EM,Default,X,R,H,,R,\n";
    good.combination += "C,R,X\n";
    good.codes = "HRG6,,UZ01Z,text\n";
    ReferenceData data;
    // The first load fills the tables, so that the failed one below has old contents to remove.
    ASSERT_TRUE(test::loadFixture(good, data));

    ReferenceFixture broken = good;
    // The error comes in the second row, after Kept has been stored.
    broken.ruleDefs = "Kept,True,,,,,\nR,True,,,,,NoList\n";
    EXPECT_THROW(test::loadFixture(broken, data), ReferenceDataError);
    // An error does not undo the rows stored before it, so a caller that catches it holds a partly
    // filled object.
    EXPECT_NE(data.findRule("Kept"), nullptr);
    // Neither the new R, whose list is missing, nor the R of the first load is there: the old
    // rules were dropped before the new ones were read.
    EXPECT_EQ(data.findRule("R"), nullptr);
    // The trigger and combination tables of the first load referred to the
    // rules just replaced; none of them survives.
    EXPECT_TRUE(data.triggers.empty());
    EXPECT_TRUE(data.combinations.empty());
    // The code texts refer to no rule, yet they are emptied too and do not keep the contents of
    // the first load.
    EXPECT_TRUE(data.codeTexts.empty());
}

TEST(ReferenceDataLoad, MissingFilesFailTheirLoaderWhileTheOthersStillLoad) {
    ReferenceFixture fixture;
    fixture.lists = "L,A,1\n";
    fixture.codes = "HRG6,,UZ01Z,text\n";
    test::TemporaryDirectory directory;
    fixture.writeTo(directory.path());
    {
        // Without the trailing separator every path is wrong.
        ReferenceData data;
        EXPECT_FALSE(data.load(directory.path().string()));
        EXPECT_TRUE(data.lists.empty());
        EXPECT_TRUE(data.codeTexts.empty());
    }
    // The fixture has no trigger or combination rows that name a rule. With such rows, the missing
    // rules would raise an error instead of a plain false.
    std::filesystem::remove(directory.path() / "RuleDefs.csv.enc");
    ReferenceData data;
    // False means that at least one file failed, not that nothing was loaded: the list and the
    // code text are there.
    EXPECT_FALSE(data.load(directory.withSeparator()));
    EXPECT_NE(data.findList("L"), nullptr);
    EXPECT_EQ(data.codeTexts.size(), 1u);
}

TEST(ReferenceDataLoad, LoadingAgainReplacesEveryTable) {
    ReferenceFixture first;
    first.validationLists = "V,1\n";
    first.lists = "L,A,1\n";
    first.ruleDefs = "R,True,,,,,L\n";
    first.triggers += "EM,Default,X,R,H,,R,\n";
    first.combination += "C,R,X\n";
    first.codes = "HRG6,,UZ01Z,text\n";
    ReferenceData data;
    ASSERT_TRUE(test::loadFixture(first, data));
    // Sets only lists and rules. The other tables must come out empty and not keep what the first
    // load put there.
    ReferenceFixture second;
    second.lists = "M,B,2\n";
    second.ruleDefs = "S,True,,,,,M\n";
    ASSERT_TRUE(test::loadFixture(second, data));
    EXPECT_TRUE(data.validationLists.empty());
    EXPECT_EQ(data.findList("L"), nullptr);
    EXPECT_EQ(data.findRule("R"), nullptr);
    // The new rule has to point into the new lists, since L is gone.
    EXPECT_EQ(data.findRule("S")->conditions.at(0).list, data.findList("M"));
    EXPECT_TRUE(data.triggers.empty());
    EXPECT_TRUE(data.combinations.empty());
    EXPECT_TRUE(data.codeTexts.empty());
}

// Damaged, truncated or wrongly keyed files are not errors: each loader stops
// at the first row it cannot accept and reports success.
TEST(ReferenceDataLoad, DamagedFilesLoadAsEarlyStops) {
    std::string manyRows;
    // Long enough to pass the first 4096 bytes: 10 rows of 7 bytes, 90 of 9 and 600 of 11 make
    // 7480. The first 4096 bytes hold 392 whole rows, 100 in the first 880 bytes and 292 of 11
    // bytes after them.
    for (int i = 0; i < 700; ++i) manyRows += "L,C" + std::to_string(i) + "," + std::to_string(i) + "\n";
    test::TemporaryDirectory directory;
    ReferenceFixture fixture;
    fixture.lists = manyRows;
    fixture.writeTo(directory.path());
    const std::filesystem::path lists = directory.path() / "Lists.csv.enc";

    struct Case {
        const char* name;
        std::string cipher;
        bool somethingLoaded;
    };
    const std::string good = encipherText(manyRows, referenceFileKey());
    std::string flipped = good;
    flipped[4100] = static_cast<char>(flipped[4100] ^ 0x5A);  // one block in the second chunk
    // The flag tells whether the beginning of the file is still intact. The truncated file ends
    // five bytes after the first 4096, and the flipped byte lies behind them too, so both keep
    // their early rows.
    const Case cases[] = {
        {"wrong key", encipherText(manyRows, "wrongkeywrongke"), false},
        {"truncated mid-block", good.substr(0, 4096 + 5), true},
        {"flipped byte", flipped, true},
        {"random bytes", std::string(1000, '\x9C'), false},
    };
    for (const Case& c : cases) {
        // Replaces only the lists file. Binary mode keeps the bytes unchanged, and the temporary
        // stream is closed at the end of this statement, so the file is complete before load reads
        // it.
        std::ofstream(lists, std::ios::binary | std::ios::trunc).write(c.cipher.data(),
                                                                      static_cast<std::streamsize>(c.cipher.size()));
        ReferenceData data;
        EXPECT_TRUE(data.load(directory.withSeparator())) << c.name;
        const CodeList* list = data.findList("L");
        // With no row stored the list does not exist at all, which counts as 0.
        const std::size_t stored = list ? list->values.size() : 0;
        EXPECT_LT(stored, 700u) << c.name;
        // For the other cases nothing more is required than fewer than 700 rows, as garbled text
        // might by chance still give a row.
        if (c.somethingLoaded) {
            EXPECT_GE(stored, 380u) << c.name;  // the rows of the whole first chunk
            EXPECT_EQ(list->valueOf("C10"), 10) << c.name;
        }
    }
}

TEST(ReferenceDataLoad, TheKeyComesFromTheEnvironmentWhenSet) {
    // A variable set from outside would make the check of the default key below fail for the wrong
    // reason, so the test stops here.
    ASSERT_EQ(std::getenv("VELMAR_REFERENCE_KEY"), nullptr);
    // The destructor removes the variable on each way out of the test, including an early return
    // from an ASSERT.
    struct Unset {
        ~Unset() { ::unsetenv("VELMAR_REFERENCE_KEY"); }
    } unsetAtEnd;  // other tests of this process use the default key
    EXPECT_EQ(referenceFileKey(), "QX_8157tarnhill");
    ::setenv("VELMAR_REFERENCE_KEY", "another15bytes!", 1);
    // The variable is read again on a later call: a key remembered from the first call would still
    // be the default here.
    EXPECT_EQ(referenceFileKey(), "another15bytes!");
    ReferenceFixture fixture;  // written and read with the overriding key
    fixture.lists = "L,A,1\n";
    ReferenceData data;
    EXPECT_TRUE(test::loadFixture(fixture, data));
    EXPECT_NE(data.findList("L"), nullptr);
    ::setenv("VELMAR_REFERENCE_KEY", "", 1);
    EXPECT_EQ(referenceFileKey(), "QX_8157tarnhill");
}

}  // namespace
}  // namespace velmar
