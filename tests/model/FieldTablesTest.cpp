/*
 * Checks two fixed tables through their lookups. kindOf sorts a field name into list, single or
 * none, and definitionFor takes two strings, such as APC and Age, and returns a pointer to a list
 * of attributes, or null. Both tables are reached through instance(), so the tests fill nothing
 * themselves. The totals catch an entry gained or lost that the sampled names would miss.
 */
#include "model/FieldDefinitionTable.h"
#include "model/FieldKindRegistry.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace velmar {
namespace {

TEST(FieldKindRegistry, KnowsEightySevenNamesWithFourteenLists) {
    EXPECT_EQ(FieldKindRegistry::instance().size(), 87u);
    for (const char* name : {"UnbundledHRG", "Procedure", "ProcedureOld", "CCAC", "RenalBBV", "Treat", "Invest",
                             "ACCDays", "Diagnosis", "DiagnosisCC", "EpiDurArray", "SSC", "SpellSSC", "BP"}) {
        EXPECT_EQ(kindOf(name), kindList) << name;
    }
    for (const char* name : {"HRG", "Id", "ADMIMETH", "SpellEpiDurValue", "EpiDurV", "PSSAge", "Calc_CC_Days"}) {
        EXPECT_EQ(kindOf(name), kindSingle) << name;
    }
    // Names are matched exactly: "diagnosis" differs from a list name only in case and "HRG " from
    // a single name only by a trailing space, yet neither is found.
    for (const char* name : {"diagnosis", "PINV", "DiagHRG", "GateTriggerPos", "", "HRG "}) {
        EXPECT_EQ(kindOf(name), kindNone) << name;
    }
}

FieldDefinition attributes(std::initializer_list<std::pair<const char*, const char*>> list) {
    FieldDefinition definition;
    for (const auto& [name, value] : list) definition.emplace_back(name, value);
    return definition;
}

TEST(FieldDefinitionTable, OverridesReplaceWholeDefinitions) {
    ASSERT_NE(definitionFor("APC", "Age"), nullptr);
    EXPECT_EQ(*definitionFor("APC", "Age"),
              attributes({{"required", "true"}, {"persistOnCopy", "true"}, {"default", "25"}}));
    EXPECT_EQ(*definitionFor("EM", "Age"), attributes({{"required", "true"}}));
    EXPECT_EQ(*definitionFor("NRD", "Age"), attributes({{"required", "true"}}));
    EXPECT_EQ(*definitionFor("PCC", "Diagnosis"), attributes({{"uppercase", "true"}}));
    EXPECT_EQ(*definitionFor("ACC", "Diagnosis"),
              attributes({{"uppercase", "true"}, {"persistOnCopy", "true"}, {"persistOnCopyLimit", "1"}}));
    EXPECT_EQ(*definitionFor("APC", "Diagnosis"),
              attributes({{"required", "true"},
                          {"requiredLimit", "1"},
                          {"uppercase", "true"},
                          {"persistOnCopy", "true"},
                          {"persistOnCopyLimit", "1"}}));
    // Id has two attributes for APC but only persistOnCopy for NAC: what one definition leaves out
    // is absent, not filled in from another.
    EXPECT_EQ(*definitionFor("APC", "Id"), attributes({{"required", "true"}, {"persistOnCopy", "true"}}));
    EXPECT_EQ(*definitionFor("NAC", "Id"), attributes({{"persistOnCopy", "true"}}));
    EXPECT_EQ(*definitionFor("PCC", "CCDate"),
              attributes({{"required", "true"}, {"default", "20230401"}, {"incrementOnCopy", "1"}, {"date", "true"}}));
    EXPECT_EQ(*definitionFor("ACC", "BCSD"), attributes({{"default", "1"}}));
    // HRG is a registered single name and still has no definition, so null is a normal answer that
    // callers must test before dereferencing.
    EXPECT_EQ(definitionFor("APC", "HRG"), nullptr);
    EXPECT_EQ(definitionFor("XYZ", "HRG"), nullptr);
}

TEST(FieldDefinitionTable, HoldsFortyFourNamesAndEightySixAttributes) {
    const auto& shared = FieldDefinitionTable::instance().shared();
    std::size_t attributeCount = 0;
    // Summing the attributes notices a change inside an entry, which leaves the number of names
    // the same.
    for (const auto& entry : shared) attributeCount += entry.second.size();
    EXPECT_EQ(shared.size(), 44u);
    EXPECT_EQ(attributeCount, 86u);
}

}  // namespace
}  // namespace velmar
