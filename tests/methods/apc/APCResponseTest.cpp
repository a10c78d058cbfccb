// Whole admitted patient care responses through the exported C functions,
// over a small enciphered classification. Every expected text is worked out
// by hand from the grouping rules, never taken from the program's output.
#include "support/PluginLibrary.h"
#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar::test {
namespace {

// The classification: K358 and I219 group by diagnosis (FF10A, EB10A), H012
// and W401 by procedure (FF20B, HN12C; hierarchy 3 and 5), U051 is an
// unbundled imaging procedure (RD01A), R69X is the one PNCO diagnosis. S000 is
// a trauma diagnosis (VA01A) that also groups by diagnosis (WA20Z, hierarchy
// 5); Q111 (hierarchy 4) is an invalid procedure (UZ01Z with UZ05). The
// burns, exception and palliative fallback triggers never hold.
ReferenceFixture admittedCareClassification() {
    ReferenceFixture fixture;
    // Only "SEX" and "ADMIMETH" get a list of accepted values. Both admission methods used below
    // (11 and 21) are on it, while the sex "7" of spell S3 is not, which is what makes its second
    // episode invalid.
    fixture.validationLists = "SEX,1\nSEX,2\nADMIMETH,11\nADMIMETH,21\n";
    // The number after a code is its rank, and the higher one wins: W401 (5) beats H012 (3), and
    // S000 (5) beats K358 (2). Changing a rank can move the reporting episode of a spell, and with
    // it the expected HRG, PBC and report flags.
    fixture.lists =
        "Approach,Y261,\nSite,Z942,\nProcHier,H012,3\nProcHier,W401,5\nDiagHier,K358,2\nDiagHier,I219,4\n"
        "PNCO,R69X,\nMTPH,W999,1\nDiagHier,S000,5\nProcHier,Q111,4\n";
    // "NEVER" looks up an item called NOSUCH, which no request here supplies, so the condition
    // cannot hold.
    fixture.ruleDefs = "ALWAYS,True,,1,1,0,\nNEVER,DataItemInList,NOSUCH,1,1,0,PNCO\n";
    // Each row gives table, classification, code, rule, result, an empty column, a second rule and
    // a second result. The second result is filled for Q111 alone, and spell S6 sees its UZ05 as
    // an error message. No request contains ZZZZ or W999, or has 315 as its "TRETSPEF"; those rows
    // are there so that the tables the method needs exist.
    const char* rows[] = {
        "Core1,ICD,K358,ALWAYS,FF10A,,ALWAYS,",   "Core1,ICD,I219,ALWAYS,EB10A,,ALWAYS,",
        "Core1,OPCS,H012,ALWAYS,FF20B,,ALWAYS,",  "Core1,OPCS,W401,ALWAYS,HN12C,,ALWAYS,",
        "Core4,ICD,S000,ALWAYS,VA01A,,ALWAYS,",   "Core4,OPCS,W999,ALWAYS,VA02A,,ALWAYS,",
        "Core7,Default,0,NEVER,JB01A,,ALWAYS,",   "Core3,HRG6,X,ALWAYS,JB02A,,ALWAYS,",
        "Core5,Default,0,NEVER,WA01A,,ALWAYS,",   "PBC1,ICD,K358,ALWAYS,11A,,ALWAYS,",
        "PBC1,ICD,I219,ALWAYS,10B,,ALWAYS,",      "ABP1,HRG7,X,ALWAYS,X,,ALWAYS,",
        "Uassess,OPCS,ZZZZ,ALWAYS,XA01Z,,ALWAYS,", "UChem1,OPCS,ZZZZ,ALWAYS,SB01Z,,ALWAYS,",
        "UChem2,OPCS,ZZZZ,ALWAYS,SB02Z,,ALWAYS,", "UDrugs,OPCS,ZZZZ,ALWAYS,XD01Z,,ALWAYS,",
        "URad,OPCS,U051,ALWAYS,RD01A,,ALWAYS,",   "URadiot1,OPCS,ZZZZ,ALWAYS,SC01Z,,ALWAYS,",
        "URadiot2,OPCS,ZZZZ,ALWAYS,SC02Z,,ALWAYS,", "Urehab,OPCS,ZZZZ,ALWAYS,VC01Z,,ALWAYS,",
        "URenal,OPCS,ZZZZ,ALWAYS,LE01A,,ALWAYS,", "USPC1,TRETSPEF,315,ALWAYS,SD01A,,ALWAYS,",
        "USPC3,SPC,SPC3,NEVER,SD02A,,ALWAYS,",     "Core1,ICD,S000,ALWAYS,WA20Z,,ALWAYS,",
        "Core1,OPCS,Q111,ALWAYS,UZ01Z,,ALWAYS,UZ05",
    };
    // Rows are appended, whereas the three texts above are assigned, so anything the fixture
    // already holds in its triggers stays in front of them.
    for (const char* row : rows) fixture.triggers += std::string(row) + "\n";
    return fixture;
}

// Compares whole response texts, so the order of the items matters as much as their values:
// requested extra spell items are expected in the order the request names them, just before
// "Episodes". The reference files are written once and shared by the tests, which must leave them
// unchanged, while the plugin is prepared again before each test.
class APCResponseTest : public ::testing::Test {
protected:
    // GoogleTest runs this once, before the first SetUp, so the files are on disk by the time
    // prepare() reads the directory.
    static void SetUpTestSuite() {
        directory = new TemporaryDirectory();
        admittedCareClassification().writeTo(directory->path());
    }
    static void TearDownTestSuite() {
        delete directory;
        directory = nullptr;
    }
    // The other methods find none of their tables here, so the overall
    // result is false; the admitted patient care method is prepared.
    void SetUp() override { PluginLibrary::instance().prepare(directory->withSeparator()); }

    static std::string process(const std::string& request) { return PluginLibrary::instance().process(request); }

    // A pointer, so that the directory is created in the suite set-up and released in the
    // tear-down instead of living from static initialisation to program exit.
    static TemporaryDirectory* directory;
};

TemporaryDirectory* APCResponseTest::directory = nullptr;

// The procedure decides the HRG: H012 gives FF20B although K358 alone would give FF10A. U051
// becomes the unbundled RD01A, so it is blanked in "Procedure" but stays in "ProcedureOld". The
// lower-case "k358" must come back as "K358".
TEST_F(APCResponseTest, OneEpisodeSpellReportsThroughItsEpisode) {
    const std::string request =
        R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[{"Id":"E1","PROCODET":"RXX","Age":"45","SEX":"1",)"
        R"("CLASSPAT":"1","ADMISORC":"19","ADMIMETH":"11","DISDEST":"19","DISMETH":"1","EpiDur":"4",)"
        R"("MAINSPEF":"100","TRETSPEF":"100","Diagnosis":["k358","R10"],"Procedure":["H012","U051"],)"
        R"("CRITICALCAREDAYS":"1"}]},"ExtraSpellItems":["AgeType","AdmiType","AdmiTypeNE","SpellReportingEpiDur",)"
        R"("SpellEpiDurValue","PSSAge"],"ExtraEpisodeItems":["ReportingEpiDur","Diagnosis","Procedure",)"
        R"("ProcedureOld","EpiDurArray","DiagnosisCC"]})";
    // The duration reported is 4 days less 1 critical care day, so 3, while "SpellEpiDurValue"
    // keeps the 4 that was sent.
    const std::string expected =
        R"({"Success":false,"Id":"S1","HRG":"FF20B","GroupingMethodFlag":"P","DGVP":"H012","PDiag":"K358",)"
        R"("SDiag":"R10","EpiCount":"1","EpiDur":"3","CRITICALCAREDAYS":"1","PBC":"PBC11A",)"
        R"("UnbundledHRG":["RD01A"],"SpellSSC":[],"AgeType":"Adult","AdmiType":"ELE","AdmiTypeNE":"",)"
        R"("SpellReportingEpiDur":"3","SpellEpiDurValue":"4","PSSAge":"45",)"
        R"("Episodes":[{"Id":"E1","Success":true,"HRG":"FF20B","GroupingMethodFlag":"P","DGVP":"H012",)"
        R"("PBC":"PBC11A","EpiDur":"3","SpellReportFlag":"1","UnbundledHRG":["RD01A"],"SSC":[],)"
        R"("ReportingEpiDur":"3","Diagnosis":["K358","R10"],"Procedure":["H012",""],)"
        R"("ProcedureOld":["H012","U051"],"EpiDurArray":["3","1","","0"],"DiagnosisCC":["K358","R10"]}]})";
    EXPECT_EQ(process(request), expected);
}

// E2 reports the spell because W401 ranks 5 against 3 for H012 in E3, and E1 has no procedure. Net
// durations are 2, 5 - 2 = 3 and 1, which add up to 6; the durations as sent add up to 8. E3 gets
// PBC02U1 because its first diagnosis, R69X, has no PBC1 row.
TEST_F(APCResponseTest, ThreeEpisodeSpellIsReportedFromItsDominantSecondEpisode) {
    const std::string request =
        R"({"Group":"APC","Spell":{"Id":"S2","Episodes":[)"
        R"({"Id":"E1","PROCODET":"RXX","Age":"60","SEX":"1","CLASSPAT":"1","ADMISORC":"19","ADMIMETH":"21",)"
        R"("DISDEST":"51","DISMETH":"1","EpiDur":"2","MAINSPEF":"300","TRETSPEF":"300","NEOCARE":"8",)"
        R"("Diagnosis":["K358"]},)"
        R"({"Id":"E2","PROCODET":"RXX","Age":"60","SEX":"1","CLASSPAT":"1","ADMISORC":"19","ADMIMETH":"21",)"
        R"("DISDEST":"51","DISMETH":"1","EpiDur":"5","CRITICALCAREDAYS":"2","MAINSPEF":"320","TRETSPEF":"320",)"
        R"("NEOCARE":"8","Diagnosis":["I219","K358"],"Procedure":["W401"]},)"
        R"({"Id":"E3","PROCODET":"RXX","Age":"60","SEX":"1","CLASSPAT":"1","ADMISORC":"19","ADMIMETH":"21",)"
        R"("DISDEST":"19","DISMETH":"2","EpiDur":"1","MAINSPEF":"300","TRETSPEF":"300","NEOCARE":"8",)"
        R"("Diagnosis":["R69X","I219"],"Procedure":["H012"]}]},)"
        R"("ExtraSpellItems":["AgeType","AdmiType","AdmiTypeNE","SpellEpiDurValue","SpellReportingEpiDur",)"
        R"("PSSAge","Age","MAINSPEF","DISMETH","DISDEST","ADMIMETH","Diagnosis","DiagnosisCC","Procedure",)"
        R"("ProcedureOld"]})";
    // "MAINSPEF" comes from the dominant E2, but "DISMETH" and "DISDEST" from the last episode.
    // "Diagnosis" starts with E2's codes, then E1's, then E3's, whose R69X and repeated first
    // diagnosis I219 are blanked. "Procedure" keeps the episodes' own order with "|" between them,
    // so it opens with "|" because E1 has none.
    const std::string expected =
        R"({"Success":true,"Id":"S2","HRG":"HN12C","GroupingMethodFlag":"P","DGVP":"W401","PDiag":"I219",)"
        R"("SDiag":"K358","EpiCount":"3","EpiDur":"6","CRITICALCAREDAYS":"2","PBC":"PBC10B","SpellSSC":[],)"
        R"("AgeType":"Adult","AdmiType":"NON","AdmiTypeNE":"EMR","SpellEpiDurValue":"8",)"
        R"("SpellReportingEpiDur":"6","PSSAge":"60","Age":"60","MAINSPEF":"320","DISMETH":"2","DISDEST":"19",)"
        R"("ADMIMETH":"21","Diagnosis":["I219","K358","K358","",""],"DiagnosisCC":["I219","K358","K358","",""],)"
        R"("Procedure":["|","W401","|","H012"],"ProcedureOld":["W401","H012"],"Episodes":[)"
        R"({"Id":"E1","Success":true,"HRG":"FF10A","GroupingMethodFlag":"D","PBC":"PBC11A","EpiDur":"2",)"
        R"("SpellReportFlag":"0"},)"
        R"({"Id":"E2","Success":true,"HRG":"HN12C","GroupingMethodFlag":"P","DGVP":"W401","PBC":"PBC10B",)"
        R"("EpiDur":"3","SpellReportFlag":"1"},)"
        R"({"Id":"E3","Success":true,"HRG":"FF20B","GroupingMethodFlag":"P","DGVP":"H012","PBC":"PBC02U1",)"
        R"("EpiDur":"1","SpellReportFlag":"0"}]})";
    EXPECT_EQ(process(request), expected);
}

// The sex "7" counts twice: E2 reports it as invalid, and the spell reports that it differs from
// E1's "2". E1 is still grouped and flagged as the reporting episode, and the UZ01Z spell still
// carries its procedure, diagnosis and PBC, with a duration of 3 + 1 = 4.
TEST_F(APCResponseTest, InvalidEpisodeMakesTheSpellUngrouped) {
    const std::string request =
        R"({"Group":"APC","Spell":{"Id":"S3","Episodes":[)"
        R"({"Id":"E1","PROCODET":"RXX","Age":"30","SEX":"2","CLASSPAT":"1","ADMISORC":"19","ADMIMETH":"11",)"
        R"("DISDEST":"19","DISMETH":"1","EpiDur":"3","MAINSPEF":"100","TRETSPEF":"100",)"
        R"("Diagnosis":["K358"],"Procedure":["H012"]},)"
        R"({"Id":"E2","PROCODET":"RXX","Age":"30","SEX":"7","CLASSPAT":"1","ADMISORC":"19","ADMIMETH":"11",)"
        R"("DISDEST":"54","DISMETH":"4","EpiDur":"1","MAINSPEF":"100","TRETSPEF":"100","Diagnosis":["K358"]}]},)"
        R"("ExtraSpellItems":["SEX","DISDEST","Diagnosis"]})";
    const std::string expected =
        R"({"Success":false,"Errors":[{"Field":"SEX","Message":"is inconsistent in spell","Value":"","Index":"",)"
        R"("Section":"episode"}],"Id":"S3","HRG":"UZ01Z","GroupingMethodFlag":"U","DGVP":"H012","PDiag":"K358",)"
        R"("EpiCount":"2","EpiDur":"4","CRITICALCAREDAYS":"0","PBC":"PBC11A","SEX":"2","DISDEST":"54",)"
        R"("Diagnosis":["K358",""],"Episodes":[)"
        R"({"Id":"E1","Success":true,"HRG":"FF20B","GroupingMethodFlag":"P","DGVP":"H012","PBC":"PBC11A",)"
        R"("EpiDur":"3","SpellReportFlag":"1"},)"
        R"({"Id":"E2","Success":false,"Errors":[{"Field":"SEX","Message":"is invalid","Value":"7","Index":""}],)"
        R"("HRG":"UZ01Z","GroupingMethodFlag":"U","PBC":"PBC11A","EpiDur":"1","SpellReportFlag":"0"}]})";
    EXPECT_EQ(process(request), expected);
}

// Two episodes of the same patient data, each grouped by diagnosis or trauma.
std::string twoEpisodeSpell(const std::string& id, const std::string& firstEpisodeTail,
                            const std::string& secondEpisodeTail, const std::string& extraSpellItems) {
    // Ends in a comma, so each tail must be at least one JSON member, without a comma at either
    // end. Sharing this text also keeps the two episodes free of inconsistency errors.
    const std::string patient =
        R"("PROCODET":"RXX","Age":"50","SEX":"1","CLASSPAT":"1","ADMISORC":"19","ADMIMETH":"11","DISDEST":"19",)"
        R"("DISMETH":"1","MAINSPEF":"100","TRETSPEF":"100",)";
    return R"({"Group":"APC","Spell":{"Id":")" + id + R"(","Episodes":[{"Id":"E1",)" + patient + firstEpisodeTail +
           R"(},{"Id":"E2",)" + patient + secondEpisodeTail + R"(}]},"ExtraSpellItems":[)" + extraSpellItems + "]}";
}

// Only a trauma HRG of the first episode makes the spell look for its own:
// here the second episode has one (and is dominant by its diagnosis, so the
// spell's first diagnosis is the trauma code), and the spell still groups
// by diagnosis, with no trauma HRG of its own.
TEST_F(APCResponseTest, OnlyTheFirstEpisodesTraumaHrgLeadsTheSpellToTrauma) {
    const std::string request = twoEpisodeSpell("S5", R"("EpiDur":"2","Diagnosis":["K358"])",
                                                R"("EpiDur":"3","Diagnosis":["S000"])", R"("TraumaHRG","Diagnosis")");
    // S000 has no PBC1 row, hence PBC02U1 for E2 and the spell. "TraumaHRG" is requested but
    // missing from the expected text, since the spell has none.
    const std::string expected =
        R"({"Success":true,"Id":"S5","HRG":"WA20Z","GroupingMethodFlag":"D","PDiag":"S000","EpiCount":"2",)"
        R"("EpiDur":"5","CRITICALCAREDAYS":"0","PBC":"PBC02U1","SpellSSC":[],"Diagnosis":["S000","K358"],)"
        R"("Episodes":[)"
        R"({"Id":"E1","Success":true,"HRG":"FF10A","GroupingMethodFlag":"D","PBC":"PBC11A","EpiDur":"2",)"
        R"("SpellReportFlag":"0"},)"
        R"({"Id":"E2","Success":true,"HRG":"VA01A","GroupingMethodFlag":"M","PBC":"PBC02U1","EpiDur":"3",)"
        R"("SpellReportFlag":"1"}]})";
    EXPECT_EQ(process(request), expected);
}

// An episode's invalid procedure is reported on the episode; the spell,
// whose own procedure HRG meets the same code again, keeps no such error.
TEST_F(APCResponseTest, ProcedureErrorsOfTheEpisodesAreNotRepeatedOnTheSpell) {
    const std::string request = twoEpisodeSpell("S6", R"("EpiDur":"2","Diagnosis":["K358"])",
                                                R"("EpiDur":"3","Diagnosis":["K358"],"Procedure":["Q111"])",
                                                R"("Procedure")");
    // Both episodes have K358, so the procedure makes E2 the reporting one. The spell is
    // unsuccessful and UZ01Z, yet has no "Errors" item; the UZ05 message appears under E2, with
    // index 0 for its first procedure.
    const std::string expected =
        R"({"Success":false,"Id":"S6","HRG":"UZ01Z","GroupingMethodFlag":"U","DGVP":"Q111","PDiag":"K358",)"
        R"("EpiCount":"2","EpiDur":"5","CRITICALCAREDAYS":"0","PBC":"PBC11A","Procedure":["|","Q111"],)"
        R"("Episodes":[)"
        R"({"Id":"E1","Success":true,"HRG":"FF10A","GroupingMethodFlag":"D","PBC":"PBC11A","EpiDur":"2",)"
        R"("SpellReportFlag":"0"},)"
        R"({"Id":"E2","Success":false,"Errors":[{"Field":"Procedure",)"
        R"("Message":"UZ05 - Invalid procedure for Casemix grouping purposes","Value":"Q111","Index":"0"}],)"
        R"("HRG":"UZ01Z","GroupingMethodFlag":"U","DGVP":"Q111","PBC":"PBC11A","EpiDur":"3",)"
        R"("SpellReportFlag":"1"}]})";
    EXPECT_EQ(process(request), expected);
}

// Uses 88 episodes, one more than the 87 allowed. The spell gets a single error with an empty
// field name, but still reports its count, first diagnosis and PBC.
TEST_F(APCResponseTest, SpellOfEightyEightEpisodesIsUngroupedWhileItsEpisodesAreGrouped) {
    std::string request = R"({"Group":"APC","Spell":{"Id":"S4","Episodes":[)";
    std::string expectedEpisodes;
    // Request and expected episodes grow in the same pass, so their ids and order cannot drift
    // apart.
    for (int number = 1; number <= 88; ++number) {
        const std::string id = "E" + std::to_string(number);
        if (number > 1) {
            request += ",";
            expectedEpisodes += ",";
        }
        request += R"({"Id":")" + id +
                   R"(","PROCODET":"RXX","Age":"50","SEX":"1","CLASSPAT":"2","ADMISORC":"19","ADMIMETH":"11",)"
                   R"("DISDEST":"19","DISMETH":"1","EpiDur":"0","MAINSPEF":"100","TRETSPEF":"100",)"
                   R"("Diagnosis":["K358"]})";
        // The first episode is dominant by its diagnosis; the others only tie.
        expectedEpisodes += R"({"Id":")" + id +
                            R"(","Success":true,"HRG":"FF10A","GroupingMethodFlag":"D","PBC":"PBC11A",)"
                            R"("EpiDur":"0","SpellReportFlag":")" +
                            (number == 1 ? "1" : "0") + R"("})";
    }
    request += R"(]},"ExtraSpellItems":["SpellReportingEpiDur"]})";
    const std::string expected =
        R"({"Success":false,"Errors":[{"Field":"","Message":"Spell exceeds 87 episodes","Value":"","Index":"",)"
        R"("Section":"episode"}],"Id":"S4","HRG":"UZ01Z","GroupingMethodFlag":"U","PDiag":"K358",)"
        R"("EpiCount":"88","EpiDur":"0","CRITICALCAREDAYS":"0","PBC":"PBC11A","SpellReportingEpiDur":"0",)"
        R"("Episodes":[)" +
        expectedEpisodes + "]}";
    EXPECT_EQ(process(request), expected);
}

}  // namespace
}  // namespace velmar::test
