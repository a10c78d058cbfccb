/*
 * Checks the "NRD" method, mostly as JSON requests to the plug-in and compared with the complete
 * response text. The plug-in is prepared once per test from the renal fixture, and then several
 * requests are sent to it. Two further tests cover refusal: one prepares the plug-in with data for
 * another method, the other drives `RenalProcessor` directly through repeated and failed
 * preparation.
 */
#include "methods/other/RenalProcessor.h"

#include "EmergencyAndRenalFixtures.h"
#include "support/RecordItems.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

using test::singleItems;

using test::PluginLibrary;

// `extraItems` is pasted in right after the spell object, so when it is not empty it must start
// with its own comma.
std::string renalRequest(const std::string& episodes, const std::string& extraItems = "") {
    return test::spellRequest("NRD", episodes, extraItems);
}

using test::spellResponse;

using NRDResponses = test::MethodResponses<test::renalFixture>;
using test::ResponseCase;

// Each case compares the full text, so an item that should not be written makes it fail just as a
// wrong value does.
TEST_F(NRDResponses, WholeResponses) {
    // Asks for the virus statuses, the list collected from them and the access item to be
    // returned. Cases without it show the method's normal output.
    const std::string viruses = R"(,"ExtraEpisodeItems":["HBV","HCV","HIV","RenalBBV","RenalAccess"])";
    // An entry has to match before the "HRG" item is written. "HD" with site "9" matches and fails
    // validation, so it gives "UZ01Z", while "XX", "AD" and "ZZ" leave the item out and still
    // succeed. "PD" passes validation, but its "UZ14" mark adds an error and fails the episode.
    // Blank virus statuses and a blank access item are no errors, whereas a blank age or modality
    // is.
    const std::vector<ResponseCase> cases{
        {"statuses are collected as HCV, HBV, HIV; blanks made empty, others upper-cased",
         R"({"Id":"E1","Age":"45","RenalMod":"HD","RenalSite":"1","HCV":"UNK","HIV":"unk"})", viruses,
         spellResponse(true, R"({"Id":"E1","Success":true,"HRG":"LD01A","HBV":"","HCV":"UNK","HIV":"UNK",)"
                             R"("RenalBBV":["UNK","","UNK"],"RenalAccess":""})")},
        {"a lower-case HBV is upper-cased before validation",
         R"({"Id":"E1","Age":"45","RenalMod":"HD","RenalSite":"2","RenalAccess":"AV","HBV":"neg"})", viruses,
         spellResponse(true, R"({"Id":"E1","Success":true,"HRG":"LD01A","HBV":"NEG","HCV":"","HIV":"",)"
                             R"("RenalBBV":["","NEG",""],"RenalAccess":"AV"})")},
        {"an invalid status is reported upper-cased",
         R"({"Id":"E1","Age":"45","RenalMod":"HD","RenalSite":"1","HBV":"xyz"})", "",
         spellResponse(false, R"({"Id":"E1","Success":false,"Errors":[{"Field":"HBV","Message":"is invalid",)"
                              R"("Value":"XYZ","Index":""}],"HRG":"UZ01Z"})")},
        {"an error HRG marked UZ14 is a renal error on the modality",
         R"({"Id":"E1","Age":"45","RenalMod":"PD","RenalSite":"1"})", "",
         spellResponse(false, R"({"Id":"E1","Success":false,"Errors":[{"Field":"RenalMod",)"
                              R"("Message":"UZ14 - Renal (NRD) Error","Value":"PD","Index":""}],"HRG":"UZ01Z"})")},
        {"an error HRG with another mark writes nothing",
         R"({"Id":"E1","Age":"45","RenalMod":"XX","RenalSite":"1"})", "",
         spellResponse(true, R"({"Id":"E1","Success":true})")},
        {"a modality whose triggers match nothing writes nothing",
         R"({"Id":"E1","Age":"45","RenalMod":"AD","RenalSite":"1"})", "",
         spellResponse(true, R"({"Id":"E1","Success":true})")},
        {"a modality the table lacks writes nothing",
         R"({"Id":"E1","Age":"45","RenalMod":"ZZ","RenalSite":"1"})", "",
         spellResponse(true, R"({"Id":"E1","Success":true})")},
        {"a matched entry on an invalid record gives the error HRG",
         R"({"Id":"E1","Age":"45","RenalMod":"HD","RenalSite":"9"})", "",
         spellResponse(false, R"({"Id":"E1","Success":false,"Errors":[{"Field":"RenalSite","Message":"is invalid",)"
                              R"("Value":"9","Index":""}],"HRG":"UZ01Z"})")},
        {"validation errors come before the renal error",
         R"({"Id":"E1","Age":"45","RenalMod":"PD","RenalSite":"9"})", "",
         spellResponse(false, R"({"Id":"E1","Success":false,"Errors":[{"Field":"RenalSite","Message":"is invalid",)"
                              R"("Value":"9","Index":""},{"Field":"RenalMod","Message":"UZ14 - Renal (NRD) Error",)"
                              R"("Value":"PD","Index":""}],"HRG":"UZ01Z"})")},
        {"required items in rule order",
         R"({"Id":"E1","RenalSite":"1"})", "",
         spellResponse(false, R"({"Id":"E1","Success":false,"Errors":[)"
                              R"({"Field":"Age","Message":"is blank","Value":"","Index":""},)"
                              R"({"Field":"RenalMod","Message":"is blank","Value":"","Index":""}],"HRG":"UZ01Z"})")},
    };
    // The cases share one preparation, so they also rely on grouping leaving nothing behind for
    // the next request.
    for (const ResponseCase& test : cases) {
        EXPECT_EQ(process(renalRequest(test.episode, test.extraItems)), test.response) << test.title;
    }
}

TEST_F(NRDResponses, SpellOfSeveralOrNoEpisodes) {
    // No episodes: grouped, but the spell does not succeed.
    EXPECT_EQ(process(R"({"Group":"NRD","Spell":{"Id":"S1"}})"), spellResponse(false, ""));
    // The second episode gets no HRG, yet it succeeds, and so does the spell: success depends on
    // errors here, not on an HRG being present.
    EXPECT_EQ(process(renalRequest(R"({"Id":"E1","Age":"45","RenalMod":"HD","RenalSite":"1"},)"
                                   R"({"Id":"E2","Age":"45","RenalMod":"XX","RenalSite":"2"})")),
              spellResponse(true, R"({"Id":"E1","Success":true,"HRG":"LD01A"},{"Id":"E2","Success":true})"));
}

TEST(NRDUnprepared, ReportsThatItHasNotBeenInitialised) {
    // The emergency fixture has no renal tables, so "NRD" fails to prepare. The plug-in instance
    // is shared, which makes this call necessary even if an earlier test had prepared it for
    // "NRD".
    test::preparePlugin(test::emergencyFixture());
    // Two errors are expected in this order: the processor's own refusal, then the plug-in's
    // general one. The missing site is not reported, because validation is never reached.
    EXPECT_EQ(PluginLibrary::instance().process(renalRequest(R"({"Id":"E1","Age":"45","RenalMod":"HD"})")),
              R"({"Success":false,"Errors":[)"
              R"({"Field":"PLUGIN","Message":"Renal Processor has not been initalised","Value":"","Index":"",)"
              R"("Section":"episode"},)"
              R"({"Field":"PLUGIN","Message":"Internal grouping processor error","Value":"","Index":"",)"
              R"("Section":"episode"}],"Episodes":[{"Id":"E1","Success":false}]})");
}

// Works on the processor without the plug-in, so its field lists and its single error can be seen
// directly.
TEST(RenalProcessorPrepare, PreparingAgainStartsFromScratchAndAFailureDisablesGrouping) {
    ReferenceData data;
    ASSERT_TRUE(test::loadFixture(test::renalFixture(), data));
    RenalProcessor processor;
    ASSERT_TRUE(processor.prepare(data));
    // The second preparation must rebuild the field lists; appending to them would double the
    // names compared below.
    ASSERT_TRUE(processor.prepare(data));
    EXPECT_EQ(processor.inputEpisodeFields(),
              (FieldList{"RenalMod", "RenalSite", "RenalAccess", "HBV", "HCV", "HIV", "Age"}));
    EXPECT_EQ(processor.outputEpisodeFields(), FieldList{"HRG"});

    // Removing one shared list is enough to make the next preparation fail, although the processor
    // was ready before.
    data.lists.erase("Approach");
    EXPECT_FALSE(processor.prepare(data));
    // The earlier field list is gone too, so a failed preparation does not leave the old state
    // usable.
    EXPECT_TRUE(processor.inputEpisodeFields().empty());
    Spell spell;
    spell.episodes.emplace_back();
    EXPECT_FALSE(processor.group(spell));
    // One error, not two: the general "Internal grouping processor error" comes from the plug-in
    // around the processor.
    ASSERT_EQ(spell.errors.size(), 1u);
    EXPECT_EQ(spell.errors[0].field, "PLUGIN");
    EXPECT_EQ(spell.errors[0].value, "Renal Processor has not been initalised");
    EXPECT_EQ(spell.errors[0].messageCode, messageFreeText);
    // The refused episode stays empty, so not even a blank "HRG" item was created.
    EXPECT_TRUE(singleItems(spell.episodes[0]).empty());
}

}  // namespace
}  // namespace velmar
