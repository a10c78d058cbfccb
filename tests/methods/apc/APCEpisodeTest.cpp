/*
 * Checks APC grouping from its single steps up to the whole pipeline. The first tests call static
 * steps of APCProcessor on hand-built episodes; the next ones prepare one deriver at a time
 * against small reference tables; the last ones prepare a complete processor and group a spell.
 * Triggers and list values have to be in the tables before the deriver or processor under test is
 * prepared. Expected values are mostly optional, so that an item that is absent and an item that
 * is present but empty are told apart.
 */
#include "ApcRecords.h"
#include "ApcReferenceTables.h"
#include "methods/apc/APCProcessor.h"
#include "support/RecordItems.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

using Optional = std::optional<std::string>;

// One row of the duration table. In the Optional inputs, std::nullopt leaves the item off the
// episode, while "" sets it to empty text.
struct DurationCase {
    const char* label;
    Optional duration, criticalCare, rehabilitation, palliative, classification;
    const char* durationValue;
    const char* adjusted;
    // The four entries added to EpiDurArray: the adjusted duration, critical care and
    // rehabilitation as received (empty when absent), and palliative days, which read "0" when
    // absent.
    ItemList durations;
    const char* reported;
};

// The adjusted duration is the leading number of EpiDur less the three day counts, held between 0
// and 2147483647: 20 - 1 - 2 - 3 gives 14, and 2 - 4 gives 0. Inputs saturate before the
// subtraction, so 99999999999 becomes 2147483647 and, less 1, 2147483646. A result of zero is
// reported as 1 when CLASSPAT is "1" and as 0 otherwise.
TEST(APCDurations, AdjustsCopiesAndReportsTheEpisodeDuration) {
    const std::vector<DurationCase> cases = {
        {"less critical care and rehabilitation", "10", "3", "2", std::nullopt, "2", "10", "5", {"5", "3", "2", "0"}, "5"},
        {"all three day counts", "20", "1", "2", "3", "2", "20", "14", {"14", "1", "2", "3"}, "14"},
        {"negative becomes zero, day case reports one", "2", "4", std::nullopt, std::nullopt, "1", "2", "0",
         {"0", "4", "", "0"}, "1"},
        {"zero days of another class report zero", "2", "4", std::nullopt, std::nullopt, "2", "2", "0",
         {"0", "4", "", "0"}, "0"},
        {"zero days without a class report zero", "0", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "0",
         "0", {"0", "", "", "0"}, "0"},
        {"leading zeros are dropped, the received text kept", "007", std::nullopt, std::nullopt, "", "2", "007", "7",
         {"7", "", "", "0"}, "7"},
        {"text after the digits is ignored", " 12 days", "2x", "", std::nullopt, "2", " 12 days", "10",
         {"10", "2x", "", "0"}, "10"},
        {"absent duration counts as zero", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "1", "", "0",
         {"0", "", "", "0"}, "1"},
        {"huge values saturate instead of wrapping", "99999999999", "1", std::nullopt, std::nullopt, "2",
         "99999999999", "2147483646", {"2147483646", "1", "", "0"}, "2147483646"},
        {"differences beyond 32 bits saturate", "2147483647", "-2147483648", std::nullopt, std::nullopt, "2",
         "2147483647", "2147483647", {"2147483647", "-2147483648", "", "0"}, "2147483647"},
    };
    for (const DurationCase& c : cases) {
        SCOPED_TRACE(c.label);
        Episode episode;
        if (c.duration) episode.setItem("EpiDur") = *c.duration;
        if (c.criticalCare) episode.setItem("CRITICALCAREDAYS") = *c.criticalCare;
        if (c.rehabilitation) episode.setItem("REHABILITATIONDAYS") = *c.rehabilitation;
        if (c.palliative) episode.setItem("SPCDAYS") = *c.palliative;
        if (c.classification) episode.setItem("CLASSPAT") = *c.classification;
        APCProcessor::deriveDurations(episode);
        // EpiDur itself is overwritten by the adjusted number, so EpiDurValue is where the
        // received text survives, for example "007" beside "7". It is empty, not absent, when no
        // duration came in.
        EXPECT_EQ(itemOf(episode, "EpiDurValue"), c.durationValue);
        EXPECT_EQ(itemOf(episode, "EpiDur"), c.adjusted);
        EXPECT_EQ(listOf(episode, "EpiDurArray"), c.durations);
        EXPECT_EQ(itemOf(episode, "ReportingEpiDur"), c.reported);
        // The day counts read are created when absent.
        for (const char* name : {"CRITICALCAREDAYS", "REHABILITATIONDAYS", "SPCDAYS"}) {
            EXPECT_TRUE(itemOf(episode, name).has_value()) << name;
        }
        // Reading the classification must not create it: unlike the day counts, an absent CLASSPAT
        // stays absent.
        EXPECT_EQ(itemOf(episode, "CLASSPAT"), c.classification);
    }
}

// The four values go behind whatever the list already holds, so running the step twice on one
// episode would lengthen the list instead of renewing it.
TEST(APCDurations, AppendsToAnExistingDurationList) {
    Episode episode = makeEpisode({{"EpiDur", "4"}}, {{"EpiDurArray", {"x"}}});
    APCProcessor::deriveDurations(episode);
    EXPECT_EQ(listOf(episode, "EpiDurArray"), (ItemList{"x", "4", "", "", "0"}));
}

// The first diagnosis is kept, and later ones are compared with it. With A001 first, A009 is
// dropped because it is the first three characters followed by 9, while the longer A0019 stays. A
// repeated I21X is dropped too, but a repeated three-character I21 stays, and so do the entries
// after a primary that is shorter still or empty.
TEST(APCDiagnosisCC, KeepsDiagnosesThatAreNeitherRepeatsNorUnspecifiedVariantsOfThePrimary) {
    const std::vector<std::pair<ItemList, ItemList>> cases = {
        {{"I219", "I219", "I21X", "I229"}, {"I219", "I21X", "I229"}},
        {{"I21X", "I219"}, {"I21X"}},
        {{"I21X", "I21X", "I21"}, {"I21X", "I21"}},
        {{"I21", "I219", "I210", "I21"}, {"I21", "I210", "I21"}},
        {{"I2", "I21", "I219"}, {"I2", "I21", "I219"}},
        {{"I219"}, {"I219"}},
        {{"", "I219", ""}, {"", "I219", ""}},
        {{"A001", "A0019", "A009"}, {"A001", "A0019"}},
    };
    for (const auto& [diagnoses, expected] : cases) {
        Episode episode = makeEpisode({}, {{"Diagnosis", diagnoses}});
        APCProcessor::buildDiagnosisCC(episode);
        EXPECT_EQ(listOf(episode, "DiagnosisCC"), expected) << ::testing::PrintToString(diagnoses);
    }
}

TEST(APCDiagnosisCC, AppendsToTheListAndCreatesItWithoutDiagnoses) {
    Episode existing = makeEpisode({}, {{"Diagnosis", {"B20"}}, {"DiagnosisCC", {"X"}}});
    APCProcessor::buildDiagnosisCC(existing);
    EXPECT_EQ(listOf(existing, "DiagnosisCC"), (ItemList{"X", "B20"}));

    Episode none;
    APCProcessor::buildDiagnosisCC(none);
    // ItemList{} means a list that is present without elements. The target list is created even
    // with nothing to copy, while the next check shows that the source list is not created by
    // reading it.
    EXPECT_EQ(listOf(none, "DiagnosisCC"), ItemList{});
    EXPECT_FALSE(listOf(none, "Diagnosis"));
}

struct ChoiceCase {
    const char* label;
    NamedValues items;
    bool withError;
    const char* hrg;
    // std::nullopt expects that no flag was written at all.
    Optional flag;
};

// Trauma, burns and procedure results, like exception results, are taken ahead of the diagnosis,
// and the letter in the flag tells which candidate won. One candidate starting with U, wherever it
// stands in that order, cancels the choice: TR01A beside UX99 ends as UZ01Z, not as either
// candidate. UZ01Z with flag U is written only if the record holds no non-empty HRG; otherwise the
// old HRG stays and the flag is left alone.
TEST(APCChooseHrg, TakesTheFirstCandidateUnlessAnErrorOrAnErrorCandidateVetoesIt) {
    const std::vector<ChoiceCase> cases = {
        {"procedure before diagnosis", {{"ProcHRG", "AB12C"}, {"DiagHRG", "CD34Z"}}, false, "AB12C", "P"},
        {"trauma before procedure", {{"TraumaHRG", "TR01A"}, {"ProcHRG", "AB12C"}}, false, "TR01A", "M"},
        {"burns before procedure", {{"BurnHRG", "JB01A"}, {"ProcHRG", "AB12C"}}, false, "JB01A", "B"},
        {"exception before diagnosis", {{"ExceptHRG", "EX01A"}, {"DiagHRG", "CD34Z"}}, false, "EX01A", "G"},
        {"diagnosis alone", {{"DiagHRG", "CD34Z"}}, false, "CD34Z", "D"},
        {"empty candidates are passed over", {{"TraumaHRG", ""}, {"BurnHRG", ""}, {"DiagHRG", "CD34Z"}}, false,
         "CD34Z", "D"},
        {"a later U candidate vetoes the choice", {{"ProcHRG", "AB12C"}, {"DiagHRG", "UZ01Z"}}, false, "UZ01Z", "U"},
        {"any U candidate vetoes", {{"TraumaHRG", "TR01A"}, {"ExceptHRG", "UX99"}}, false, "UZ01Z", "U"},
        {"no candidate", {}, false, "UZ01Z", "U"},
        {"an error prevents the choice", {{"ProcHRG", "AB12C"}}, true, "UZ01Z", "U"},
        {"an existing HRG stays when nothing is chosen", {{"HRG", "ZZ99Z"}, {"DiagHRG", "UZ01Z"}}, false, "ZZ99Z",
         std::nullopt},
        {"an existing HRG is replaced by a choice", {{"HRG", "ZZ99Z"}, {"ProcHRG", "AB12C"}}, false, "AB12C", "P"},
        {"an empty HRG counts as none", {{"HRG", ""}}, false, "UZ01Z", "U"},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.label);
        Episode record = makeEpisode(c.items);
        if (c.withError) record.addError(GroupingError("Id", "", messageBlank, sectionEpisode));
        APCProcessor::chooseHrg(record);
        EXPECT_EQ(itemOf(record, "HRG"), c.hrg);
        EXPECT_EQ(itemOf(record, "GroupingMethodFlag"), c.flag);
    }
}

// Gives the deriver tests an evaluator that is ready before the test body starts. The evaluator
// takes just its two qualifier lists at preparation, so a test may still add triggers afterwards,
// as long as it does so before preparing its deriver.
class APCStepTest : public ::testing::Test {
protected:
    // Declared before the evaluator so that it is destroyed after it: the evaluator keeps pointers
    // to lists held in these tables.
    ApcReferenceTables tables;
    RuleEvaluator evaluator;

    // A fatal failure here makes GoogleTest skip the test body, so no test runs on an unprepared
    // evaluator.
    void SetUp() override { ASSERT_TRUE(evaluator.prepare(tables.data)); }
};

struct TraumaCase {
    const char* label;
    ItemList diagnoses;
    ItemList procedures;
    Optional traumaHrg, dominantProcedure, gateField, gatePosition;
};

// A trauma HRG needs a matching primary diagnosis first; only then are procedures weighed by their
// MTPH value. For W193, W191, W192 the values are 3, 5, 5: the first 5 wins, so W191 at position 1
// replaces VA01A with VA11A. With W192 ahead of W191, W192 is dominant but has no trigger, so
// VA01A stays although DomTraumaProcedure is written.
TEST_F(APCStepTest, TraumaTakesThePrimaryDiagnosisThenTheHighestTraumaProcedure) {
    tables.addTrigger("Core4", "ICD", "S720", "VA01A");
    // The code is in the table but its rule never holds, which separates a failed rule from an
    // unknown code such as S729.
    tables.addTrigger("Core4", "ICD", "S721", "VA02A", "", tables.never());
    tables.addTrigger("Core4", "OPCS", "W191", "VA11A");
    tables.setListValue("MTPH", "W191", 5);
    tables.setListValue("MTPH", "W192", 5);
    tables.setListValue("MTPH", "W193", 3);
    tables.setListValue("MTPH", "W199", -1);
    TraumaHrgDeriver trauma;
    ASSERT_TRUE(trauma.prepare(evaluator, tables.data));

    const std::vector<TraumaCase> cases = {
        {"earliest of the highest procedures refines the HRG", {"S720"}, {"W193", "W191", "W192"}, "VA11A", "W191",
         "Procedure", "1"},
        {"a procedure without trigger keeps the diagnosis HRG", {"S720"}, {"W193", "W192", "W191"}, "VA01A", "W192",
         "Procedure", "1"},
        {"value -1 never counts", {"S720"}, {"W199", "X000"}, "VA01A", std::nullopt, "Diagnosis", "0"},
        {"diagnosis without trigger: no trauma", {"S729"}, {"W191"}, std::nullopt, std::nullopt, "Diagnosis", "0"},
        {"diagnosis whose rules fail: no trauma", {"S721"}, {"W191"}, std::nullopt, std::nullopt, "Diagnosis", "0"},
        {"no diagnosis: nothing written", {}, {"W191"}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const TraumaCase& c : cases) {
        SCOPED_TRACE(c.label);
        Episode episode = makeEpisode({}, {{"Diagnosis", c.diagnoses}, {"Procedure", c.procedures}});
        trauma.derive(episode);
        EXPECT_EQ(itemOf(episode, "TraumaHRG"), c.traumaHrg);
        EXPECT_EQ(itemOf(episode, "DomTraumaProcedure"), c.dominantProcedure);
        // The gate items show the last place where rules were tried. They stay at Diagnosis 0 when
        // no procedure qualifies, and remain absent when there is no diagnosis to look up.
        EXPECT_EQ(itemOf(episode, "GateTriggerField"), c.gateField);
        EXPECT_EQ(itemOf(episode, "GateTriggerPos"), c.gatePosition);
    }
}

// The SEX rules pick one of the Core7 entries under code "0", and the entry's second result is
// then looked up in Core3. SEX 1 finds JB01A with R1, which Core3 refines to JB02A. SEX 0 gives
// R9, which Core3 lacks, so JB09A stays. SEX 9 also carries R1, but its U result is not refined.
// SEX 3 matches no entry and leaves the episode without a burn HRG.
TEST_F(APCStepTest, BurnsRefineRegularResultsAndReportUnspecifiedBurns) {
    const Rule* male = tables.itemIsOneOf("SEX", {"1"});
    const Rule* female = tables.itemIsOneOf("SEX", {"2"});
    const Rule* unknown = tables.itemIsOneOf("SEX", {"9"});
    tables.addTrigger("Core7", "Default", "0", "JB01A", "R1", male);
    tables.addTrigger("Core7", "Default", "0", "UZ01Z", "UZ15", female);
    tables.addTrigger("Core7", "Default", "0", "UZ09Z", "R1", unknown);
    tables.addTrigger("Core7", "Default", "0", "JB09A", "R9", tables.itemIsOneOf("SEX", {"0"}));
    tables.addTrigger("Core3", "HRG6", "R1", "JB02A");
    BurnHrgDeriver burns;
    ASSERT_TRUE(burns.prepare(evaluator, tables.data));

    struct Case {
        const char* sex;
        Optional burnHrg;
        bool burnsError;
    };
    for (const Case& c : std::vector<Case>{{"1", "JB02A", false}, {"2", "UZ01Z", true}, {"9", "UZ09Z", false},
                                           {"0", "JB09A", false}, {"3", std::nullopt, false}}) {
        SCOPED_TRACE(c.sex);
        Episode episode = makeEpisode({{"SEX", c.sex}});
        burns.derive(episode);
        EXPECT_EQ(itemOf(episode, "BurnHRG"), c.burnHrg);
        // Has to be fatal: the checks below read errors.front(), which is undefined on an empty
        // list.
        ASSERT_EQ(episode.errors.size(), c.burnsError ? 1u : 0u);
        if (c.burnsError) {
            const GroupingError& error = episode.errors.front();
            EXPECT_EQ(error.field, "Diagnosis");
            EXPECT_EQ(error.value, "");
            EXPECT_EQ(error.index, "");
            EXPECT_EQ(error.messageCode, messageBurnsPrimaryDiagnosis);
            EXPECT_EQ(error.section, sectionEpisode);
        }
    }
}

// The result of derive tells whether the step could run, not whether it found something: it is
// true for a regular result, for a U result and for no match, and false only for the deriver that
// was never prepared.
TEST_F(APCStepTest, GlobalExceptionProposesItsResultAndReportsErrorResults) {
    tables.addTrigger("Core5", "Default", "0", "WA01A", "", tables.itemIsOneOf("SEX", {"1"}));
    tables.addTrigger("Core5", "Default", "0", "UZ04Z", "", tables.itemIsOneOf("SEX", {"2"}));
    ExceptionHrgDeriver exception;
    ASSERT_TRUE(exception.prepare(evaluator, tables.data));

    Episode regular = makeEpisode({{"SEX", "1"}});
    EXPECT_TRUE(exception.derive(regular));
    EXPECT_EQ(itemOf(regular, "ExceptHRG"), "WA01A");
    EXPECT_TRUE(regular.errors.empty());

    Episode failing = makeEpisode({{"SEX", "2"}});
    EXPECT_TRUE(exception.derive(failing));
    // A U result is still stored as a candidate besides being reported, and chooseHrg relies on
    // that candidate to veto the others.
    EXPECT_EQ(itemOf(failing, "ExceptHRG"), "UZ04Z");
    ASSERT_EQ(failing.errors.size(), 1u);
    EXPECT_EQ(failing.errors[0].field, "EPISODE");
    EXPECT_EQ(failing.errors[0].value, "Global exception grouped to chaper U");
    EXPECT_EQ(failing.errors[0].messageCode, messageFreeText);

    Episode none = makeEpisode({{"SEX", "3"}});
    EXPECT_TRUE(exception.derive(none));
    EXPECT_FALSE(itemOf(none, "ExceptHRG"));

    ExceptionHrgDeriver unprepared;
    EXPECT_FALSE(unprepared.derive(none));
}

// The same table serves two sources: episodes use the first entry of the Diagnosis list, spells
// use the PDiag item. A match gets the prefix PBC, so 02A becomes PBC02A; a failed rule, an
// unknown code or a missing diagnosis gives PBC02U1. Presence alone protects an existing PBC, so
// even an empty one is kept.
TEST_F(APCStepTest, ProgrammeBudgetingIsSetOnlyWhenAbsent) {
    tables.addTrigger("PBC1", "ICD", "C509", "02A");
    tables.addTrigger("PBC1", "ICD", "C619", "02B", "", tables.never());
    ProgrammeBudgetDeriver episodes(ProgrammeBudgetDeriver::Source::primaryDiagnosis);
    ProgrammeBudgetDeriver spells(ProgrammeBudgetDeriver::Source::spellPrimaryDiagnosis);
    ASSERT_TRUE(episodes.prepare(evaluator, tables.data));
    ASSERT_TRUE(spells.prepare(evaluator, tables.data));

    struct Case {
        const char* label;
        NamedValues items;
        NamedLists lists;
        const char* episodeCategory;
        // False only for the row without diagnoses, where the fallback category is written all the
        // same.
        bool episodeResult;
        const char* spellCategory;
    };
    const std::vector<Case> cases = {
        {"found", {{"PDiag", "C509"}}, {{"Diagnosis", {"C509", "C619"}}}, "PBC02A", true, "PBC02A"},
        {"rule fails", {{"PDiag", "C619"}}, {{"Diagnosis", {"C619"}}}, "PBC02U1", true, "PBC02U1"},
        {"not in the table", {{"PDiag", "Z000"}}, {{"Diagnosis", {"Z000"}}}, "PBC02U1", true, "PBC02U1"},
        {"no diagnosis", {}, {{"Diagnosis", {}}}, "PBC02U1", false, "PBC02U1"},
        {"an existing value stays", {{"PBC", "PBC99"}, {"PDiag", "C509"}}, {{"Diagnosis", {"C509"}}}, "PBC99", true,
         "PBC99"},
        {"an existing empty value stays", {{"PBC", ""}, {"PDiag", "C509"}}, {{"Diagnosis", {"C509"}}}, "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Episode episode = makeEpisode(c.items, c.lists);
        EXPECT_EQ(episodes.derive(episode), c.episodeResult);
        EXPECT_EQ(itemOf(episode, "PBC"), c.episodeCategory);
        Episode spell = makeEpisode(c.items, c.lists);
        // With the list gone, a correct category can only have come from PDiag.
        spell.eraseListItem("Diagnosis");
        spells.derive(spell);
        EXPECT_EQ(itemOf(spell, "PBC"), c.spellCategory);
        // Holds for the row without PDiag as well: the spell variant creates the item when it
        // reads it.
        EXPECT_TRUE(itemOf(spell, "PDiag").has_value());
    }
}

// Each round starts from a complete set of tables and removes one, so a refusal can be traced to
// that table alone. The processor must then offer no output fields, refuse to group and leave the
// episode as it came.
TEST(APCPrepare, FailsWhenARequiredTableIsMissingAndThenRefusesToGroup) {
    const std::vector<std::pair<const char*, const char*>> requiredTriggers = {
        {"Core1", "ICD"},   {"Core1", "OPCS"},     {"Core4", "ICD"}, {"Core4", "OPCS"}, {"Core3", "HRG6"},
        {"PBC1", "ICD"},    {"ABP1", "HRG7"},      {"USPC1", "TRETSPEF"}, {"USPC3", "SPC"}, {"URad", "OPCS"},
        {"Urehab", "OPCS"}, {"Core7", "Default"}, {"Core5", "Default"}};
    for (const auto& [table, classification] : requiredTriggers) {
        SCOPED_TRACE(std::string(table) + "/" + classification);
        ApcReferenceTables tables;
        tables.data.triggers[table].erase(classification);
        APCProcessor processor;
        EXPECT_FALSE(processor.prepare(tables.data));
        EXPECT_TRUE(processor.outputEpisodeFields().empty());
        Spell spell;
        spell.episodes.push_back(makeEpisode({{"Id", "1"}}, {{"Diagnosis", {"A000"}}}));
        EXPECT_FALSE(processor.group(spell));
        // Nothing may be applied after a failed preparation.
        EXPECT_EQ(singleItems(spell.episodes[0]).size(), 1u);
        EXPECT_EQ(listItems(spell.episodes[0]).size(), 1u);
        EXPECT_TRUE(spell.episodes[0].errors.empty());
    }
    for (const char* list : {"Approach", "Site", "ProcHier", "DiagHier", "PNCO", "MTPH"}) {
        SCOPED_TRACE(list);
        ApcReferenceTables tables;
        tables.data.lists.erase(list);
        APCProcessor processor;
        EXPECT_FALSE(processor.prepare(tables.data));
    }
    // The table exists here but is empty. Preparation has to look inside it, because the default
    // lookup always asks for code "0".
    ApcReferenceTables withoutDefaultTrigger;
    withoutDefaultTrigger.data.triggers["Core7"]["Default"] = TriggerTable();  // the table without code "0"
    APCProcessor processor;
    EXPECT_FALSE(processor.prepare(withoutDefaultTrigger.data));
}

// Goes from good tables to broken ones and back on one processor. The failed preparation must
// discard what the first one set up, and the third must bring back the same fields without
// leftovers or duplicates.
TEST(APCPrepare, PreparingAgainStartsFromScratch) {
    ApcReferenceTables tables;
    APCProcessor processor;
    ASSERT_TRUE(processor.prepare(tables.data));
    // Copied by value, so that the comparison at the end does not depend on what the processor
    // holds after the failed preparation.
    const FieldList episodeFields = processor.outputEpisodeFields();
    EXPECT_EQ(episodeFields,
              (FieldList{"HRG", "GroupingMethodFlag", "DGVP", "PBC", "EpiDur", "SpellReportFlag", "UnbundledHRG", "SSC"}));
    EXPECT_EQ(processor.outputSpellFields(),
              (FieldList{"HRG", "GroupingMethodFlag", "DGVP", "PDiag", "SDiag", "EpiCount", "EpiDur",
                         "CRITICALCAREDAYS", "PBC", "UnbundledHRG", "SpellSSC", "BP"}));
    EXPECT_EQ(processor.inputEpisodeFields(),
              (FieldList{"PROCODET", "Age", "SEX", "CLASSPAT", "ADMISORC", "ADMIMETH", "DISDEST", "DISMETH", "EpiDur",
                         "MAINSPEF", "NEOCARE", "TRETSPEF", "Diagnosis", "Procedure", "CRITICALCAREDAYS",
                         "REHABILITATIONDAYS", "SPCDAYS"}));
    EXPECT_TRUE(processor.inputSpellFields().empty());

    ApcReferenceTables broken;
    broken.data.lists.erase("PNCO");
    EXPECT_FALSE(processor.prepare(broken.data));
    EXPECT_TRUE(processor.outputEpisodeFields().empty());
    Spell refused;
    EXPECT_FALSE(processor.group(refused));

    ASSERT_TRUE(processor.prepare(tables.data));
    EXPECT_EQ(processor.outputEpisodeFields(), episodeFields);
    Spell spell;
    // A spell without episodes groups successfully once the processor is prepared, so the refusal
    // of an equally empty spell above is due to the preparation alone.
    EXPECT_TRUE(processor.group(spell));
}

// Grouping one-episode spells through the whole pipeline.
class APCPipelineTest : public ::testing::Test {
protected:
    ApcReferenceTables tables;
    APCProcessor processor;

    // Prepares as late as this so that triggers and lists added by the test body are taken in. The
    // returned reference points into the spell member and stays valid only while no episode is
    // added, so call it once per test. The checks are EXPECT because GoogleTest's ASSERT macros
    // cannot be used in a function that returns a value.
    Episode& groupOne(Episode episode, const char* spellId = "S1") {
        EXPECT_TRUE(processor.prepare(tables.data));
        spell.setItem("Id") = spellId;
        spell.episodes.push_back(std::move(episode));
        EXPECT_TRUE(processor.group(spell));
        return spell.episodes.front();
    }

    Spell spell;
};

// Follows one clean episode through the pipeline. Codes arrive in lower case and are raised before
// the lookups, so k351 finds the K351 trigger. Both candidates are found, FF20B by procedure and
// FF10A by diagnosis, and the procedure wins with flag P. PBC falls back to PBC02U1 because no
// PBC1 trigger was added for K351.
TEST_F(APCPipelineTest, GroupsARegularEpisodeByItsProcedure) {
    tables.addTrigger("Core1", "ICD", "K351", "FF10A");
    tables.addTrigger("Core1", "OPCS", "H012", "FF20B");
    tables.setListValue("ProcHier", "H012", 4);
    Episode& episode = groupOne(makeEpisode({{"Id", "E1"}, {"PROCODET", "x"}, {"EpiDur", "3"}},
                                            {{"Diagnosis", {"k351", "r10"}}, {"Procedure", {"h012"}}}));
    EXPECT_TRUE(episode.success);
    EXPECT_TRUE(episode.errors.empty());
    EXPECT_EQ(listOf(episode, "Diagnosis"), (ItemList{"K351", "R10"}));
    EXPECT_EQ(listOf(episode, "Procedure"), (ItemList{"H012"}));
    // The saved copy holds the upper-case code, so it is taken after the codes were raised.
    EXPECT_EQ(listOf(episode, "ProcedureOld"), (ItemList{"H012"}));
    EXPECT_EQ(itemOf(episode, "ProcHRG"), "FF20B");
    EXPECT_EQ(itemOf(episode, "DiagHRG"), "FF10A");
    EXPECT_EQ(itemOf(episode, "HRG"), "FF20B");
    EXPECT_EQ(itemOf(episode, "GroupingMethodFlag"), "P");
    EXPECT_EQ(itemOf(episode, "PBC"), "PBC02U1");
    EXPECT_EQ(itemOf(episode, "SpellReportFlag"), "1");
    // The diagnosis step evaluates rules last.
    EXPECT_EQ(itemOf(episode, "GateTriggerField"), "Diagnosis");
    EXPECT_EQ(itemOf(episode, "GateTriggerPos"), "0");
    EXPECT_EQ(listOf(episode, "DiagnosisCC"), (ItemList{"K351", "R10"}));
    // Without an unbundled result the list is not created at all, rather than left empty.
    EXPECT_FALSE(listOf(episode, "UnbundledHRG"));
}

// Values supplied by the caller win over derived ones. The empty SDiag is the telling case: it
// counts as present and stays empty although the episode has a second diagnosis.
TEST_F(APCPipelineTest, KeepsItemsThatAreSetOnlyIfAbsent) {
    Episode& episode = groupOne(makeEpisode({{"Id", "E1"}, {"PROCODET", "x"}, {"PBC", "PBC07"}, {"EpiCount", "4"},
                                             {"PDiag", "Z999"}, {"SDiag", ""}},
                                            {{"Diagnosis", {"A000", "B000"}}, {"Procedure", {"X1"}},
                                             {"ProcedureOld", {"OLD"}}}));
    EXPECT_EQ(listOf(episode, "ProcedureOld"), (ItemList{"OLD"}));
    EXPECT_EQ(itemOf(episode, "PBC"), "PBC07");
    EXPECT_EQ(itemOf(episode, "EpiCount"), "4");
    EXPECT_EQ(itemOf(episode, "PDiag"), "Z999");
    EXPECT_EQ(itemOf(episode, "SDiag"), "");
}

TEST_F(APCPipelineTest, AnEpisodeWithoutDiagnosesOrProceduresEndsUngrouped) {
    // This trigger would match if the missing primary diagnosis were looked up as empty text. The
    // absent TraumaHRG below shows that the trauma step stops before any lookup.
    tables.addTrigger("Core4", "ICD", "", "VA01A");
    Episode& episode = groupOne(makeEpisode({{"Id", "E1"}, {"PROCODET", "x"}}));
    ASSERT_EQ(episode.errors.size(), 1u);
    EXPECT_EQ(episode.errors[0].field, "Diagnosis");
    EXPECT_EQ(episode.errors[0].index, "0");
    EXPECT_EQ(episode.errors[0].messageCode, messageBlank);
    EXPECT_EQ(listOf(episode, "Diagnosis"), ItemList{});
    EXPECT_EQ(listOf(episode, "Procedure"), ItemList{});
    EXPECT_EQ(listOf(episode, "ProcedureOld"), ItemList{});
    EXPECT_FALSE(itemOf(episode, "TraumaHRG"));
    EXPECT_EQ(itemOf(episode, "PBC"), "PBC02U1");
    EXPECT_EQ(itemOf(episode, "HRG"), "UZ01Z");
    EXPECT_EQ(itemOf(episode, "GroupingMethodFlag"), "U");
    EXPECT_FALSE(episode.success);
}

// Errors appear in a fixed order: the identifier, then the primary diagnosis, then the item rules,
// where SEX comes before PROCODET. The blank first diagnosis is reported at index 0 even though
// A000 follows it. With errors on the episode no candidate may be chosen, so it ends as UZ01Z.
TEST_F(APCPipelineTest, InputChecksReportBlankIdentifierAndRequiredItems) {
    tables.addValidValues("SEX", {"1", "2"});
    tables.addTrigger("Core1", "ICD", "A000", "AA01A");
    Episode& episode = groupOne(makeEpisode({{"Id", ""}, {"SEX", "3"}}, {{"Diagnosis", {"", "A000"}}}));
    // Fatal, because the lines below index four errors.
    ASSERT_EQ(episode.errors.size(), 4u);
    EXPECT_EQ(episode.errors[0].field, "Id");
    EXPECT_EQ(episode.errors[0].messageCode, messageBlank);
    EXPECT_EQ(episode.errors[1].field, "Diagnosis");
    EXPECT_EQ(episode.errors[1].index, "0");
    EXPECT_EQ(episode.errors[2].field, "SEX");
    EXPECT_EQ(episode.errors[2].messageCode, messageInvalid);
    EXPECT_EQ(episode.errors[3].field, "PROCODET");
    EXPECT_EQ(episode.errors[3].messageCode, messageBlank);
    EXPECT_EQ(itemOf(episode, "HRG"), "UZ01Z");
}

// AA01A would be the HRG for A000, but the exception result UZ04Z blocks it twice, as a U
// candidate and through the error it raises. The final HRG is the general UZ01Z; UZ04Z remains
// visible only in ExceptHRG.
TEST_F(APCPipelineTest, AnErrorCandidateOrErrorResultEndsTheEpisodeUngrouped) {
    tables.addTrigger("Core1", "ICD", "A000", "AA01A");
    tables.addTrigger("Core5", "Default", "0", "UZ04Z");
    Episode& episode =
        groupOne(makeEpisode({{"Id", "E1"}, {"PROCODET", "x"}}, {{"Diagnosis", {"A000"}}}));
    EXPECT_EQ(itemOf(episode, "ExceptHRG"), "UZ04Z");
    ASSERT_EQ(episode.errors.size(), 1u);
    EXPECT_EQ(episode.errors[0].field, "EPISODE");
    EXPECT_EQ(itemOf(episode, "HRG"), "UZ01Z");
    EXPECT_EQ(itemOf(episode, "GroupingMethodFlag"), "U");
    EXPECT_FALSE(episode.success);
}

// An unbundled U result also overrides a good diagnosis result: DiagHRG keeps AA01A while HRG
// becomes UZ01Z. No error is added on this path, so an empty error list does not mean that the
// episode was grouped; success has to be read as well.
TEST_F(APCPipelineTest, AnUnbundledErrorResultEndsTheEpisodeUngroupedWithoutAnError) {
    tables.addTrigger("Core1", "ICD", "A000", "AA01A");
    tables.addTrigger("URad", "OPCS", "U211", "UZ01Z", "UZ99");
    Episode& episode = groupOne(
        makeEpisode({{"Id", "E1"}, {"PROCODET", "x"}}, {{"Diagnosis", {"A000"}}, {"Procedure", {"U211"}}}));
    EXPECT_TRUE(episode.errors.empty());
    EXPECT_EQ(listOf(episode, "UnbundledHRG"), ItemList{"UZ01Z"});
    EXPECT_EQ(itemOf(episode, "DiagHRG"), "AA01A");
    EXPECT_EQ(itemOf(episode, "HRG"), "UZ01Z");
    EXPECT_FALSE(episode.success);
}

}  // namespace
}  // namespace velmar::test
