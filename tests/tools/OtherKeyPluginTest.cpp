// A plug-in built with another default key (-DVELMAR_REFERENCE_KEY, a
// supported build option) and the stock velmar pointed at it with --plugin.
// The plug-in groups byte for byte as the stock one does on its own data; the
// host's own checks read the files with the key the host was built with, which
// is not the plug-in's, and no host can learn a plug-in's key. So the host
// says plainly what it cannot check, rather than report every file damaged,
// and names the key where its own core cannot read the files.

#include "VelmarProcess.h"

#include "refdata/ReferenceFileCodec.h"
#include "support/ReferenceFiles.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmar::test {
namespace {

const char* const fileNames[] = {"ValidationLists.csv.enc",      "Lists.csv.enc",       "RuleDefs.csv.enc",
                                 "TriggerAndRulesToHrg.csv.enc", "Combination.csv.enc", "Code.csv.enc"};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string examples(const char* name) { return (std::filesystem::path(sourceDir) / "examples" / name).string(); }

// The demo data enciphered with the other plug-in's key.
class OtherKeyPluginTest : public ::testing::Test {
protected:
    OtherKeyPluginTest() {
        for (const char* name : fileNames) {
            const std::string plain =
                decipherText(readFile(std::filesystem::path(demoDataDirectory()) / name), referenceFileKey());
            writeFile(data.path() / name, encipherText(plain, VELMAR_TEST_OTHER_KEY));
        }
    }

    const std::string plugin = VELMAR_OTHER_KEY_PLUGIN_PATH;
    TemporaryDirectory data;
};

// Sets VELMAR_REFERENCE_KEY for this process and the velmar it starts.
class KeySetting {
public:
    explicit KeySetting(const char* key) { setenv("VELMAR_REFERENCE_KEY", key, 1); }
    ~KeySetting() { unsetenv("VELMAR_REFERENCE_KEY"); }
};

TEST_F(OtherKeyPluginTest, GroupsExactlyAndSaysPlainlyThatTheFilesCouldNotBeChecked) {
    const VelmarResult stock = runVelmar({"group", "--quiet", examples("apc.requests.jsonl")});
    ASSERT_EQ(stock.exitCode, 0) << stock.err;
    const VelmarResult other = runVelmar(
        {"group", "--quiet", "--plugin", plugin, "--data", data.withSeparator(), examples("apc.requests.jsonl")});
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_TRUE(other.out == stock.out) << "the responses differ";
    // Not one false finding: the host's reading of the files describes
    // nothing the plug-in reads.
    EXPECT_FALSE(contains(other.err, "is damaged")) << other.err;
    EXPECT_FALSE(contains(other.err, "key is probably wrong")) << other.err;
    EXPECT_EQ(other.err,
              "velmar: warning: the plug-in " + plugin + " prepared from " + data.withSeparator() +
                  ", but this velmar cannot read the files with its built-in key: the plug-in was built "
                  "with another key (-DVELMAR_REFERENCE_KEY), which this velmar cannot know, so the files "
                  "were not checked for damage; set VELMAR_REFERENCE_KEY to that key to have them checked\n");

    // Given the key, the host reads the files too, checks them, and has
    // nothing to say; explain, which groups with the host's own core, works.
    KeySetting key(VELMAR_TEST_OTHER_KEY);
    const VelmarResult keyed = runVelmar(
        {"group", "--quiet", "--plugin", plugin, "--data", data.withSeparator(), examples("apc.requests.jsonl")});
    EXPECT_EQ(keyed.exitCode, 0) << keyed.err;
    EXPECT_TRUE(keyed.out == stock.out) << "the responses differ";
    EXPECT_EQ(keyed.err, "");
    const VelmarResult explained =
        runVelmar({"explain", "--data", data.withSeparator(), examples("apc.requests.jsonl")});
    EXPECT_EQ(explained.exitCode, 0) << explained.err;
}

TEST_F(OtherKeyPluginTest, ExplainNamesTheKeyWhenItsOwnCoreCannotReadTheFiles) {
    const VelmarResult explained =
        runVelmar({"explain", "--data", data.withSeparator(), examples("apc.requests.jsonl")});
    EXPECT_EQ(explained.exitCode, 1);
    EXPECT_EQ(explained.out, "");
    EXPECT_TRUE(contains(explained.err, "grouping methods not prepared")) << explained.err;
    EXPECT_TRUE(contains(explained.err,
                         "; the key is probably wrong: the files are deciphered with "
                         "VELMAR_REFERENCE_KEY when it is set (it is not set, so the built-in key is "
                         "used); set it to the key the files were enciphered with"))
        << explained.err;
}

TEST_F(OtherKeyPluginTest, APluginThatCannotReadFilesTheHostReadsIsNamedAsTheCause) {
    const VelmarResult failed = runVelmar({"group", "--plugin", plugin, examples("apc.requests.jsonl")});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(contains(failed.err, "failed: the plug-in " + plugin +
                                         " did not prepare from the files, though this velmar reads them with its "
                                         "built-in key: the plug-in was built with another key"))
        << failed.err;
    // refdata check would find nothing wrong with the files: not sent there.
    EXPECT_FALSE(contains(failed.err, "refdata check")) << failed.err;
}

}  // namespace
}  // namespace velmar::test
