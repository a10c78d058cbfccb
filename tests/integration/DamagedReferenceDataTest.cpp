// Preparation on damaged reference data never breaks the plug-in: whatever a
// damaged, truncated, wrongly keyed or inconsistent set of files does to
// preparation, every request still gets a well-formed answer (the
// unknown-method answer once preparation failed), and preparing again on good
// data restores exactly the answers the good data gave before.
#include "refdata/ReferenceData.h"
#include "refdata/ReferenceFileCodec.h"
#include "support/PluginLibrary.h"
#include "support/ReferenceFiles.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

const std::vector<std::string>& fileStems = referenceFileStems();

const std::vector<std::string>& requests() {
    static const std::vector<std::string> all{
        R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[{"Id":"1","Age":"45","SEX":"1","CLASSPAT":"1","ADMISORC":"19","ADMIMETH":"11","DISDEST":"19","DISMETH":"1","EpiDur":"3","MAINSPEF":"300","TRETSPEF":"300","PROCODET":"X","Diagnosis":["I219","E119"],"Procedure":["K401"]},{"Id":"2","Age":"45","SEX":"1","CLASSPAT":"1","ADMISORC":"19","ADMIMETH":"11","DISDEST":"19","DISMETH":"1","EpiDur":"2","MAINSPEF":"300","TRETSPEF":"300","PROCODET":"X","Diagnosis":["J181"]}]}})",
        R"({"Group":"NAC","Spell":{"Id":"S2","Episodes":[{"Id":"1","Age":"30","SEX":"2","MAINSPEF":"300","TRETSPEF":"300","FIRSTATT":"1","Procedure":["X622"]}]}})",
        R"({"Group":"EM","Spell":{"Id":"S3","Episodes":[{"Id":"1","Age":"30","Invest":["05"],"Treat":["12"]}]}})",
        R"({"Group":"NRD","Spell":{"Id":"S4","Episodes":[{"Id":"1","Age":"60","RenalMod":"HD","RenalSite":"1"}]}})",
        R"({"Group":"ACC","Spell":{"Id":"S5","Episodes":[{"Id":"1","ACC_CCUF":"01","CCL2D":"2","CC_Start_Date":"20230401","CC_Discharge_Date":"20230403"}]}})",
        R"({"Group":"PCC","Spell":{"Id":"S6","Episodes":[{"Id":"1","CCDate":"20230401","DISDATE":"20230402","DISMETH":"4","PCC_CCUF":"04","CCAC":["52"]}]}})",
        R"({"Group":"NCC","Spell":{"Id":"S7","Episodes":[{"Id":"1","CCDate":"20230401","DISDATE":"20230401","NCC_CCUF":"13","Age_days":"1","DISMETH":"4","GestLen":"33","PerWt":"1.500","CCAC":["03"]}]}})",
    };
    return all;
}

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string demoPlain(const std::string& stem) {
    return readWhole(std::filesystem::path(sourceDir) / "data" / "demo" / (stem + ".csv"));
}

// The demo classification enciphered into `directory`, with `change` applied
// to the enciphered bytes of the file at `damagedIndex` (none when negative).
void writeDemo(const std::filesystem::path& directory, int damagedIndex,
               const std::function<bool(std::string&)>& change = {}) {
    for (std::size_t index = 0; index < fileStems.size(); ++index) {
        const std::filesystem::path path = directory / (std::string(fileStems[index]) + ".csv.enc");
        std::string cipher = encipherText(demoPlain(fileStems[index]), referenceFileKey());
        if (static_cast<int>(index) == damagedIndex && change && !change(cipher)) continue;  // file left out
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(cipher.data(), static_cast<std::streamsize>(cipher.size()));
    }
}

// After a failed preparation a request is refused with a "PLUGIN" error: the
// unknown-method answer when the files did not load, the refusal of the
// method when the files loaded but the method could not prepare on them.
void expectWellFormedAnswer(const std::string& response, bool refused) {
    rapidjson::Document document;
    document.Parse(response.c_str());
    ASSERT_FALSE(document.HasParseError()) << response;
    ASSERT_TRUE(document.IsObject()) << response;
    ASSERT_TRUE(document.HasMember("Success")) << response;
    ASSERT_TRUE(document.HasMember("Episodes")) << response;
    if (refused) {
        EXPECT_FALSE(document["Success"].GetBool()) << response;
        ASSERT_TRUE(document.HasMember("Errors")) << response;
        const rapidjson::Value& errors = document["Errors"];
        const rapidjson::Value& last = errors[errors.Size() - 1];
        EXPECT_STREQ(last["Field"].GetString(), "PLUGIN") << response;
        const std::string message = last["Message"].GetString();
        EXPECT_TRUE(message == "Unknown grouping method, please use APC/ACC/PCC/NAC/EM/NCC/RENAL" ||
                    message == "Internal grouping processor error")
            << response;
    }
}

struct Damage {
    const char* name;
    std::function<bool(std::string&)> change;  // false: leave the file out
};

const std::vector<Damage>& damages() {
    static const std::vector<Damage> all{
        {"missing", [](std::string&) { return false; }},
        {"empty", [](std::string& bytes) { bytes.clear(); return true; }},
        {"truncated inside a block", [](std::string& bytes) { bytes.resize(bytes.size() / 2 + 3); return true; }},
        {"one byte changed", [](std::string& bytes) { bytes[bytes.size() / 3] ^= 0x5A; return true; }},
        {"bytes dropped mid-file", [](std::string& bytes) { bytes.erase(bytes.size() / 4, 5); return true; }},
        {"another key",
         [](std::string& bytes) {
             bytes = encipherText(decipherText(bytes, referenceFileKey()), "another-key-123");
             return true;
         }},
    };
    return all;
}

class DamagedReferenceData : public ::testing::Test {
protected:
    void SetUp() override {
        writeDemo(good.path(), -1);
        ASSERT_TRUE(plugin().prepare(good.withSeparator())) << "the demo classification must prepare";
        baseline.clear();
        for (const std::string& request : requests()) baseline.push_back(plugin().process(request));
    }

    static const PluginLibrary& plugin() { return PluginLibrary::instance(); }

    // Prepares on `damaged`, checks every answer, then recovers on the good data.
    void prepareDamagedThenRecover(const TemporaryDirectory& damaged) {
        const bool prepared = plugin().prepare(damaged.withSeparator());
        for (const std::string& request : requests()) {
            SCOPED_TRACE(request);
            expectWellFormedAnswer(plugin().process(request), !prepared);
        }
        ASSERT_TRUE(plugin().prepare(good.withSeparator()));
        for (std::size_t index = 0; index < requests().size(); ++index) {
            EXPECT_EQ(plugin().process(requests()[index]), baseline[index]);
        }
    }

    TemporaryDirectory good;
    std::vector<std::string> baseline;
};

TEST_F(DamagedReferenceData, EveryFileDamagedEveryWayLeavesTheLibraryAnsweringAndRecoverable) {
    for (std::size_t fileIndex = 0; fileIndex < fileStems.size(); ++fileIndex) {
        for (const Damage& damage : damages()) {
            SCOPED_TRACE(std::string(fileStems[fileIndex]) + ": " + damage.name);
            TemporaryDirectory damaged;
            writeDemo(damaged.path(), static_cast<int>(fileIndex), damage.change);
            prepareDamagedThenRecover(damaged);
        }
    }
}

TEST_F(DamagedReferenceData, BrokenCrossReferencesFailPreparationAndRecover) {
    struct Broken {
        const char* stem;
        const char* row;
    };
    const Broken cases[] = {
        {"RuleDefs", "BROKEN_RULE,DataItemInList,Procedure,1,24,0,NO_SUCH_LIST\n"},
        {"RuleDefs", "BROKEN_RULE,DGVPInList,Procedure,1,24,0,\n"},
        {"TriggerAndRulesToHrg", "Core1,OPCS,ZZZ1,NO_SUCH_RULE,AA01A,,NO_SUCH_GATE,\n"},
        {"Combination", "ZZZ9,NO_SUCH_RULE,AB01\n"},
    };
    for (const Broken& broken : cases) {
        SCOPED_TRACE(broken.row);
        TemporaryDirectory damaged;
        writeDemo(damaged.path(), -1);
        // The broken row goes first, so that no earlier row can end the file.
        std::string plain = demoPlain(broken.stem);
        const bool hasHeader = std::string_view(broken.stem) == "TriggerAndRulesToHrg" ||
                               std::string_view(broken.stem) == "Combination";
        const std::size_t insertAt = hasHeader ? plain.find('\n') + 1 : 0;
        plain.insert(insertAt, broken.row);
        writeEncipheredFile(damaged.path() / (std::string(broken.stem) + ".csv.enc"), plain);
        EXPECT_FALSE(plugin().prepare(damaged.withSeparator()));
        // A raised loader error leaves no method registered at all.
        EXPECT_NE(plugin().process(requests()[2]).find("Unknown grouping method"), std::string::npos);
        prepareDamagedThenRecover(damaged);
    }
}

}  // namespace
}  // namespace velmar::test
