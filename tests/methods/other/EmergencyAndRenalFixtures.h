#pragma once

#include "support/PluginLibrary.h"
#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <string>

// Small reference data for the "EM" and "NRD" methods. Each fixture holds the
// tables of one method only, so the other method's preparation fails and it
// refuses to group. The other grouping methods fail to prepare from either
// fixture, so CS_Prepare itself reports false.
namespace velmar::test {

// Rules: "Always" (no list), "Never" (Age in an empty-for-practical-purposes
// list), "Adult" (Age 45).
inline constexpr const char* sharedLists = "Approach,AP,\nSite,ST,\nAdultAge,45,\nNoAge,999,\n";
inline constexpr const char* sharedRules =
    "Always,True,Age,1,1,0,\n"
    "Never,DataItemInList,Age,1,1,0,NoAge\n"
    "Adult,DataItemInList,Age,1,1,0,AdultAge\n";

// Combinations: I 05+T 12 VB07Z; I 06+T 12 VB03Z; I 05+T 13 VB03Z;
// I 24+T 01 VB11Z; I 05+T 99 VB09Z; I 07+T 12: a first group whose gate holds
// but whose entry never does, then an adults-only group giving VB02Z.
// Patient groups: 01 VB99Z; 02 UZ01Z; 03 an entry that never holds.
inline ReferenceFixture emergencyFixture() {
    ReferenceFixture fixture;
    fixture.validationLists =
        "Age,45\nAge,30\nInvest,05\nInvest,06\nInvest,07\nInvest,24\n"
        "Treat,01\nTreat,12\nTreat,13\nTreat,99\nAEPatGroup,01\nAEPatGroup,02\nAEPatGroup,03\n";
    fixture.lists = sharedLists;
    fixture.ruleDefs = sharedRules;
    fixture.triggers +=
        "EM,Combination,I 05+T 12,Always,VB07Z,,Always,\n"
        "EM,Combination,I 06+T 12,Always,VB03Z,,Always,\n"
        "EM,Combination,I 05+T 13,Always,VB03Z,,Always,\n"
        "EM,Combination,I 24+T 01,Always,VB11Z,,Always,\n"
        "EM,Combination,I 05+T 99,Always,VB09Z,,Always,\n"
        "EM,Combination,I 07+T 12,Never,VB01Z,,Always,\n"
        "EM,Combination,I 07+T 12,Adult,VB02Z,,Adult,\n"
        "EM,AEPatGroup,01,Always,VB99Z,,Always,\n"
        "EM,AEPatGroup,02,Always,UZ01Z,,Always,\n"
        "EM,AEPatGroup,03,Never,VB00Z,,Always,\n";
    return fixture;
}

// Modalities: HD LD01A; PD an error HRG marked UZ14; XX an error HRG with
// another mark; AD an entry that never holds; ZZ valid but not in the table.
inline ReferenceFixture renalFixture() {
    ReferenceFixture fixture;
    fixture.validationLists =
        "Age,45\nRenalMod,HD\nRenalMod,PD\nRenalMod,XX\nRenalMod,AD\nRenalMod,ZZ\n"
        "RenalSite,1\nRenalSite,2\nRenalAccess,AV\nRenalBBV,UNK\nRenalBBV,POS\nRenalBBV,NEG\n";
    fixture.lists = sharedLists;
    fixture.ruleDefs = sharedRules;
    fixture.triggers +=
        "Renal,RenalMod,HD,Always,LD01A,,Always,\n"
        "Renal,RenalMod,PD,Always,UZ01Z,,Always,UZ14\n"
        "Renal,RenalMod,XX,Always,UA99Z,,Always,UZ15\n"
        "Renal,RenalMod,AD,Never,LD02A,,Always,\n";
    return fixture;
}

// Prepares the loaded plug-in from `fixture`. The load itself must succeed;
// the result of CS_Prepare is false because the other methods lack their tables.
inline void preparePlugin(const ReferenceFixture& fixture) {
    TemporaryDirectory directory;
    fixture.writeTo(directory.path());
    PluginLibrary::instance().prepare(directory.withSeparator());
}

// A one-spell request of `group` with the spell "S1", its episode objects and
// further root members (such as extra items), and the matching response frame.
inline std::string spellRequest(const std::string& group, const std::string& episodes,
                                const std::string& extraItems = "") {
    return R"({"Group":")" + group + R"(","Spell":{"Id":"S1","Episodes":[)" + episodes + "]}" + extraItems + "}";
}

inline std::string spellResponse(bool success, const std::string& episodes) {
    return std::string(R"({"Success":)") + (success ? "true" : "false") + R"(,"Id":"S1","Episodes":[)" + episodes +
           "]}";
}

// One whole-response case: the episode object, further root members of the
// request, and the expected response text.
struct ResponseCase {
    const char* title;
    std::string episode;
    std::string extraItems;
    std::string response;
};

// Tests of one method's responses, prepared on that method's fixture.
template <ReferenceFixture (*makeFixture)()>
class MethodResponses : public ::testing::Test {
protected:
    void SetUp() override { preparePlugin(makeFixture()); }
    static std::string process(const std::string& request) { return PluginLibrary::instance().process(request); }
};

}  // namespace velmar::test
