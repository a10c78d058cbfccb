#include "methods/other/NACProcessor.h"
#include "support/PluginLibrary.h"
#include "support/RecordItems.h"
#include "support/ReferenceDataBuilder.h"
#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace velmar {
namespace {

using test::singleItems;
using test::SingleItems;

using test::itemOf;
using test::ReferenceDataBuilder;

// Everything the non-admitted method needs, in memory. Procedure hierarchy:
// "Z" 9 (no trigger), "B" 5, "X625" and "X626" 1. Triggers: "B" and "X625"
// in "Core1"; "X626" there only behind a rule that never holds; the default
// table's "0" holds only when "G1" is among the procedures.
class NACFixture : public ::testing::Test {
protected:
    // Fills the tables but leaves `prepare` to the tests, so that a test can still replace or
    // remove a table first.
    void SetUp() override { fill(refdata); }

    // Static, with the builder passed in, so that the missing-table test can fill a fresh builder
    // for each case instead of damaging the fixture's own.
    static void fill(ReferenceDataBuilder& refdata) {
        refdata.list("Approach", {{"Q1", -1}});
        refdata.list("Site", {{"S1", -1}});
        // "Z" outranks the other codes but has no entry in "Core1". A list that contains it
        // therefore finds no HRG by its highest-ranked procedure and moves on to the later steps.
        refdata.list("ProcHier", {{"Z", 9}, {"B", 5}, {"X625", 1}, {"X626", 1}});
        refdata.list("HasG1", {{"G1", 1}});
        // Makes the default table switchable per case: adding "G1" to the procedures turns its
        // entry on, leaving it out sends the episode on to the attendance HRG.
        const Rule* hasG1 =
            refdata.rule("hasG1", {refdata.condition(RuleFunction::DataItemInList, "Procedure", "HasG1")});
        refdata.trigger("Core1", "OPCS", "B", "FB01A");
        // The last text is the error mark. It ends up in "HRG_ERROR" when this entry gives the
        // HRG, while "B" above has no mark and leaves that item unwritten.
        refdata.trigger("Core1", "OPCS", "X625", "WH01X", "UZ09");
        // The code is present in the table but its rule fails, which is a different path from a
        // code the table lacks.
        refdata.trigger("Core1", "OPCS", "X626", "WH02X", "", refdata.never());
        refdata.trigger("Core5", "Default", "0", "WF00G", "", hasG1);
        // No test expects this HRG. The entry is here because `prepare` fails without a "Core6"
        // table.
        refdata.trigger("Core6", "MAINSPEF", "300", "NOTUSED");
        // Empty tables are enough: they must exist for `prepare` to succeed, but they need not
        // match anything.
        for (const char* category :
             {"Uassess", "UChem1", "UChem2", "UDrugs", "URad", "URadiot1", "URadiot2", "Urehab", "URenal"})
            refdata.table(category, "OPCS");
        // An error HRG without a mark. It turns the episode's HRG into "UZ01Z" but adds no entry
        // to the episode's errors.
        refdata.trigger("URenal", "OPCS", "R5", "UZ01Z");
        refdata.trigger("UChem1", "OPCS", "UC1", "SB01Z");
        refdata.trigger("USPC2", "TRETSPEF", "315", "SD01A");
        // "CMB" is replaced by "B" before grouping, so an episode with "CMB" alone can still reach
        // the "B" entry of "Core1".
        refdata.combination("CMB", refdata.always(), "B");
        accept(refdata, "Age", {"40"});
        accept(refdata, "SEX", {"1"});
        accept(refdata, "MAINSPEF", {"300"});
        accept(refdata, "TRETSPEF", {"300", "315"});
        accept(refdata, "FIRSTATT", {"1", "2", "3", "4", "9"});
        accept(refdata, "OPCS", {"B", "Z", "Q1", "G1", "R5", "UC1", "CMB", "X622", "X623", "X625", "X626"});
    }

    // Adds to a validation list and creates it on first use, so a test can extend a list that
    // `fill` has already started.
    static void accept(ReferenceDataBuilder& refdata, const std::string& listName,
                       std::initializer_list<const char*> values) {
        for (const char* value : values) refdata.data.validationLists[listName].insert(value);
    }

    // A valid consultation with the given procedures and first attendance.
    static void fillConsultation(Episode& episode, const ItemList& procedures, const char* firstAttendance = "1") {
        // These values pass validation as they stand. A test that wants an error or another branch
        // overwrites a single item afterwards or passes its own first attendance.
        episode.setItem("Age") = "40";
        episode.setItem("SEX") = "1";
        episode.setItem("MAINSPEF") = "300";
        episode.setItem("TRETSPEF") = "300";
        episode.setItem("FIRSTATT") = firstAttendance;
        episode.listItem("Procedure") = procedures;
    }

    // Groups one consultation and returns its episode.
    Episode groupOne(const ItemList& procedures, const char* firstAttendance = "1") {
        Spell spell;
        spell.episodes.emplace_back();
        fillConsultation(spell.episodes.front(), procedures, firstAttendance);
        // True means that grouping ran, not that the episode is valid. Validity is read from
        // `success` and `errors`.
        EXPECT_TRUE(nac.group(spell));
        // Returns a copy, because the spell that owns the episode ends with this function.
        return spell.episodes.front();
    }

    // Each test gets its own builder and processor, so changes to the tables do not reach the next
    // test. The processor is declared second and is therefore destroyed before the data it was
    // prepared from.
    ReferenceDataBuilder refdata;
    NACProcessor nac;
};

// Pins the order of the steps: the highest-ranked procedure, then an "X62" code, then the default
// table, then attendance. Each case disables the earlier steps to reach the next one.
TEST_F(NACFixture, CoreHrgCasesApplyInTheirOrder) {
    ASSERT_TRUE(nac.prepare(refdata.data));
    struct Case {
        const char* name;
        ItemList procedures;
        const char* hrg;
        const char* flag;
        std::optional<std::string> hrgError;  // nullopt: not written
    };
    // In the fourth case "X626" and "X625" both have value 1. "X626" stands first and its rule
    // fails, and "X625" is not tried after it although it would match, so "G1" lets the default
    // table answer with "WF00G". Swapping the two codes, as in the fifth case, gives "WH01X".
    // Without "G1" the sixth case falls through to "WF01B".
    const Case cases[] = {
        {"procedure HRG beats X62 and the default table", {"B", "X625", "G1"}, "FB01A", "P", std::nullopt},
        {"X62 beats the default table", {"Z", "X625", "G1"}, "WH01X", "P", "UZ09"},
        {"X62 without a match: default table", {"Z", "X626", "G1"}, "WF00G", "G", std::nullopt},
        {"only the first X62 of equal value is tried", {"Z", "X626", "X625", "G1"}, "WF00G", "G", std::nullopt},
        {"the first X62 of equal value", {"Z", "X625", "X626"}, "WH01X", "P", "UZ09"},
        {"nothing matches: attendance", {"Z", "X626"}, "WF01B", "O", std::nullopt},
        {"lower-case codes group upper-cased", {"b"}, "FB01A", "P", std::nullopt},
    };
    for (const Case& testCase : cases) {
        const Episode episode = groupOne(testCase.procedures);
        EXPECT_EQ(itemOf(episode, "HRG"), testCase.hrg) << testCase.name;
        EXPECT_EQ(itemOf(episode, "GroupingMethodFlag"), testCase.flag) << testCase.name;
        // `itemOf` tells an absent item from an empty one, so `std::nullopt` here means that the
        // item was not written at all.
        EXPECT_EQ(itemOf(episode, "HRG_ERROR"), testCase.hrgError) << testCase.name;
        // A usable HRG leaves "ALT_HRG" absent. It is written, as an empty text, when the result
        // is the error HRG.
        EXPECT_EQ(itemOf(episode, "ALT_HRG"), std::nullopt) << testCase.name;
        EXPECT_TRUE(episode.success) << testCase.name;
    }
}

// Covers the last step alone. Its HRG is put together from the first attendance, which sets the
// final letter, and from the procedures, which choose between "WF01" and "WF02".
TEST_F(NACFixture, AttendanceHrgFollowsFirstAttendanceAndProfessionals) {
    // Without the default code "0" the default table never matches.
    refdata.data.triggers["Core5"]["Default"] = TriggerTable();
    // The table has to exist for `prepare`, so it gets an entry that is not looked up. The first
    // case has first attendance "1" and still gives "WF01B", which shows that this code is not
    // compared with the attendance.
    refdata.trigger("Core5", "Default", "1", "WF00G");
    ASSERT_TRUE(nac.prepare(refdata.data));
    struct Case {
        const char* firstAttendance;
        ItemList procedures;
        const char* hrg;
    };
    // First attendance "1" gives the letter B, "3" gives D, "4" gives C, and both "2" and "9" give
    // A. "X622" or "X623" anywhere in the list changes "01" to "02", so "4" with "Z" and "X623"
    // becomes "WF02C".
    const Case cases[] = {
        {"1", {}, "WF01B"},           {"1", {"X622"}, "WF02B"}, {"3", {"B2"}, "WF01D"},
        {"3", {"X623"}, "WF02D"},     {"4", {"Z"}, "WF01C"},    {"4", {"Z", "X623"}, "WF02C"},
        {"2", {}, "WF01A"},           {"9", {"X622"}, "WF02A"},
        {"2", {"X626"}, "WF01A"},  // an "X62" code that is not multi-professional
    };
    accept(refdata, "OPCS", {"B2"});
    for (const Case& testCase : cases) {
        const Episode episode = groupOne(testCase.procedures, testCase.firstAttendance);
        EXPECT_EQ(itemOf(episode, "HRG"), testCase.hrg) << testCase.firstAttendance;
        EXPECT_EQ(itemOf(episode, "GroupingMethodFlag"), "O") << testCase.firstAttendance;
    }
}

// Two ways to reach the error HRG: a validation error, and an error HRG among the unbundled ones.
// Both episodes share one spell, so the test also shows that their errors stay apart.
TEST_F(NACFixture, ErrorsAndErrorHrgsEndInUz01z) {
    ASSERT_TRUE(nac.prepare(refdata.data));
    Spell spell;
    // Both episodes are created before references to them are taken, as growing the vector later
    // could invalidate those references.
    spell.episodes.resize(2);
    // Invalid first attendance: a validation error.
    fillConsultation(spell.episodes[0], {"B"}, "7");
    // An unbundled "UZ01Z" without an error: the episode succeeds, the spell does not.
    fillConsultation(spell.episodes[1], {"R5", "B"});
    // Grouping reports that it ran even though both episodes end in an error HRG. The failure
    // shows in `spell.success`.
    EXPECT_TRUE(nac.group(spell));
    EXPECT_FALSE(spell.success);

    const Episode& invalid = spell.episodes[0];
    EXPECT_FALSE(invalid.success);
    ASSERT_EQ(invalid.errors.size(), 1u);
    EXPECT_EQ(invalid.errors[0].field, "FIRSTATT");
    EXPECT_EQ(itemOf(invalid, "HRG"), "UZ01Z");
    EXPECT_EQ(itemOf(invalid, "GroupingMethodFlag"), "U");
    EXPECT_EQ(itemOf(invalid, "ALT_HRG"), "");
    // The procedure step still ran on the invalid episode. What it found is kept here, while "HRG"
    // holds the error HRG.
    EXPECT_EQ(itemOf(invalid, "ProcHRG"), "FB01A");

    const Episode& unbundledError = spell.episodes[1];
    // The episode counts as successful because "R5" has no error mark in this data and so adds no
    // error. The plug-in test below marks it "UZ05" and does get one.
    EXPECT_TRUE(unbundledError.success);
    EXPECT_TRUE(unbundledError.errors.empty());
    EXPECT_EQ(itemOf(unbundledError, "HRG"), "UZ01Z");
    EXPECT_EQ(itemOf(unbundledError, "GroupingMethodFlag"), "U");
    EXPECT_EQ(itemOf(unbundledError, "ALT_HRG"), "");
    // The unbundled error HRG stays in its list as well as replacing the HRG that "B" would have
    // given.
    EXPECT_EQ(*unbundledError.findListItem("UnbundledHRG"), ItemList{"UZ01Z"});
}

// Follows the procedure list through preparation: upper-casing, copying to "ProcedureOld",
// combining, and then blanking the codes that gave an unbundled HRG.
TEST_F(NACFixture, EpisodePreparationCopiesProceduresBeforeCombining) {
    ASSERT_TRUE(nac.prepare(refdata.data));
    Spell spell;
    spell.episodes.emplace_back();
    Episode& episode = spell.episodes.front();
    fillConsultation(episode, {"cmb", "q1", "UC1"});
    episode.setItem("TRETSPEF") = "315";
    // A day count of "0" is treated as one day, hence the "*1" in the palliative entry below.
    episode.setItem("SPCDAYS") = "0";
    ASSERT_TRUE(nac.group(spell));
    EXPECT_TRUE(spell.success);
    // The copy holds upper-case codes but still "CMB", so it is taken after upper-casing and
    // before combining. Moving it later would lose the submitted code.
    EXPECT_EQ(*episode.findListItem("ProcedureOld"), (ItemList{"CMB", "Q1", "UC1"}));
    // "CMB" became "B", "UC1" went to an unbundled HRG.
    EXPECT_EQ(*episode.findListItem("Procedure"), (ItemList{"B", "Q1", ""}));
    // The procedure's entry comes first and the palliative one is appended after it, since the
    // palliative step runs second.
    EXPECT_EQ(*episode.findListItem("UnbundledHRG"), (ItemList{"SB01Z", "SD01A*1"}));
    EXPECT_EQ(itemOf(episode, "HRG"), "FB01A");
    EXPECT_EQ(itemOf(episode, "DGVP"), "B");
    EXPECT_EQ(itemOf(episode, "EpiDur"), "0");
    // The diagnosis lists exist after grouping although the input had none, so a request may ask
    // for them and get an empty list.
    EXPECT_NE(episode.findListItem("Diagnosis"), nullptr);
    EXPECT_NE(episode.findListItem("DiagnosisCC"), nullptr);
}

// Separates three states: never prepared, prepared in part, and prepared in full. The first
// reports an error in the spell, the second refuses silently, the third groups.
TEST_F(NACFixture, RefusesToGroupUntilPreparedInFull) {
    Spell spell;
    spell.episodes.emplace_back();
    fillConsultation(spell.episodes.front(), {"B"});
    EXPECT_FALSE(nac.group(spell));
    ASSERT_EQ(spell.errors.size(), 1u);
    EXPECT_EQ(spell.errors[0].field, "PLUGIN");
    EXPECT_EQ(spell.errors[0].value, "NAC Processor has not been initalised");
    EXPECT_EQ(spell.errors[0].messageCode, messageFreeText);

    // A preparation that stops at the last table: no grouping, no error of its own.
    refdata.data.triggers.erase("Core6");
    // The partial failure is deliberately at "Core6", after the other tables have been resolved,
    // so the processor is no longer in its untouched state.
    EXPECT_FALSE(nac.prepare(refdata.data));
    Spell partly;
    partly.episodes.emplace_back();
    fillConsultation(partly.episodes.front(), {"B"});
    // Snapshot taken before the call, to prove that a refused grouping neither adds nor changes a
    // single item.
    const SingleItems itemsBefore = singleItems(partly.episodes.front());
    EXPECT_FALSE(nac.group(partly));
    EXPECT_TRUE(partly.errors.empty());
    EXPECT_EQ(singleItems(partly.episodes.front()), itemsBefore);
    // A failed preparation publishes no output fields.
    EXPECT_TRUE(nac.outputEpisodeFields().empty());

    // Restoring the table is enough to recover: the same processor can be prepared again after a
    // failure.
    refdata.trigger("Core6", "MAINSPEF", "300", "NOTUSED");
    ASSERT_TRUE(nac.prepare(refdata.data));
    ASSERT_TRUE(nac.prepare(refdata.data));  // again: the field lists do not grow
    EXPECT_EQ(nac.inputEpisodeFields(), (FieldList{"Age", "SEX", "MAINSPEF", "TRETSPEF", "FIRSTATT", "Procedure"}));
    EXPECT_EQ(nac.outputEpisodeFields(), (FieldList{"HRG", "GroupingMethodFlag", "DGVP", "ALT_HRG", "UnbundledHRG"}));
    EXPECT_TRUE(nac.inputSpellFields().empty());
    EXPECT_TRUE(nac.outputSpellFields().empty());

    // A spell without episodes is grouped but does not succeed, because there is no episode to
    // carry a result.
    Spell empty;
    EXPECT_TRUE(nac.group(empty));
    EXPECT_FALSE(empty.success);
}

// Removes one table or list at a time from otherwise complete data, so a failure can be traced to
// that removal.
TEST_F(NACFixture, PrepareFailsOnEachMissingTable) {
    struct Case {
        const char* name;
        void (*remove)(ReferenceData&);
    };
    const Case cases[] = {
        {"Approach", [](ReferenceData& data) { data.lists.erase("Approach"); }},
        {"URenal", [](ReferenceData& data) { data.triggers.erase("URenal"); }},
        {"USPC2", [](ReferenceData& data) { data.triggers.erase("USPC2"); }},
        {"ProcHier", [](ReferenceData& data) { data.lists.erase("ProcHier"); }},
        {"Core5", [](ReferenceData& data) { data.triggers.erase("Core5"); }},
        {"Core6", [](ReferenceData& data) { data.triggers.erase("Core6"); }},
    };
    for (const Case& testCase : cases) {
        // A new builder and a new processor per case keep one removal from hiding the next.
        ReferenceDataBuilder local;
        fill(local);
        testCase.remove(local.data);
        NACProcessor processor;
        EXPECT_FALSE(processor.prepare(local.data)) << testCase.name;
    }
}

// The whole plug-in, prepared from enciphered files.
class NACThroughThePlugin : public ::testing::Test {
protected:
    // Builds the trigger rows. Leaving out "Core6" produces the partly prepared state through the
    // files.
    static std::string fixtureTriggers(bool withMainSpecialty) {
        std::string rows;
        // One row each brings these tables into being. Their code "NONE" does not occur in the
        // requests, so they add no HRG.
        for (const char* category : {"Uassess", "UChem2", "UDrugs", "URad", "URadiot1", "URadiot2", "Urehab"})
            rows += std::string(category) + ",OPCS,NONE,T,XX01X,,T,\n";
        // Unlike the in-memory data, "R5" is marked "UZ05" here and the default table has no code
        // "0", so episodes without a procedure HRG go straight to attendance.
        rows += "UChem1,OPCS,UC1,T,SB01Z,,T,\n"
                "URenal,OPCS,R5,T,UZ01Z,,T,UZ05\n"
                "USPC2,TRETSPEF,315,T,SD01A,,T,\n"
                "Core1,OPCS,B,T,FB01A,,T,\n"
                "Core5,Default,1,T,WF00G,,T,\n";
        if (withMainSpecialty) rows += "Core6,MAINSPEF,300,T,XX02X,,T,\n";
        return rows;
    }

    // `adjust` adds rows of its own to the fixture before it is written.
    static bool prepare(bool withMainSpecialty, const std::function<void(test::ReferenceFixture&)>& adjust = {}) {
        test::ReferenceFixture fixture;
        fixture.validationLists =
            "Age,40\nSEX,1\nMAINSPEF,300\nTRETSPEF,300\nTRETSPEF,315\nFIRSTATT,1\nFIRSTATT,3\n"
            "OPCS,B\nOPCS,Q1\nOPCS,UC1\nOPCS,CMB\nOPCS,R5\nOPCS,X622\n";
        fixture.lists = "Approach,Q1,\nSite,S1,\nProcHier,B,5\nProcHier,UC1,2\n";
        fixture.ruleDefs = "T,True,Procedure,1,1,0,\n";
        fixture.triggers += fixtureTriggers(withMainSpecialty);
        fixture.combination += "CMB,T,B\n";
        if (adjust) adjust(fixture);
        test::TemporaryDirectory directory;
        fixture.writeTo(directory.path());
        // Other methods may miss tables of their own; only "NAC" matters here.
        return test::PluginLibrary::instance().prepare(directory.withSeparator());
    }

    static std::string process(const std::string& request) { return test::PluginLibrary::instance().process(request); }

    // Valid first attendances, each with its procedures (a JSON array) and
    // the output fields its episode is expected to get when it groups.
    struct Consultation {
        std::string procedures;
        std::string outcome;
    };
    static void expectGrouped(const std::vector<Consultation>& consultations) {
        for (const auto& [procedures, outcome] : consultations) {
            EXPECT_EQ(process(R"({"Group":"NAC","Spell":{"Id":"S1","Episodes":[{"Id":"E1","Age":"40","SEX":"1",)"
                              R"("MAINSPEF":"300","TRETSPEF":"300","FIRSTATT":"1","Procedure":)" +
                              procedures + "}]}}"),
                      R"({"Success":true,"Id":"S1","Episodes":[{"Id":"E1","Success":true,)" + outcome + "}]}")
                << procedures;
        }
    }
};

TEST_F(NACThroughThePlugin, GroupsConsultationsIntoWholeResponses) {
    // The result is ignored on purpose: it covers the other methods too, which may lack their
    // tables.
    prepare(true);
    // In the first exchange "cmb" becomes "B" and gives "FB01A", "UC1" gives "SB01Z", and three
    // days give "SD01A*3". The extra items follow the method's own outputs in the order requested.
    // In the second, validation errors precede the unbundled one, whose index "0" is the position
    // of "R5".
    const std::pair<std::string, std::string> exchanges[] = {
        // Combined, unbundled, palliative and procedure-driven.
        {R"({"Group":"NAC","ExtraEpisodeItems":["ProcedureOld","EpiDur","Diagnosis"],)"
         R"("Spell":{"Id":"S1","Episodes":[{"Id":"E1","Age":"40","SEX":"1","MAINSPEF":"300",)"
         R"("TRETSPEF":"315","FIRSTATT":"1","Procedure":["cmb","q1","UC1"],"SPCDAYS":"3"}]}})",
         R"({"Success":true,"Id":"S1","Episodes":[{"Id":"E1","Success":true,"HRG":"FB01A",)"
         R"("GroupingMethodFlag":"P","DGVP":"B","UnbundledHRG":["SB01Z","SD01A*3"],)"
         R"("ProcedureOld":["CMB","Q1","UC1"],"EpiDur":"0","Diagnosis":[]}]})"},
        // Validation and unbundled errors.
        {R"({"Group":"NAC","Spell":{"Id":"S2","Episodes":[{"Id":"E1","SEX":"1","MAINSPEF":"300",)"
         R"("TRETSPEF":"300","FIRSTATT":"7","Procedure":["R5","X622"]}]}})",
         R"({"Success":false,"Id":"S2","Episodes":[{"Id":"E1","Success":false,"Errors":[)"
         R"({"Field":"Age","Message":"is blank","Value":"","Index":""},)"
         R"({"Field":"FIRSTATT","Message":"is invalid","Value":"7","Index":""},)"
         R"({"Field":"Procedure","Message":"UZ05 - Invalid procedure for Casemix grouping purposes",)"
         R"("Value":"R5","Index":"0"}],)"
         R"("HRG":"UZ01Z","GroupingMethodFlag":"U","ALT_HRG":"","UnbundledHRG":["UZ01Z"]}]})"},
        // The attendance table: the default table has no code "0".
        {R"({"Group":"NAC","Spell":{"Id":"S3","Episodes":[{"Id":"E3","Age":"40","SEX":"1",)"
         R"("MAINSPEF":"300","TRETSPEF":"300","FIRSTATT":"3","Procedure":["x622"]}]}})",
         R"({"Success":true,"Id":"S3","Episodes":[{"Id":"E3","Success":true,"HRG":"WF02D",)"
         R"("GroupingMethodFlag":"O"}]})"},
    };
    // Grouping leaves the method as it was: the same answers in either order.
    for (const auto& [request, response] : exchanges) EXPECT_EQ(process(request), response);
    // Running the requests backwards would expose state carried over from one call to the next,
    // such as errors of the second request leaking into the first.
    for (auto exchange = std::rbegin(exchanges); exchange != std::rend(exchanges); ++exchange)
        EXPECT_EQ(process(exchange->first), exchange->second);
}

// An unbundled entry whose rule asks for a qualifier right after the code
// ("RelDataItemInList", relative to the gate position): the rule reads the
// position of the code being tried, the first code of the list included.
TEST_F(NACThroughThePlugin, UnbundledRulesReadThePositionOfTheCodeTried) {
    // Other methods miss tables of their own, so the overall result is false.
    prepare(true, [](test::ReferenceFixture& fixture) {
        fixture.validationLists += "OPCS,UD1\n";
        fixture.lists += "Follows,Q1,1\n";
        fixture.ruleDefs += "QUALIFIED,RelDataItemInList,Procedure,1,99,0,Follows\n";
        fixture.triggers += "UDrugs,OPCS,UD1,QUALIFIED,XD05Z,,T,\n";
    });
    expectGrouped({
        // The first code, followed by its qualifier: both consumed.
        {R"(["UD1","Q1"])", R"("HRG":"WF01B","GroupingMethodFlag":"O","UnbundledHRG":["XD05Z"])"},
        // A later code reads its own position, not the first's.
        {R"(["B","UD1","Q1"])", R"("HRG":"FB01A","GroupingMethodFlag":"P","DGVP":"B","UnbundledHRG":["XD05Z"])"},
        // Another code between the code and the qualifier: the rule fails.
        {R"(["UD1","B","Q1"])", R"("HRG":"FB01A","GroupingMethodFlag":"P","DGVP":"B")"},
    });
}

// An "X62" code of hierarchy value 0 is a candidate for the core HRG; one of
// a negative value never is. "Z" outranks both for the procedure HRG but has
// no trigger, so the "X62" case decides.
TEST_F(NACThroughThePlugin, AnX62CodeOfHierarchyValueZeroGivesTheCoreHrg) {
    // Other methods miss tables of their own, so the overall result is false.
    prepare(true, [](test::ReferenceFixture& fixture) {
        fixture.validationLists += "OPCS,Z\nOPCS,X620\nOPCS,X621\n";
        fixture.lists += "ProcHier,Z,9\nProcHier,X620,0\nProcHier,X621,-1\n";
        fixture.triggers += "Core1,OPCS,X620,T,WH03X,,T,\nCore1,OPCS,X621,T,WH04X,,T,\n";
    });
    expectGrouped({
        {R"(["Z","X620"])", R"("HRG":"WH03X","GroupingMethodFlag":"P","DGVP":"Z")"},
        {R"(["Z","X621"])", R"("HRG":"WF01B","GroupingMethodFlag":"O","DGVP":"Z")"},
    });
}

TEST_F(NACThroughThePlugin, APartlyPreparedMethodAnswersWithAnInternalError) {
    // Here the result can be checked, since one method that fails to prepare is enough to make it
    // false.
    EXPECT_FALSE(prepare(false));
    // There is a single error, the plug-in's own, because a partly prepared processor adds none.
    // The episode comes back with its identifier and no grouping output.
    EXPECT_EQ(process(R"({"Group":"NAC","Spell":{"Id":"S1","Episodes":[{"Id":"E1","Procedure":["B"]}]}})"),
              R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"Internal grouping processor error",)"
              R"("Value":"","Index":"","Section":"episode"}],"Episodes":[{"Id":"E1","Success":false}]})");
}

}  // namespace
}  // namespace velmar
