/*
 * Checks the EM method at two levels. The EMResponses tests send JSON requests through the plugin
 * and compare the whole response text, so the order of fields and errors counts as well as the
 * values. The EMProcessorDirect tests call prepare and group on an EMProcessor and read the
 * records afterwards, which is the way to see the PINV and PTRE items of the spell. Both levels
 * use the same emergency fixture, whose investigation and treatment pairs supply the HRGs; UZ01Z
 * marks an episode for which none was found or whose validation failed.
 */
#include "methods/other/EMProcessor.h"

#include "EmergencyAndRenalFixtures.h"
#include "support/RecordItems.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

using test::singleItems;

using test::itemOf;

using test::PluginLibrary;

// The extra items are spliced into the request as raw JSON, so a text passed here has to bring its
// own leading comma.
std::string emRequest(const std::string& episodes, const std::string& extraItems = "") {
    return test::spellRequest("EM", episodes, extraItems);
}

using test::spellResponse;

// A missing list is reported at index 0, as if it held one blank entry; a single item such as Age
// has an empty index instead.
const char* const investBlank = R"({"Field":"Invest","Message":"is blank","Value":"","Index":"0"})";
const char* const treatBlank = R"({"Field":"Treat","Message":"is blank","Value":"","Index":"0"})";

using EMResponses = test::MethodResponses<test::emergencyFixture>;
using test::ResponseCase;

TEST_F(EMResponses, WholeResponses) {
    // The rows share a few pairs: 05 with 12 gives VB07Z, 06 with 12 and 05 with 13 give VB03Z,
    // and 06 with 13 gives nothing. HRGs compare as text and the smaller one wins, so a sent VB05Z
    // holds against VB07Z but loses to VB03Z. The 24 or 99 used for a missing list is also stored
    // in it, which ExtraEpisodeItems makes visible. Age has to be sent as a string: the number 45
    // reads as blank.
    const std::vector<ResponseCase> cases{
        {"the smallest HRG wins",
         R"({"Id":"E1","Age":"45","Invest":["05","06"],"Treat":["12"]})", "",
         spellResponse(true, R"({"Id":"E1","Success":true,"HRG":"VB03Z"})")},
        {"the smallest HRG wins in either order",
         R"({"Id":"E1","Age":"45","Invest":["06","05"],"Treat":["12"]})", "",
         spellResponse(true, R"({"Id":"E1","Success":true,"HRG":"VB03Z"})")},
        {"no investigation: 24 is looked up",
         R"({"Id":"E1","Age":"45","Treat":["01"]})", R"(,"ExtraEpisodeItems":["Invest","Treat"])",
         spellResponse(true, R"({"Id":"E1","Success":true,"HRG":"VB11Z","Invest":["24"],"Treat":["01"]})")},
        {"no treatment: 99 is looked up",
         R"({"Id":"E1","Age":"45","Invest":["05"],"Treat":[]})", R"(,"ExtraEpisodeItems":["Invest","Treat"])",
         spellResponse(true, R"({"Id":"E1","Success":true,"HRG":"VB09Z","Invest":["05"],"Treat":["99"]})")},
        {"neither: two blank errors and no defaults",
         R"({"Id":"E1","Age":"45"})", R"(,"ExtraEpisodeItems":["Invest","Treat"])",
         spellResponse(false, std::string(R"({"Id":"E1","Success":false,"Errors":[)") + investBlank + "," +
                                  treatBlank + R"(],"HRG":"UZ01Z","Invest":[],"Treat":[]})")},
        {"a patient group replaces the HRG even when it sorts after it",
         R"({"Id":"E1","Age":"45","AEPatGroup":"01","Invest":["06"],"Treat":["12"]})", "",
         spellResponse(true, R"({"Id":"E1","Success":true,"HRG":"VB99Z"})")},
        {"the error HRG of a patient group never overrides",
         R"({"Id":"E1","Age":"45","AEPatGroup":"02","Invest":["05"],"Treat":["12"]})", "",
         spellResponse(true, R"({"Id":"E1","Success":true,"HRG":"VB07Z"})")},
        {"a patient group whose triggers fail changes nothing",
         R"({"Id":"E1","Age":"45","AEPatGroup":"03","Invest":["05"],"Treat":["12"]})", "",
         spellResponse(true, R"({"Id":"E1","Success":true,"HRG":"VB07Z"})")},
        {"no combination: the patient group cannot help",
         R"({"Id":"E1","Age":"45","AEPatGroup":"01","Invest":["06"],"Treat":["13"]})", "",
         spellResponse(false, R"({"Id":"E1","Success":false,"HRG":"UZ01Z"})")},
        {"a first group whose gate holds but whose entry fails is passed over",
         R"({"Id":"E1","Age":"45","Invest":["07"],"Treat":["12"]})", "",
         spellResponse(true, R"({"Id":"E1","Success":true,"HRG":"VB02Z"})")},
        {"neither group of the combination holds",
         R"({"Id":"E1","Age":"30","Invest":["07"],"Treat":["12"]})", "",
         spellResponse(false, R"({"Id":"E1","Success":false,"HRG":"UZ01Z"})")},
        {"a blank age fails validation although a combination matches",
         R"({"Id":"E1","Age":45,"Invest":["05"],"Treat":["12"]})", "",
         spellResponse(false, R"({"Id":"E1","Success":false,"Errors":[{"Field":"Age","Message":"is blank",)"
                              R"("Value":"","Index":""}],"HRG":"UZ01Z"})")},
        {"invalid codes, in rule order",
         R"({"Id":"E1","Age":"45","AEPatGroup":"09","Invest":["05","77"],"Treat":["12"]})", "",
         spellResponse(false, R"({"Id":"E1","Success":false,"Errors":[)"
                              R"({"Field":"Invest","Message":"is invalid","Value":"77","Index":"1"},)"
                              R"({"Field":"AEPatGroup","Message":"is invalid","Value":"09","Index":""}],)"
                              R"("HRG":"UZ01Z"})")},
        {"the patient group is read with creation once the HRG is found",
         R"({"Id":"E1","Age":"45","Invest":["05"],"Treat":["12"]})", R"(,"ExtraEpisodeItems":["AEPatGroup"])",
         spellResponse(true, R"({"Id":"E1","Success":true,"HRG":"VB07Z","AEPatGroup":""})")},
        {"and not when no combination matched",
         R"({"Id":"E1","Age":"45","Invest":["06"],"Treat":["13"]})", R"(,"ExtraEpisodeItems":["AEPatGroup"])",
         spellResponse(false, R"({"Id":"E1","Success":false,"HRG":"UZ01Z"})")},
        {"an HRG sent with the request must be beaten",
         R"({"Id":"E1","Age":"45","HRG":"VB05Z","Invest":["05","06"],"Treat":["12"]})", "",
         spellResponse(true, R"({"Id":"E1","Success":true,"HRG":"VB03Z"})")},
        {"an HRG sent with the request that no pair beats stays",
         R"({"Id":"E1","Age":"45","HRG":"VB05Z","Invest":["05"],"Treat":["12"]})", "",
         spellResponse(true, R"({"Id":"E1","Success":true,"HRG":"VB05Z"})")},
    };
    // The comparison does not stop the test, so one run reports each row that differs, by its
    // title.
    for (const ResponseCase& test : cases) {
        EXPECT_EQ(process(emRequest(test.episode, test.extraItems)), test.response) << test.title;
    }
}

// A spell without episodes succeeds. Otherwise one failed episode is enough to fail the spell,
// while the episodes that grouped keep their own success and HRG.
TEST_F(EMResponses, SpellOfSeveralOrNoEpisodes) {
    EXPECT_EQ(process(R"({"Group":"EM","Spell":{"Id":"S1"}})"), spellResponse(true, ""));
    EXPECT_EQ(process(emRequest(R"({"Id":"E1","Age":"45","Invest":["05"],"Treat":["12"]},)"
                                R"({"Id":"E2","Age":"45","Invest":["05"],"Treat":["13"]})")),
              spellResponse(true, R"({"Id":"E1","Success":true,"HRG":"VB07Z"},{"Id":"E2","Success":true,"HRG":"VB03Z"})"));
    EXPECT_EQ(process(emRequest(R"({"Id":"E1","Age":"45","Invest":["05"],"Treat":["12"]},)"
                                R"({"Id":"E2","Age":"45"})")),
              spellResponse(false, std::string(R"({"Id":"E1","Success":true,"HRG":"VB07Z"},)") +
                                       R"({"Id":"E2","Success":false,"Errors":[)" + investBlank + "," + treatBlank +
                                       R"(],"HRG":"UZ01Z"})"));
}

// The plugin is prepared with the renal fixture, which leaves the EM method unable to group. The
// refusal appears as a single PLUGIN error on the spell, and the episode comes back without an HRG
// or errors of its own.
TEST(EMUnprepared, RefusesToGroup) {
    test::preparePlugin(test::renalFixture());
    EXPECT_EQ(PluginLibrary::instance().process(emRequest(R"({"Id":"E1","Age":"45","Invest":["05"],"Treat":["12"]})")),
              R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Internal grouping processor error",)"
              R"("Value":"","Index":"","Section":"episode"}],"Episodes":[{"Id":"E1","Success":false}]})");
}

// The investigation and treatment that gave the HRG are kept on the spell
// only (they have no field kind, so no response shows them).
class EMProcessorDirect : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so a test may erase tables from data
    // without affecting the next one.
    void SetUp() override {
        ASSERT_TRUE(test::loadFixture(test::emergencyFixture(), data));
        ASSERT_TRUE(processor.prepare(data));
    }

    // Without a patient group the item is left out, not set to an empty text, so Age is then the
    // one single item of the record. A later test counts on that.
    static Episode attendance(std::vector<std::string> investigations, std::vector<std::string> treatments,
                              std::string patientGroup = "") {
        Episode episode;
        episode.setItem("Age") = "45";
        if (!patientGroup.empty()) episode.setItem("AEPatGroup") = patientGroup;
        episode.listItem("Invest") = std::move(investigations);
        episode.listItem("Treat") = std::move(treatments);
        return episode;
    }

    ReferenceData data;
    EMProcessor processor;
};

// Pairs are tried investigation by investigation, and a later pair replaces the recorded one just
// when its HRG is strictly smaller. With 06, 05 and 12, 13 the first pair (06,12) gives VB03Z, and
// (05,13) reaches the same HRG too late to replace it. A patient group changes the HRG to VB99Z
// but not the pair that led there.
TEST_F(EMProcessorDirect, ThePairOfTheWinningHrgIsRecorded) {
    struct Case {
        const char* title;
        std::vector<std::string> investigations;
        std::vector<std::string> treatments;
        const char* patientGroup;
        const char* hrg;
        std::optional<std::string> pinv;  // nullopt: not recorded
        std::optional<std::string> ptre;
    } cases[] = {
        // (05,13) VB03Z first; (06,12) VB03Z ties and keeps the earlier pair.
        {"a tie keeps the earlier pair", {"05", "06"}, {"13", "12"}, "", "VB03Z", "05", "13"},
        {"the smaller HRG's pair, whatever the order", {"05", "06"}, {"12"}, "", "VB03Z", "06", "12"},
        {"investigation order comes first", {"06", "05"}, {"12", "13"}, "", "VB03Z", "06", "12"},
        {"the patient group keeps the combination's pair", {"05"}, {"12"}, "01", "VB99Z", "05", "12"},
        {"no match records nothing", {"06"}, {"13"}, "", "UZ01Z", std::nullopt, std::nullopt},
    };
    for (const Case& test : cases) {
        Spell spell;
        spell.episodes.push_back(attendance(test.investigations, test.treatments, test.patientGroup));
        // True even for the row without a match: a failed episode shows in its HRG and success
        // flag, not in this return value.
        ASSERT_TRUE(processor.group(spell)) << test.title;
        EXPECT_EQ(itemOf(spell.episodes[0], "HRG"), test.hrg) << test.title;
        EXPECT_EQ(itemOf(spell, "PINV"), test.pinv) << test.title;
        EXPECT_EQ(itemOf(spell, "PTRE"), test.ptre) << test.title;
    }
}

// The spell has one PINV and one PTRE for all its episodes, so a later match overwrites an earlier
// one. An episode without a match leaves them alone: after (05,13) matches and (06,13) does not,
// the spell fails but still holds 05 and 13.
TEST_F(EMProcessorDirect, TheSpellKeepsThePairOfTheLastEpisodeThatMatched) {
    Spell laterMatches;
    laterMatches.episodes.push_back(attendance({"05"}, {"12"}));
    laterMatches.episodes.push_back(attendance({"06"}, {"12"}));
    ASSERT_TRUE(processor.group(laterMatches));
    EXPECT_EQ(itemOf(laterMatches, "PINV"), "06");
    EXPECT_EQ(itemOf(laterMatches, "PTRE"), "12");

    Spell laterFails;
    laterFails.episodes.push_back(attendance({"05"}, {"13"}));
    laterFails.episodes.push_back(attendance({"06"}, {"13"}));
    ASSERT_TRUE(processor.group(laterFails));
    EXPECT_FALSE(laterFails.success);
    EXPECT_TRUE(laterFails.episodes[0].success);
    EXPECT_EQ(itemOf(laterFails, "PINV"), "05");
    EXPECT_EQ(itemOf(laterFails, "PTRE"), "13");
}

TEST_F(EMProcessorDirect, PreparingAgainStartsFromScratch) {
    // This is the second preparation after the one in SetUp; the field lists must be replaced, not
    // extended, or each name would appear twice below.
    ASSERT_TRUE(processor.prepare(data));
    EXPECT_EQ(processor.inputEpisodeFields(), (FieldList{"Age", "AEPatGroup", "Invest", "Treat"}));
    EXPECT_EQ(processor.outputEpisodeFields(), FieldList{"HRG"});
    EXPECT_TRUE(processor.outputSpellFields().empty());
    EXPECT_TRUE(processor.inputSpellFields().empty());

    // Without the patient-group table the preparation fails and nothing of
    // the earlier one is used.
    data.triggers["EM"].erase("AEPatGroup");
    // A failed preparation also clears the field lists of the successful one before it, and the
    // processor refuses to group until it is prepared again.
    EXPECT_FALSE(processor.prepare(data));
    EXPECT_TRUE(processor.inputEpisodeFields().empty());
    Spell spell;
    spell.episodes.push_back(attendance({"05"}, {"12"}));
    EXPECT_FALSE(processor.group(spell));
    EXPECT_FALSE(spell.success);
    // The one item is the Age set by attendance: a refused group adds neither an HRG nor an error
    // to the episode.
    EXPECT_EQ(singleItems(spell.episodes[0]).size(), 1u);
    EXPECT_TRUE(spell.episodes[0].errors.empty());
}

TEST(EMProcessorPrepare, FailsWithoutItsTables) {
    ReferenceData data;
    ASSERT_TRUE(test::loadFixture(test::emergencyFixture(), data));
    EMProcessor processor;

    // Each failing case loads its own copy of the fixture, so exactly one table or list is missing
    // from it.
    ReferenceData noCombination;
    ASSERT_TRUE(test::loadFixture(test::emergencyFixture(), noCombination));
    noCombination.triggers["EM"].erase("Combination");
    EXPECT_FALSE(processor.prepare(noCombination));

    ReferenceData noQualifiers;
    ASSERT_TRUE(test::loadFixture(test::emergencyFixture(), noQualifiers));
    // Site belongs to the qualifier lists, not to the EM tables, but preparation depends on it
    // just the same.
    noQualifiers.lists.erase("Site");
    EXPECT_FALSE(processor.prepare(noQualifiers));

    // The same processor has failed twice by now; a failed preparation must not keep a later one
    // with complete data from succeeding.
    EXPECT_TRUE(processor.prepare(data));
    Spell empty;
    EXPECT_TRUE(processor.group(empty));
    EXPECT_TRUE(empty.success);
}

}  // namespace
}  // namespace velmar
