/*
 * Checks how a spell of several episodes is validated, merged and grouped, from single steps up to
 * whole spells. The first tests run SpellValidator on neighbouring episodes. Later ones follow the
 * record as it is built: joinProcedures fills the spell's procedures and the episode references,
 * then SpellHrgDeriver picks the dominant episode and copies patient data, diagnoses and sums to
 * the spell. The last fixture runs APCProcessor from end to end. Reference tables have to be
 * filled before prepare is called, and joinProcedures has to run before derive.
 */
#include "ApcRecords.h"
#include "ApcReferenceTables.h"
#include "methods/apc/APCProcessor.h"
#include "validation/SpellValidator.h"
#include "support/RecordItems.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace velmar::test {
namespace {

using Optional = std::optional<std::string>;
// (field, message code, section) of an error, value and index being empty.
using ErrorSummary = std::tuple<std::string, std::int32_t, std::int32_t>;

// Keeps the order in which the errors were added, so the expected lists test that order as well.
// Value and index are dropped here; the text that a missing age puts into value has its own test.
std::vector<ErrorSummary> summarise(const std::vector<GroupingError>& errors) {
    std::vector<ErrorSummary> summary;
    for (const GroupingError& error : errors) summary.emplace_back(error.field, error.messageCode, error.section);
    return summary;
}

// The Id rule is what makes a spell without Id an error; a validator without it accepts such a
// spell. Consistent items are reported in the order they are added here, so CLASSPAT comes before
// ADMISORC in the expected errors.
SpellValidator admittedCareSpellValidator(const StringMap<ValidationList>& lists) {
    SpellValidator validator(lists);
    validator.addRule("Id", "", false);
    for (const char* item : {"SEX", "CLASSPAT", "ADMIMETH", "ADMISORC"}) validator.addConsistentItem(item);
    return validator;
}

// An episode that passes every neighbour check against a copy of itself.
Episode consistentEpisode(const char* id, const char* age = "40") {
    // EpiDurValue is 0 so that the episode's length does not widen the age limit; a case that
    // needs a wider limit sets its own.
    return makeEpisode({{"Id", id}, {"Age", age}, {"SEX", "1"}, {"CLASSPAT", "1"}, {"ADMIMETH", "11"},
                        {"ADMISORC", "19"}, {"EpiDurValue", "0"}});
}

// One spell and its expected findings. The loop at the end of the test moves the episodes out, so
// a case can be run once.
struct SpellCheckCase {
    const char* label;
    std::vector<Episode> episodes;
    bool spellHasId;
    bool result;
    std::vector<ErrorSummary> errors;
};

TEST(APCSpellChecks, ReportEachFindingOncePerSpell) {
    const ErrorSummary blankSpellId{"Id", messageBlank, sectionSpell};
    // The cases below write the section of neighbour errors as 0, which is the value of
    // sectionEpisode.
    const ErrorSummary episodeCount{"", messageSpellExceeds87Episodes, sectionEpisode};
    std::vector<SpellCheckCase> cases;
    cases.push_back({"consistent spell", {consistentEpisode("1"), consistentEpisode("2")}, true, true, {}});
    cases.push_back({"spell without its own Id", {consistentEpisode("1"), consistentEpisode("2")}, false, false,
                     {blankSpellId}});
    {
        // The values run 1, 2, 1, so both neighbouring pairs differ, yet SEX is expected once.
        SpellCheckCase c{"sex alternating over three episodes", {}, true, false, {{"SEX", messageInconsistentInSpell, 0}}};
        c.episodes = {consistentEpisode("1"), consistentEpisode("2"), consistentEpisode("3")};
        c.episodes[1].setItem("SEX") = "2";
        cases.push_back(std::move(c));
    }
    {
        // An item that neither neighbour has counts as inconsistent, just like one with two
        // values. ADMISORC is 19 and then 51, which shows that one finding does not stop the
        // checks on the other items.
        SpellCheckCase c{"item absent from both neighbours, two items differing", {}, true, false,
                         {{"CLASSPAT", messageInconsistentInSpell, 0}, {"ADMISORC", messageInconsistentInSpell, 0}}};
        c.episodes = {consistentEpisode("1"), consistentEpisode("2")};
        for (Episode& episode : c.episodes) episode.eraseItem("CLASSPAT");
        c.episodes[1].setItem("ADMISORC") = "51";
        cases.push_back(std::move(c));
    }
    // With durations of 0 a rise from 40 to 41 passes, and the next case shows that a rise to 42
    // does not.
    cases.push_back({"age rises by one within the limit", {consistentEpisode("1", "40"), consistentEpisode("2", "41")},
                     true, true, {}});
    cases.push_back({"age rises by two", {consistentEpisode("1", "40"), consistentEpisode("2", "42")}, true, false,
                     {{"Age", messageRisesMoreThanExpected, 0}}});
    cases.push_back({"age falls, reported once", {consistentEpisode("1", "40"), consistentEpisode("2", "39"),
                                                  consistentEpisode("3", "38")},
                     true, false, {{"Age", messageFallsInEpisodes, 0}}});
    {
        // The same rise from 40 to 42 that failed above passes here, because the first episode
        // lasts 400.
        SpellCheckCase c{"a long earlier episode widens the limit", {consistentEpisode("1", "40"),
                                                                     consistentEpisode("2", "42")},
                         true, true, {}};
        c.episodes[0].setItem("EpiDurValue") = "400";
        cases.push_back(std::move(c));
    }
    // An empty Age is not a missing one: it reads as 0, so the step to 40 is a rise of 40, and the
    // checks go on.
    cases.push_back({"an empty age is present and reads as zero", {consistentEpisode("1", ""),
                                                                    consistentEpisode("2", "40")},
                     true, false, {{"Age", messageRisesMoreThanExpected, 0}}});
    // The ages saturate at -2147483648 and 2147483647. Their difference, 4294967295, does not fit
    // in 32 bits either, so a 32-bit subtraction would overflow instead of giving a rise.
    cases.push_back({"ages beyond 32 bits saturate", {consistentEpisode("1", "-99999999999"),
                                                      consistentEpisode("2", "99999999999")},
                     true, false, {{"Age", messageRisesMoreThanExpected, 0}}});
    // Both the third and the fourth episode repeat an earlier identifier, and neither repeat is
    // between neighbours, so the check has to remember what it has seen.
    cases.push_back({"repeated identifier, reported once", {consistentEpisode("1"), consistentEpisode("2"),
                                                            consistentEpisode("1"), consistentEpisode("2")},
                     true, false, {{"Id", messageNotUniqueInSpell, 0}}});
    // The first episode's identifier counts as seen before any neighbour is compared.
    cases.push_back({"first identifier repeated at once", {consistentEpisode("1"), consistentEpisode("1")}, true,
                     false, {{"Id", messageNotUniqueInSpell, 0}}});
    cases.push_back({"first identifier repeated later", {consistentEpisode("1"), consistentEpisode("2"),
                                                         consistentEpisode("1")},
                     true, false, {{"Id", messageNotUniqueInSpell, 0}}});
    {
        // Beyond a few dozen identifiers the seen ones are held another way.
        SpellCheckCase c{"identifier repeated far into a long spell", {}, true, false,
                         {{"Id", messageNotUniqueInSpell, 0}}};
        // The identifiers run from 0 to 59, so giving episode 50 the identifier 2 repeats the one
        // at index 2. The temporary string behind c_str lives until the end of the statement,
        // after the episode has been built.
        for (int index = 0; index < 60; ++index) c.episodes.push_back(consistentEpisode(std::to_string(index).c_str()));
        c.episodes[50].setItem("Id") = "2";
        cases.push_back(std::move(c));
    }
    {
        // The spell has no Id and all three episodes share one, yet the missing age is the one
        // error expected. A validator that went on after it would add a blank Id and a repeated
        // identifier.
        SpellCheckCase c{"missing age ends the checks", {consistentEpisode("1"), consistentEpisode("1"),
                                                         consistentEpisode("1")},
                         false, false, {{"Age", messageFreeText, 0}}};
        c.episodes[1].eraseItem("Age");
        cases.push_back(std::move(c));
    }
    {
        // The middle episode has no Id, so neither pair of neighbours has two to compare. The 1 at
        // the end is therefore not held against the 1 at the start, and the spell is valid.
        SpellCheckCase c{"identifiers compared only where both neighbours have one",
                         {consistentEpisode("1"), consistentEpisode("x"), consistentEpisode("1")}, true, true, {}};
        c.episodes[1].eraseItem("Id");
        cases.push_back(std::move(c));
    }
    // A spell without episodes gets the same count error as one with too many, and it comes before
    // the error for the blank Id.
    cases.push_back({"no episode", {}, false, false, {episodeCount, blankSpellId}});
    {
        // 88 is the first count that fails and 87, in the next case, the last that passes. The
        // identifiers are distinct in both, so no other finding hides the limit.
        SpellCheckCase c{"88 episodes", {}, true, false, {episodeCount}};
        for (int index = 0; index < 88; ++index) c.episodes.push_back(consistentEpisode(std::to_string(index).c_str()));
        cases.push_back(std::move(c));
    }
    {
        SpellCheckCase c{"87 episodes", {}, true, true, {}};
        for (int index = 0; index < 87; ++index) c.episodes.push_back(consistentEpisode(std::to_string(index).c_str()));
        cases.push_back(std::move(c));
    }

    const StringMap<ValidationList> noLists;
    const SpellValidator validator = admittedCareSpellValidator(noLists);
    // The loop variable is not const because the episodes are moved into the spell.
    for (SpellCheckCase& c : cases) {
        SCOPED_TRACE(c.label);
        Spell spell;
        if (c.spellHasId) spell.setItem("Id") = "S";
        spell.episodes = std::move(c.episodes);
        // Validation fills spell.errors, so it has to run before the errors are compared.
        EXPECT_EQ(validator.validateSpell(spell), c.result);
        EXPECT_EQ(summarise(spell.errors), c.errors);
    }
}

// A consistent item the code has no number for is compared by its name.
TEST(APCSpellChecks, ComparesAConsistentItemOfAnUnknownNameByName) {
    const StringMap<ValidationList> noLists;
    SpellValidator validator(noLists);
    // No Id rule is added, so the spell's missing Id is no finding and LOCALFLAG alone decides the
    // result.
    validator.addConsistentItem("LOCALFLAG");
    for (const auto& [second, inconsistent] : {std::pair{"A", false}, std::pair{"B", true}}) {
        SCOPED_TRACE(second);
        Spell spell;
        spell.episodes = {consistentEpisode("1"), consistentEpisode("2")};
        spell.episodes[0].setItem("LOCALFLAG") = "A";
        spell.episodes[1].setItem("LOCALFLAG") = second;
        EXPECT_EQ(validator.validateSpell(spell), !inconsistent);
        const std::vector<ErrorSummary> expected =
            inconsistent ? std::vector<ErrorSummary>{{"LOCALFLAG", messageInconsistentInSpell, 0}}
                         : std::vector<ErrorSummary>{};
        EXPECT_EQ(summarise(spell.errors), expected);
    }
}

// The text sits in the value of the error, which summarise leaves out, so it is checked field by
// field here. The last line makes sure that looking for the missing age did not create an empty
// one on the episode.
TEST(APCSpellChecks, MissingAgeErrorCarriesItsOwnText) {
    const StringMap<ValidationList> noLists;
    const SpellValidator validator = admittedCareSpellValidator(noLists);
    Spell spell;
    spell.episodes = {consistentEpisode("1"), consistentEpisode("2")};
    spell.episodes[0].eraseItem("Age");
    EXPECT_FALSE(validator.validateSpell(spell));
    ASSERT_EQ(spell.errors.size(), 1u);
    EXPECT_EQ(spell.errors[0].field, "Age");
    EXPECT_EQ(spell.errors[0].value, "Age must be present in every episode");
    EXPECT_FALSE(spell.episodes[0].findItem("Age"));
}

// The joined list and the sources run in parallel: entry n of one belongs to entry n of the other.
struct JoinCase {
    const char* label;
    ItemList spellProcedures;
    std::vector<ItemList> episodeProcedures;
    ItemList joined;
    std::vector<int> sources;  // episode index per joined entry, -1 for none
};

// In the first case A, blank, blank, B, blank, then C becomes A, blank, B, separator, C: the run
// before B shrinks to one blank and the trailing blank goes. A separator refers to the episode
// before it, which gives the sources 0, 0, 0, 0, 1. No separator follows the last episode.
TEST(APCJoinProcedures, CollapsesBlankRunsSeparatesEpisodesAndKeepsReferencesAligned) {
    const std::vector<JoinCase> cases = {
        {"runs of blanks before a code and trailing blanks", {}, {{"A", "", "", "B", ""}, {"C"}},
         {"A", "", "B", "|", "C"}, {0, 0, 0, 0, 1}},
        {"a leading blank is kept as one blank", {}, {{"", "", "A"}, {"B"}}, {"", "A", "|", "B"}, {0, 0, 0, 1}},
        {"codes after a blank run follow without blank", {}, {{"A", "", "B", "C"}}, {"A", "", "B", "C"}, {0, 0, 0, 0}},
        {"an episode without procedures still gets its separator", {}, {{"A"}, {}, {"B"}}, {"A", "|", "|", "B"},
         {0, 0, 1, 2}},
        {"procedures the request put on the spell refer to no episode", {"X", "Y"}, {{"A"}, {"B"}},
         {"X", "Y", "A", "|", "B"}, {-1, -1, 0, 0, 1}},
        {"no episode", {}, {}, {}, {}},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.label);
        Spell spell;
        // The spell gets a Procedure list only if the case has entries for it, so the other cases
        // start without one, as a request that sends none would.
        if (!c.spellProcedures.empty()) spell.listItem("Procedure") = c.spellProcedures;
        for (const ItemList& procedures : c.episodeProcedures) {
            spell.episodes.push_back(makeEpisode({}, {{"Procedure", procedures}, {"ProcedureOld", procedures}}));
        }
        APCProcessor::joinProcedures(spell);
        EXPECT_EQ(listOf(spell, "Procedure"), c.joined);
        std::vector<int> sources;
        for (const Episode* source : spell.episodeRefs) {
            // The position comes from pointer arithmetic on the episode vector. This holds as long
            // as the vector does not grow after joinProcedures, since reallocation would leave the
            // references dangling. A null reference marks an entry that came from the spell
            // itself.
            sources.push_back(source ? static_cast<int>(source - spell.episodes.data()) : -1);
        }
        EXPECT_EQ(sources, c.sources);
        // ProcedureOld is the plain concatenation of the episode lists, with all their blanks and
        // without separators or the spell's own procedures.
        ItemList concatenated;
        for (const ItemList& procedures : c.episodeProcedures) {
            concatenated.insert(concatenated.end(), procedures.begin(), procedures.end());
        }
        EXPECT_EQ(listOf(spell, "ProcedureOld"), concatenated);
    }
}

// A spell of three episodes as the episode pipeline leaves it: episode i has
// the procedures and diagnoses given, "Age" 40 + i and distinct specialties.
class APCSpellRecordTest : public ::testing::Test {
protected:
    // Tests fill the tables and the spell first and then call derive, which prepares the deriver
    // from what the tables hold at that moment.
    ApcReferenceTables tables;
    SpellHrgDeriver deriver;
    Spell spell;

    void addEpisode(ItemList procedures, ItemList diagnoses) {
        const std::string number = std::to_string(spell.episodes.size());
        // The three durations differ, so the sums over three episodes, 6, 9 and 3, cannot be
        // mistaken for one another.
        Episode episode = makeEpisode({{"SpellReportFlag", "0"}, {"EpiDur", "2"}, {"EpiDurValue", "3"},
                                       {"CRITICALCAREDAYS", "1"}},
                                      {{"Procedure", std::move(procedures)}, {"Diagnosis", std::move(diagnoses)}});
        // Each value is the item's name followed by the episode's index, such as SEX1 for the
        // second episode. A value found on the spell therefore tells which episode it was copied
        // from.
        for (const char* name : {"Age", "SEX", "CLASSPAT", "MAINSPEF", "TRETSPEF", "NEOCARE", "ADMIMETH", "ADMISORC",
                                 "DISMETH", "DISDEST"}) {
            episode.setItem(name) = std::string(name) + number;
        }
        spell.episodes.push_back(std::move(episode));
    }

    // joinProcedures comes first because it fills the references that lead from a procedure back
    // to its episode. A failed ASSERT leaves this helper only, not the calling test, so the checks
    // after the call still run.
    void derive() {
        ASSERT_TRUE(deriver.prepare(tables.data));
        APCProcessor::joinProcedures(spell);
        ASSERT_TRUE(deriver.derive(spell));
    }

    // Returns the index of the flagged episode, or -1 if there is none. The check inside is an
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    int reportingEpisode() const {
        int found = -1;
        for (std::size_t index = 0; index < spell.episodes.size(); ++index) {
            if (itemOf(spell.episodes[index], "SpellReportFlag") == "1") {
                EXPECT_EQ(found, -1) << "only one episode reports the spell";
                found = static_cast<int>(index);
            }
        }
        return found;
    }
};

// The two value lists become ProcHier and DiagHier rows; a code left out of them has no row at
// all. The dominant field is the index of the expected episode.
struct DominanceCase {
    const char* label;
    std::vector<std::pair<const char*, std::int32_t>> procedureValues;
    std::vector<std::pair<const char*, std::int32_t>> diagnosisValues;
    bool firstHasTrauma;
    int dominant;
};

// Trauma on the first episode is looked at before everything else. Then the highest procedure
// value wins if it is above 2: with A 4, C 3 and E 6 the third episode is dominant, even though D1
// has 9. With C at 2 the diagnoses decide. Ties keep the earlier episode, so a comparison that
// accepted equal values would break these cases.
TEST(APCSpellDominance, FollowsTraumaThenProcedureAboveTwoThenDiagnosisThenFirst) {
    // Episodes: 0 with procedures A, B and diagnosis D0; 1 with C and D1; 2 with E and D2.
    const std::vector<DominanceCase> cases = {
        {"only the second episode's procedure exceeds 2", {{"A", 1}, {"B", 2}, {"C", 3}}, {}, false, 1},
        {"the highest procedure wins", {{"A", 4}, {"C", 3}, {"E", 6}}, {{"D1", 9}}, false, 2},
        {"equal procedure values keep the earliest", {{"B", 5}, {"C", 5}, {"E", 5}}, {}, false, 0},
        {"procedure value 2 falls to the diagnoses", {{"C", 2}}, {{"D0", 1}, {"D2", 4}}, false, 2},
        {"equal diagnosis values keep the earliest", {}, {{"D1", 4}, {"D2", 4}}, false, 1},
        {"diagnosis value 0 still beats no value", {}, {{"D2", 0}}, false, 2},
        {"nothing valued: the first episode", {{"C", 2}}, {{"D1", -1}}, false, 0},
        {"trauma in the first episode overrides procedures", {{"C", 9}}, {{"D2", 9}}, true, 0},
    };
    for (const DominanceCase& c : cases) {
        SCOPED_TRACE(c.label);
        ApcReferenceTables tables;
        for (const auto& [code, value] : c.procedureValues) tables.setListValue("ProcHier", code, value);
        for (const auto& [code, value] : c.diagnosisValues) tables.setListValue("DiagHier", code, value);
        SpellHrgDeriver deriver;
        ASSERT_TRUE(deriver.prepare(tables.data));
        Spell spell;
        const std::vector<std::pair<ItemList, ItemList>> episodes = {
            {{"A", "B"}, {"D0", "S0"}}, {{"C"}, {"D1", "S1"}}, {{"E"}, {"D2", "S2"}}};
        for (const auto& [procedures, diagnoses] : episodes) {
            spell.episodes.push_back(
                makeEpisode({{"SpellReportFlag", "0"}}, {{"Procedure", procedures}, {"Diagnosis", diagnoses}}));
            // The size is read after the push, so the ages are 41, 42 and 43. This is why PSSAge,
            // taken from the first episode, is expected to be 41 whichever episode is dominant.
            spell.episodes.back().setItem("Age") = std::to_string(40 + spell.episodes.size());
        }
        if (c.firstHasTrauma) spell.episodes[0].setItem("TraumaHRG") = "VA01A";
        APCProcessor::joinProcedures(spell);
        ASSERT_TRUE(deriver.derive(spell));

        // The dominant episode has to supply all of these at once: the report flag, the age, both
        // leading diagnoses and the head of the merged list.
        const Episode& dominant = spell.episodes[static_cast<std::size_t>(c.dominant)];
        for (std::size_t index = 0; index < spell.episodes.size(); ++index) {
            EXPECT_EQ(itemOf(spell.episodes[index], "SpellReportFlag"), index == std::size_t(c.dominant) ? "1" : "0");
        }
        EXPECT_EQ(itemOf(spell, "Age"), itemOf(dominant, "Age"));
        EXPECT_EQ(itemOf(spell, "PDiag"), listOf(dominant, "Diagnosis")->at(0));
        EXPECT_EQ(itemOf(spell, "SDiag"), listOf(dominant, "Diagnosis")->at(1));
        EXPECT_EQ(listOf(spell, "Diagnosis")->at(0), listOf(dominant, "Diagnosis")->at(0));
        EXPECT_EQ(itemOf(spell, "PSSAge"), "41");
    }
}

// C is the one procedure with a value, so the middle episode is dominant and differs from both the
// first and the last. That separates the three sources: admission items and the PSS items come
// from index 0, the patient items from index 1 and the discharge items from index 2.
TEST_F(APCSpellRecordTest, TakesPatientDataFromTheFirstDominantAndLastEpisodes) {
    tables.setListValue("ProcHier", "C", 3);
    addEpisode({"A", "B"}, {"D0"});
    addEpisode({"C"}, {"D1", "S1"});
    addEpisode({}, {"D2"});
    derive();
    EXPECT_EQ(reportingEpisode(), 1);
    for (const char* name : {"Age", "SEX", "CLASSPAT", "MAINSPEF", "TRETSPEF", "NEOCARE"}) {
        EXPECT_EQ(itemOf(spell, name), std::string(name) + "1") << name;
    }
    EXPECT_EQ(itemOf(spell, "ADMIMETH"), "ADMIMETH0");
    EXPECT_EQ(itemOf(spell, "ADMISORC"), "ADMISORC0");
    EXPECT_EQ(itemOf(spell, "PSSCLASSPAT"), "CLASSPAT0");
    EXPECT_EQ(itemOf(spell, "PSSAge"), "Age0");
    EXPECT_EQ(itemOf(spell, "DISMETH"), "DISMETH2");
    EXPECT_EQ(itemOf(spell, "DISDEST"), "DISDEST2");
    // The dominant episode's diagnoses come first, then those of the others in their own order.
    EXPECT_EQ(listOf(spell, "Diagnosis"), (ItemList{"D1", "S1", "D0", "D2"}));
    EXPECT_EQ(itemOf(spell, "PDiag"), "D1");
    EXPECT_EQ(itemOf(spell, "SDiag"), "S1");
    EXPECT_EQ(itemOf(spell, "EpiDur"), "6");
    EXPECT_EQ(itemOf(spell, "SpellEpiDurValue"), "9");
    EXPECT_EQ(itemOf(spell, "CRITICALCAREDAYS"), "3");
    EXPECT_EQ(itemOf(spell, "SpellReportingEpiDur"), "6");
    // Without unbundled HRGs on the episodes the spell gets no list at all, rather than an empty
    // one.
    EXPECT_FALSE(listOf(spell, "UnbundledHRG"));
}

// The spell gets the items as empty strings, while a lookup on an episode must not insert the item
// it fails to find. An episode without a Diagnosis list adds nothing to a merged list that already
// has an entry.
TEST_F(APCSpellRecordTest, ItemsMissingOnTheSourceEpisodesBecomeEmptyWithoutBeingCreatedThere) {
    addEpisode({}, {"D0"});
    addEpisode({}, {"D1"});
    for (Episode& episode : spell.episodes) {
        for (const char* name : {"Age", "SEX", "CLASSPAT", "ADMIMETH", "DISMETH"}) episode.eraseItem(name);
    }
    spell.episodes[1].eraseListItem("Diagnosis");
    derive();
    for (const char* name : {"Age", "SEX", "CLASSPAT", "ADMIMETH", "DISMETH", "PSSAge", "PSSCLASSPAT"}) {
        EXPECT_EQ(itemOf(spell, name), "") << name;
        EXPECT_FALSE(itemOf(spell.episodes[0], name)) << name;
        EXPECT_FALSE(itemOf(spell.episodes[1], name)) << name;
    }
    EXPECT_FALSE(listOf(spell.episodes[1], "Diagnosis"));
    EXPECT_EQ(listOf(spell, "Diagnosis"), ItemList{"D0"});
}

TEST_F(APCSpellRecordTest, CollectsUnbundledHrgsAndSaturatesTheSums) {
    addEpisode({}, {"D0"});
    addEpisode({}, {"D1"});
    // Both entries are the same on purpose: collecting must not remove duplicates. The empty list
    // of the second episode adds nothing.
    spell.episodes[0].listItem("UnbundledHRG") = {"XD01Z", "XD01Z"};
    spell.episodes[1].listItem("UnbundledHRG") = {};
    // Twice 2147483647 does not fit in 32 bits, so the sum has to stop at that value instead of
    // wrapping to a negative one.
    for (Episode& episode : spell.episodes) episode.setItem("EpiDur") = "2147483647";
    // A negative duration is added as it stands: 3 + (-5) gives -2, and the sum is not raised to
    // 0.
    spell.episodes[1].setItem("EpiDurValue") = "-5";
    derive();
    EXPECT_EQ(listOf(spell, "UnbundledHRG"), (ItemList{"XD01Z", "XD01Z"}));
    EXPECT_EQ(itemOf(spell, "EpiDur"), "2147483647");
    EXPECT_EQ(itemOf(spell, "SpellEpiDurValue"), "-2");
}

// A total of 0 is reported as 1 when CLASSPAT is 1 and stays 0 when it is 2; a total of 3 is left
// alone. EpiDur keeps the real sum in all three cases, so the adjustment shows in
// SpellReportingEpiDur alone.
TEST_F(APCSpellRecordTest, ReportsOneDayForADayCaseOfNoLength) {
    struct Case {
        const char* firstDuration;
        const char* classification;
        const char* reported;
    };
    for (const Case& c : std::vector<Case>{{"3", "1", "3"}, {"0", "1", "1"}, {"0", "2", "0"}}) {
        // A new spell per case keeps results from carrying over, as deriving writes to the spell.
        Spell current;
        for (const char* duration : {c.firstDuration, "0"}) {
            current.episodes.push_back(makeEpisode({{"EpiDur", duration}, {"CLASSPAT", c.classification}},
                                                   {{"Diagnosis", {"D"}}}));
        }
        ASSERT_TRUE(deriver.prepare(tables.data));
        APCProcessor::joinProcedures(current);
        ASSERT_TRUE(deriver.derive(current));
        EXPECT_EQ(itemOf(current, "EpiDur"), c.firstDuration);
        EXPECT_EQ(itemOf(current, "SpellReportingEpiDur"), c.reported);
    }
}

// X is worth 9 and would beat C with 3 if the spell's own entries took part. They have null
// references and so belong to no episode, which leaves C to decide.
TEST_F(APCSpellRecordTest, IgnoresProceduresThatTheRequestPutOnTheSpell) {
    tables.setListValue("ProcHier", "X", 9);
    tables.setListValue("ProcHier", "C", 3);
    spell.listItem("Procedure") = {"X", "X"};
    addEpisode({"A"}, {"D0"});
    addEpisode({"C"}, {"D1"});
    derive();
    EXPECT_EQ(reportingEpisode(), 1);
    // The joined list is X, X, A, separator, C, so five references are needed, two of them null.
    // Without entries for the spell's own procedures, each later reference would point two places
    // off.
    EXPECT_EQ(spell.episodeRefs.size(), listOf(spell, "Procedure")->size());
}

// The merged list shows blanks where codes were removed, as entries are blanked in place and not
// erased.
struct CleanCase {
    const char* label;
    std::vector<ItemList> diagnoses;
    ItemList merged;
};

// No hierarchy values are set, so the first episode is dominant and its first diagnosis is the
// primary. PNCO codes stay if every episode has one, as with N1 and N2; once R stands alone in its
// episode, both N1 entries go. In the last case the first episode adds one blank, so P follows it,
// and the third adds nothing because the list is no longer empty.
TEST(APCSpellDiagnoses, BlankRepeatsOfThePrimaryAndPncoCodesWhenSomeEpisodeHasNone) {
    const std::vector<CleanCase> cases = {
        {"a repeat of the primary is blanked", {{"P", "X"}, {"P", "Y"}}, {"P", "X", "", "Y"}},
        {"an episode without PNCO code blanks them all", {{"P", "N1"}, {"Q", "N1"}, {"R"}}, {"P", "", "Q", "", "R"}},
        {"every episode with a PNCO code keeps them", {{"P", "N1"}, {"N2", "Q"}}, {"P", "N1", "N2", "Q"}},
        {"a PNCO primary is blanked too", {{"N1", "P"}, {"Q"}}, {"", "P", "Q"}},
        {"an episode without diagnoses counts as having no PNCO code", {{"P", "N1"}, {}}, {"P", ""}},
        {"an episode without diagnoses adds one blank only to an empty list", {{}, {"P"}, {}}, {"", "P"}},
    };
    for (const CleanCase& c : cases) {
        SCOPED_TRACE(c.label);
        ApcReferenceTables tables;
        tables.setListValue("PNCO", "N1", -1);
        tables.setListValue("PNCO", "N2", -1);
        SpellHrgDeriver deriver;
        ASSERT_TRUE(deriver.prepare(tables.data));
        Spell spell;
        for (const ItemList& diagnoses : c.diagnoses) spell.episodes.push_back(makeEpisode({}, {{"Diagnosis", diagnoses}}));
        APCProcessor::joinProcedures(spell);
        ASSERT_TRUE(deriver.derive(spell));
        EXPECT_EQ(listOf(spell, "Diagnosis"), c.merged);
    }
}

// There is no episode to take data from, so derive reports failure through both its result and an
// error, and leaves no item on the spell.
TEST(APCSpellDiagnoses, ZeroEpisodeSpellIsReported) {
    ApcReferenceTables tables;
    SpellHrgDeriver deriver;
    ASSERT_TRUE(deriver.prepare(tables.data));
    Spell spell;
    EXPECT_FALSE(deriver.derive(spell));
    ASSERT_EQ(spell.errors.size(), 1u);
    EXPECT_EQ(spell.errors[0].field, "SPELL");
    EXPECT_EQ(spell.errors[0].value, "Zero episode spell");
    EXPECT_EQ(spell.errors[0].messageCode, messageFreeText);
    EXPECT_TRUE(singleItems(spell).empty());
}

// An expected nullopt means that the item must not exist afterwards, while an empty string means
// that it must exist and be empty.
struct AdmissionCase {
    NamedValues items;
    Optional ageType, admissionType, nonElective;
};

// Age 18 is still Child and 19 is Adult. Leading blanks, a sign and trailing text are tolerated,
// so " +7 years" reads as 7, but text without a number or a value beyond 32 bits gives an empty
// AgeType. EMR needs both PSSCLASSPAT 1 and ADMIMETH 21. PSSCLASSPAT 5 with ADMIMETH 11 sets no
// AdmiType, so one already on the record survives.
TEST(APCAdmissionTypes, DeriveAgeAndAdmissionClassesFromTheReportingRecord) {
    const std::vector<AdmissionCase> cases = {
        {{{"PSSAge", "18"}}, "Child", std::nullopt, std::nullopt},
        {{{"PSSAge", "19"}}, "Adult", std::nullopt, std::nullopt},
        {{{"PSSAge", " +7 years"}}, "Child", std::nullopt, std::nullopt},
        {{{"PSSAge", "-3"}}, "Child", std::nullopt, std::nullopt},
        {{{"PSSAge", "abc"}}, "", std::nullopt, std::nullopt},
        {{{"PSSAge", "2147483648"}}, "", std::nullopt, std::nullopt},
        {{{"PSSAge", ""}}, std::nullopt, std::nullopt, std::nullopt},
        {{{"PSSCLASSPAT", "1"}, {"ADMIMETH", "21"}}, std::nullopt, "NON", "EMR"},
        {{{"PSSCLASSPAT", "2"}, {"ADMIMETH", "21"}}, std::nullopt, "NON", ""},
        {{{"PSSCLASSPAT", "1"}, {"ADMIMETH", "31"}}, std::nullopt, "NON", ""},
        {{{"PSSCLASSPAT", "1"}, {"ADMIMETH", "11"}}, std::nullopt, "ELE", ""},
        {{{"PSSCLASSPAT", "2"}, {"ADMIMETH", "11"}}, std::nullopt, "DAY", ""},
        {{{"PSSCLASSPAT", "3"}, {"ADMIMETH", "12"}}, std::nullopt, "REG", ""},
        {{{"PSSCLASSPAT", "4"}, {"ADMIMETH", "13"}}, std::nullopt, "REG", ""},
        {{{"PSSCLASSPAT", "5"}, {"ADMIMETH", "11"}, {"AdmiType", "OLD"}}, std::nullopt, "OLD", ""},
        {{{"PSSCLASSPAT", "5"}, {"ADMIMETH", "11"}}, std::nullopt, std::nullopt, ""},
        {{{"PSSCLASSPAT", ""}, {"ADMIMETH", "21"}}, std::nullopt, std::nullopt, std::nullopt},
        {{{"PSSCLASSPAT", "1"}}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const AdmissionCase& c : cases) {
        Episode record = makeEpisode(c.items);
        APCProcessor::deriveAdmissionTypes(record);
        // The trace is taken after the derivation, so a failure message lists the derived items
        // together with the input.
        SCOPED_TRACE(::testing::PrintToString(singleItems(record)));
        EXPECT_EQ(itemOf(record, "AgeType"), c.ageType);
        EXPECT_EQ(itemOf(record, "AdmiType"), c.admissionType);
        EXPECT_EQ(itemOf(record, "AdmiTypeNE"), c.nonElective);
    }
}

// Whole spells through the method object.
class APCSpellGroupingTest : public ::testing::Test {
protected:
    ApcReferenceTables tables;
    APCProcessor processor;
    Spell spell;

    // Adds to a consistent episode what it needs to be grouped without errors of its own: PROCODET
    // and the two code lists. Procedures default to an empty list, which is present on the
    // episode, unlike a missing one.
    static Episode validEpisode(const char* id, ItemList diagnoses, ItemList procedures = {}) {
        Episode episode = consistentEpisode(id);
        episode.setItem("PROCODET") = "P1";
        episode.listItem("Diagnosis") = std::move(diagnoses);
        episode.listItem("Procedure") = std::move(procedures);
        return episode;
    }

    // The tables have to be complete before this call. A true result from group means that the
    // spell was processed, not that it was grouped: tests that expect UZ01Z and a false success go
    // through the same assertion.
    void group() {
        ASSERT_TRUE(processor.prepare(tables.data));
        ASSERT_TRUE(processor.group(spell));
    }
};

// With one episode no record is merged: the episode itself becomes the output record and receives
// the spell items as well.
TEST_F(APCSpellGroupingTest, OneEpisodeSpellReportsThroughItsEpisode) {
    tables.addTrigger("Core1", "ICD", "A000", "AA01A");
    spell.setItem("Id") = "S1";
    spell.episodes.push_back(validEpisode("1", {"A000", "B000"}));
    spell.episodes[0].setItem("EpiDur") = "5";
    // An empty number of critical care days comes back as 0, so the duration stays 5 - 0 = 5.
    spell.episodes[0].setItem("CRITICALCAREDAYS") = "";
    group();
    const Episode& episode = spell.episodes[0];
    EXPECT_EQ(spell.outputRecord, &episode);
    // The spell's own flag stays false even though its episode succeeds, so callers have to read
    // success from the output record here.
    EXPECT_FALSE(spell.success);
    EXPECT_TRUE(episode.success);
    EXPECT_EQ(itemOf(episode, "HRG"), "AA01A");
    EXPECT_EQ(itemOf(episode, "SpellReportFlag"), "1");
    EXPECT_EQ(itemOf(episode, "EpiCount"), "1");
    EXPECT_EQ(itemOf(episode, "CRITICALCAREDAYS"), "0");
    EXPECT_EQ(itemOf(episode, "PDiag"), "A000");
    EXPECT_EQ(itemOf(episode, "SDiag"), "B000");
    EXPECT_EQ(listOf(episode, "SpellSSC"), ItemList{});
    EXPECT_EQ(listOf(episode, "SSC"), ItemList{});
    EXPECT_EQ(itemOf(episode, "SpellEpiDurValue"), "5");
    EXPECT_EQ(itemOf(episode, "SpellReportingEpiDur"), "5");
    EXPECT_EQ(itemOf(episode, "PSSAge"), "40");
    EXPECT_EQ(itemOf(episode, "PSSCLASSPAT"), "1");
    EXPECT_EQ(itemOf(episode, "AgeType"), "Adult");
    EXPECT_EQ(itemOf(episode, "AdmiType"), "ELE");
    EXPECT_EQ(itemOf(episode, "AdmiTypeNE"), "");
    // The single item left on the spell is the Id set at the start of the test.
    EXPECT_TRUE(singleItems(spell).size() == 1 && listItems(spell).empty()) << "the spell record itself is not grouped";
}

// The blank Id is a finding on the spell, yet its effect has to reach the episode, because that is
// the record that is output. The episode would otherwise keep AA01A and its success.
TEST_F(APCSpellGroupingTest, OneEpisodeSpellWithoutIdEndsUngroupedOnTheEpisode) {
    tables.addTrigger("Core1", "ICD", "A000", "AA01A");
    spell.episodes.push_back(validEpisode("1", {"A000"}));
    spell.episodes[0].listItem("SSC") = {"7"};
    group();
    const Episode& episode = spell.episodes[0];
    EXPECT_EQ(summarise(spell.errors), (std::vector<ErrorSummary>{{"Id", messageBlank, sectionSpell}}));
    EXPECT_EQ(itemOf(episode, "HRG"), "UZ01Z");
    EXPECT_EQ(itemOf(episode, "GroupingMethodFlag"), "U");
    EXPECT_FALSE(episode.success);
    // The spell's service codes were copied while the HRG was still regular.
    EXPECT_EQ(listOf(episode, "SpellSSC"), ItemList{"7"});
}

// H012 with 3 makes the second episode dominant, so its diagnoses lead. The B000 of the first
// episode then repeats the primary and becomes the final blank. The first episode has no
// procedures, which leaves just its separator before H012.
TEST_F(APCSpellGroupingTest, MultiEpisodeSpellIsGroupedAsARecordOfItsOwn) {
    tables.addTrigger("Core1", "ICD", "A000", "AA01A");
    tables.addTrigger("Core1", "OPCS", "H012", "FF20B");
    tables.setListValue("ProcHier", "H012", 3);
    tables.addTrigger("PBC1", "ICD", "B000", "04X");
    spell.setItem("Id") = "S1";
    spell.listItem("SSC") = {"1", "2"};
    spell.episodes.push_back(validEpisode("1", {"A000", "B000"}));
    spell.episodes.push_back(validEpisode("2", {"B000", "B009", "A000"}, {"H012"}));
    group();
    EXPECT_TRUE(spell.success);
    EXPECT_EQ(spell.outputRecord, &spell);
    EXPECT_EQ(itemOf(spell, "EpiCount"), "2");
    EXPECT_EQ(listOf(spell, "Procedure"), (ItemList{"|", "H012"}));
    EXPECT_EQ(listOf(spell, "Diagnosis"), (ItemList{"B000", "B009", "A000", "A000", ""}));
    // DiagnosisCC is one entry shorter than Diagnosis: B009, which follows the primary B000, is
    // left out, while the blank at the end stays.
    EXPECT_EQ(listOf(spell, "DiagnosisCC"), (ItemList{"B000", "A000", "A000", ""}));
    EXPECT_EQ(itemOf(spell, "DGVP"), "H012");
    EXPECT_EQ(itemOf(spell, "HRG"), "FF20B");
    EXPECT_EQ(itemOf(spell, "GroupingMethodFlag"), "P");
    EXPECT_EQ(itemOf(spell, "PDiag"), "B000");
    // The PBC comes from the dominant episode's primary diagnosis B000, with the prefix put before
    // the 04X of the table.
    EXPECT_EQ(itemOf(spell, "PBC"), "PBC04X");
    EXPECT_EQ(listOf(spell, "SpellSSC"), (ItemList{"1", "2"}));
    EXPECT_EQ(itemOf(spell, "AdmiType"), "ELE");
    EXPECT_EQ(itemOf(spell.episodes[1], "SpellReportFlag"), "1");
    EXPECT_EQ(itemOf(spell.episodes[0], "SpellReportFlag"), "0");
}

TEST_F(APCSpellGroupingTest, SpellLevelDiagnosisAndProcedureErrorsAreFilteredOut) {
    tables.addTrigger("Core1", "ICD", "R69X", "UZ01Z", "UZ01");
    tables.addTrigger("Core1", "OPCS", "X999", "WF01A", "UZ06");
    tables.setListValue("ProcHier", "X999", 3);
    tables.addTrigger("Core5", "Default", "0", "UZ09Z");
    // The spell has no Id here, which gives it one error of its own to tell apart from the errors
    // found during grouping.
    spell.episodes.push_back(validEpisode("1", {"R69X"}, {"X999"}));
    spell.episodes.push_back(validEpisode("2", {"R69X"}));
    group();
    // The episodes keep theirs; the spell keeps only its own checks and the
    // errors that do not come from the diagnosis and procedure derivations.
    const std::vector<ErrorSummary> episodeErrors = summarise(spell.episodes[0].errors);
    EXPECT_EQ(episodeErrors, (std::vector<ErrorSummary>{{"Procedure", messagePoorlyCodedProcedure, 0},
                                                        {"EPISODE", messageFreeText, 0},
                                                        {"Diagnosis", messageInvalidPrimaryDiagnosis, 0}}));
    EXPECT_EQ(summarise(spell.errors), (std::vector<ErrorSummary>{{"Id", messageBlank, sectionSpell},
                                                                 {"EPISODE", messageFreeText, 0}}));
    EXPECT_EQ(itemOf(spell, "HRG"), "UZ01Z");
    EXPECT_EQ(itemOf(spell, "GroupingMethodFlag"), "U");
    EXPECT_FALSE(spell.success);
    // An ungrouped spell gets no SpellSSC at all, whereas a regular one without service codes gets
    // an empty list.
    EXPECT_FALSE(listOf(spell, "SpellSSC"));
}

// Going over the limit is a finding about the spell and must not stop the work on the episodes, so
// all 88 are checked for their own HRG. EpiCount still gives the real number.
TEST_F(APCSpellGroupingTest, SpellOfMoreThan87EpisodesIsUngroupedButEveryEpisodeIsGrouped) {
    tables.addTrigger("Core1", "ICD", "A000", "AA01A");
    spell.setItem("Id") = "S1";
    for (int index = 0; index < 88; ++index) {
        spell.episodes.push_back(validEpisode(std::to_string(index).c_str(), {"A000"}));
    }
    group();
    EXPECT_EQ(summarise(spell.errors),
              (std::vector<ErrorSummary>{{"", messageSpellExceeds87Episodes, sectionEpisode}}));
    EXPECT_EQ(itemOf(spell, "EpiCount"), "88");
    EXPECT_EQ(itemOf(spell, "HRG"), "UZ01Z");
    EXPECT_FALSE(spell.success);
    for (const Episode& episode : spell.episodes) {
        EXPECT_TRUE(episode.success);
        EXPECT_EQ(itemOf(episode, "HRG"), "AA01A");
    }
}

TEST_F(APCSpellGroupingTest, SpellWithoutEpisodesIsUngrouped) {
    spell.setItem("Id") = "S1";
    group();
    EXPECT_EQ(itemOf(spell, "EpiCount"), "0");
    // Two steps report the empty spell: first the validator with the count error, then the deriver
    // with its free text. Grouping still runs to the end, as the PBC and the empty DiagnosisCC
    // list show.
    EXPECT_EQ(summarise(spell.errors), (std::vector<ErrorSummary>{{"", messageSpellExceeds87Episodes, 0},
                                                                 {"SPELL", messageFreeText, 0}}));
    EXPECT_EQ(itemOf(spell, "HRG"), "UZ01Z");
    EXPECT_EQ(itemOf(spell, "PBC"), "PBC02U1");
    EXPECT_EQ(listOf(spell, "DiagnosisCC"), ItemList{});
    EXPECT_FALSE(spell.success);
}

}  // namespace
}  // namespace velmar::test
