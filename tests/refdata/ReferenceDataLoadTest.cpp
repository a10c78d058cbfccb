#include "refdata/ReferenceData.h"

#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

using test::ReferenceFixture;

TEST(ReferenceDataLoad, LoadsAllSixTablesFromAFixture) {
    ReferenceFixture fixture;
    fixture.validationLists = "SEX,1\nSEX,2\nSEX,1\n";
    fixture.lists = "DiagList,A01,5\n";
    fixture.ruleDefs = "R1,DataItemInList,Diagnosis,1,1,,DiagList\nTRUE,True,,,,,\n";
    fixture.triggers += "EM,Default,X,R1,VB01Z,,TRUE,S2\n";
    fixture.combination += "C1,R1,AB01Z\n";
    fixture.codes = "HRG6,x,UZ01Z,Invalid\n";
    ReferenceData data;
    ASSERT_TRUE(test::loadFixture(fixture, data));

    ASSERT_NE(data.findValidationList("SEX"), nullptr);
    EXPECT_EQ(data.findValidationList("SEX")->size(), 2u);
    ASSERT_NE(data.findList("DiagList"), nullptr);
    EXPECT_EQ(data.findList("DiagList")->valueOf("A01"), 5);
    const Rule* rule = data.findRule("R1");
    ASSERT_NE(rule, nullptr);
    ASSERT_EQ(rule->conditions.size(), 1u);
    EXPECT_EQ(rule->conditions[0].list, data.findList("DiagList"));
    const TriggerTable* table = data.findTriggerTable("EM", "Default");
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
    EXPECT_EQ(data.findCombination("C1")->at(0).rule, rule);
    EXPECT_EQ(data.codeTexts.at("UZ01Z"), "Invalid");
}

}  // namespace
}  // namespace velmar
