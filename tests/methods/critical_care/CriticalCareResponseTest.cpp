// Whole responses of the three critical-care methods through the exported C
// functions, over one small enciphered classification. The expected texts are
// worked out by hand from the grouping rules, item by item.
#include "support/PluginLibrary.h"
#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

const PluginLibrary& plugin() { return PluginLibrary::instance(); }

ReferenceFixture criticalCareClassification() {
    ReferenceFixture fixture;
    fixture.validationLists =
        "ACC_CCUF,01\nACC_CCUF,02\n"
        "ACCDays,0\nACCDays,1\nACCDays,2\nACCDays,3\nACCDays,4\nACCDays,5\n"
        "PCC_CCUF,04\n"
        "CCAC,01\nCCAC,09\nCCAC,10\nCCAC,20\nCCAC,52\nCCAC,57\nCCAC,99\n"
        "DISMETH,1\nDISMETH,4\nDISMETH,9\n"
        "ICD,A01\nOPCS,X01\n"
        "Age_days,0\nAge_days,1\nAge_days,10\n"
        "NCC_CCUF,13\nNCC_CCUF,14\n"
        "PerWtBand,0001_2000\nPerWtBand,2001_9999\n"
        "GestLen,0\nGestLen,40\n";
    fixture.lists =
        "Approach,ZA1,\nSite,ZS1,\n"
        "DayValues,1,1\nDayValues,2,2\nDayValues,3,3\n"
        "PCCHier,52,9\nPCCHier,57,9\nPCCHier,01,2\nPCCHier,99,0\n"
        "NCCHier,01,9\nNCCHier,09,8\nNCCHier,20,7\nNCCHier,10,0\n";
    // "organSupport": the day counts collected in "ACCDays" add up to 3 or more.
    fixture.ruleDefs =
        "always,True,HRG,1,1,0,\n"
        "organSupport,SumListValues,ACCDays,1,10,3,DayValues\n";
    fixture.triggers +=
        "ACC1,ACC_CCUF,01,organSupport,XC06Z,,always,\n"
        "ACC1,ACC_CCUF,01,always,XC07Z,,always,\n"
        "ACC1,ACC_CCUF,02,always,XC01Z,,always,UZ13\n"
        "PCC1,CCAC,52,always,XB06Z,,always,\n"
        "PCC1,CCAC,57,always,XB07Z,,always,\n"
        "PCC1,CCAC,01,always,XB05Z,,always,UZ99\n"
        "PCC2,HRG6,XB05,always,XB05A,,always,\n"
        "NCC1,CCAC,01,always,XA01Z,,always,\n"
        "NCC1,CCAC,09,always,XA04Z,,always,\n"
        "NCC1,CCAC,10,always,XA05Z,,always,\n"
        "NCC1,CCAC,20,always,XA20Z,,always,UZ21\n";
    return fixture;
}

class CriticalCareResponseTest : public ::testing::Test {
protected:
    void SetUp() override {
        criticalCareClassification().writeTo(directory.path());
        // The other methods find none of their tables here, so the overall
        // result is false; the critical-care methods prepare all the same.
        plugin().prepare(directory.withSeparator());
    }

    TemporaryDirectory directory;
};

const std::string accRequest =
    R"({"Group":"ACC","Spell":{"Id":"S1","Episodes":[)"
    R"({"Id":"E1","ACC_CCUF":"01","BCSD":"2","ACSD":"1","CCL2D":"2","CCL3D":"1",)"
    R"("CC_Start_Date":"20230330","CC_Discharge_Date":"20230402"},)"
    R"({"Id":"E2","ACC_CCUF":"02","BRSD":"9","CC_Start_Date":"20230401","CC_Discharge_Date":"20230331"}]},)"
    R"("ExtraEpisodeItems":["ACCDays"]})";

// E1: the counts add up to 6, so "organSupport" holds; 30 March to 2 April
// counts 4 days, and 3 critical-care days with no respiratory days fit.
// E2: "BRSD" 9 is not a listed count (replaced by "0"), unit function "02"
// carries UZ13, and a discharge before the start gives -1 and the flag.
const std::string accResponse =
    R"({"Success":false,"Id":"S1","Episodes":[)"
    R"({"Id":"E1","Success":true,"HRG":"XC06Z","Calc_CC_Days":"4",)"
    R"("ACCDays":["2","1","","","","","","","2","1"]},)"
    R"({"Id":"E2","Success":false,"Errors":[)"
    R"({"Field":"BRSD","Message":"is invalid","Value":"9","Index":""},)"
    R"({"Field":"ACC_CCUF","Message":"UZ13 - ACC grouping error","Value":"02","Index":""}],)"
    R"("HRG":"UZ01Z","Calc_CC_Days":"-1","Flag":"F","ACCDays":["","","0","","","","","","",""]}]})";

const std::string pccRequest =
    R"({"Group":"PCC","Spell":{"Id":"P1","Episodes":[)"
    R"({"Id":"D1","CCDate":"20230401","DISDATE":"20230404","DISMETH":"4","PCC_CCUF":"04","CCAC":["01","52"],)"
    R"("Diagnosis":["a01"]},)"
    R"({"Id":"D2","CCDate":"20230402","DISDATE":"20230404","DISMETH":"1","PCC_CCUF":"04","CCAC":["01"]},)"
    R"({"Id":"D3","CCDate":"20230403","DISDATE":"20230404","DISMETH":"4","PCC_CCUF":"04","CCAC":[]},)"
    R"({"Id":"D4","CCDate":"20230404","DISDATE":"20230404","DISMETH":"4","PCC_CCUF":"05","CCAC":["01"]}]},)"
    R"("ExtraEpisodeItems":["CCAC","DISMETH","Diagnosis"]})";

// D1: "52" outranks "01"; a death recorded before the discharge day reads
// as "9"; the diagnosis is upper-cased. D2: "XB05Z" is refined by its first
// four characters. D3: no activity gives "99", which ranks 0: no HRG. D4: an
// unlisted unit function fails the day, which keeps "DISMETH" "4" on the
// discharge day. Every day gains the (empty) "Diagnosis" list.
const std::string pccResponse =
    R"({"Success":false,"Id":"P1","Episodes":[)"
    R"({"Id":"D1","Success":true,"HRG":"XB06Z","CCAC":["01","52"],"DISMETH":"9","Diagnosis":["A01"]},)"
    R"({"Id":"D2","Success":true,"HRG":"XB05A","CCAC":["01"],"DISMETH":"1","Diagnosis":[]},)"
    R"({"Id":"D3","Success":true,"CCAC":["99"],"DISMETH":"9","Diagnosis":[]},)"
    R"({"Id":"D4","Success":false,"Errors":[{"Field":"PCC_CCUF","Message":"is invalid","Value":"05","Index":""}],)"
    R"("HRG":"UZ01Z","CCAC":["01"],"DISMETH":"4","Diagnosis":[]}]})";

const std::string nccRequest =
    R"({"Group":"NCC","Spell":{"Id":"N1","Episodes":[)"
    R"({"Id":"B1","CCDate":"20230401","DISDATE":"20230401","NCC_CCUF":"14","Age_days":"1","DISMETH":"4",)"
    R"("GestLen":"40","PerWt":"1.500"},)"
    R"({"Id":"B2","CCDate":"20230402","DISDATE":"20230405","NCC_CCUF":"14","Age_days":"10","DISMETH":"1",)"
    R"("GestLen":"40","PerWt":"3.000","CCAC":["10"]},)"
    R"({"Id":"B3","CCDate":"20230403","DISDATE":"20230405","NCC_CCUF":"14","Age_days":"10","DISMETH":"1",)"
    R"("GestLen":"40","PerWt":"3.000","CCAC":["20"]},)"
    R"({"Id":"B4","CCDate":"20230404","DISDATE":"20230405","NCC_CCUF":"14","Age_days":"10","DISMETH":"1",)"
    R"("GestLen":"40","PerWt":"12.5"}]},)"
    R"("ExtraEpisodeItems":["CCAC","PerWtBand","GroupingMethodFlag"]})";

// B1: a one-day-old of 1.5 kg is premature, and dies on the discharge day:
// "99", "09", "01", of which "01" ranks highest. B2: "10" ranks 0 and is still
// dominant. B3: "20" carries UZ21. B4: 12.5 kg is no band, so the weight fails
// validation. Day errors leave the spell successful.
const std::string nccResponse =
    R"({"Success":true,"Id":"N1","Episodes":[)"
    R"({"Id":"B1","Success":true,"HRG":"XA01Z","CCAC":["99","09","01"],"PerWtBand":"0001_2000"},)"
    R"({"Id":"B2","Success":true,"HRG":"XA05Z","CCAC":["10"],"PerWtBand":"2001_9999"},)"
    R"({"Id":"B3","Success":false,"Errors":[)"
    R"({"Field":"CCAC","Message":"UZ21 - CCAC Inappropriate for NCC","Value":"20","Index":"0"}],)"
    R"("HRG":"UZ01Z","CCAC":["20"],"PerWtBand":"2001_9999","GroupingMethodFlag":"U"},)"
    R"({"Id":"B4","Success":false,"Errors":[{"Field":"PerWt","Message":"is invalid","Value":"12.5","Index":""}],)"
    R"("HRG":"UZ01Z","PerWtBand":"12.5","GroupingMethodFlag":"U"}]})";

std::string dateAfter(int days) {
    using namespace std::chrono;
    const year_month_day date{sys_days{year{2023} / January / 1} + std::chrono::days{days}};
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()));
    return text;
}

// Ninety-nine days of activity "52", all grouped "XB06Z" until the run passes
// 90 days: days 91 to 99 are recoded to "57" and grouped "XB07Z".
struct LongSpell {
    std::string request;
    std::string response;
};

LongSpell longPccSpell() {
    LongSpell spell;
    spell.request = R"({"Group":"PCC","Spell":{"Id":"L1","Episodes":[)";
    spell.response = R"({"Success":true,"Id":"L1","Episodes":[)";
    for (int day = 1; day <= 99; ++day) {
        const std::string id = "L" + std::to_string(day);
        const std::string separator = day == 1 ? "" : ",";
        spell.request += separator + R"({"Id":")" + id + R"(","CCDate":")" + dateAfter(day - 1) +
                         R"(","DISDATE":"20230409","DISMETH":"1","PCC_CCUF":"04","CCAC":["52"]})";
        const bool recoded = day > 90;
        spell.response += separator + R"({"Id":")" + id + R"(","Success":true,"HRG":")" +
                          (recoded ? "XB07Z" : "XB06Z") + R"(","CCAC":[")" + (recoded ? "57" : "52") + R"("]})";
    }
    spell.request += R"(]},"ExtraEpisodeItems":["CCAC"]})";
    spell.response += "]}";
    return spell;
}

TEST_F(CriticalCareResponseTest, AdultPeriods) { EXPECT_EQ(plugin().process(accRequest), accResponse); }

TEST_F(CriticalCareResponseTest, PaediatricDays) { EXPECT_EQ(plugin().process(pccRequest), pccResponse); }

TEST_F(CriticalCareResponseTest, NeonatalDays) { EXPECT_EQ(plugin().process(nccRequest), nccResponse); }

TEST_F(CriticalCareResponseTest, PaediatricSpellOfNinetyNineDays) {
    const LongSpell spell = longPccSpell();
    EXPECT_EQ(dateAfter(98), "20230409");
    EXPECT_EQ(plugin().process(spell.request), spell.response);
}

// Grouping never changes a method object: the same requests give the same
// responses whatever was grouped before them (the long spell's run counters
// in particular must not reach the next spell).
TEST_F(CriticalCareResponseTest, ResponsesDoNotDependOnTheOrderOfRequests) {
    const LongSpell spell = longPccSpell();
    const std::vector<std::pair<std::string, std::string>> requests = {
        {accRequest, accResponse}, {spell.request, spell.response}, {pccRequest, pccResponse},
        {nccRequest, nccResponse}, {spell.request, spell.response}};
    for (const auto& [request, response] : requests) EXPECT_EQ(plugin().process(request), response);
    for (auto entry = requests.rbegin(); entry != requests.rend(); ++entry) {
        EXPECT_EQ(plugin().process(entry->first), entry->second);
    }
}

}  // namespace
}  // namespace velmar::test
