// velmar explain: the response and the trace tree or JSON per request, the
// spell chosen by --id, and clear failures.

#include "RequestGenerator.h"
#include "VelmarProcess.h"

#include "support/ReferenceFiles.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

// Returned as a string rather than a path because callers use it both as a command-line argument
// and as the source name explain prints back. examples("apc") ends in examples/apc.requests.jsonl.
std::string examples(const char* method) {
    return (std::filesystem::path(sourceDir) / "examples" / (std::string(method) + ".requests.jsonl")).string();
}

TEST(ExplainCommandTest, TreeShowsTheResponseThenWhyForTheSpellAsked) {
    const VelmarResult result =
        runVelmar({"explain", "--id", "APC-10 two episodes, appendicectomy in a child dominates", examples("apc")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string& out = result.out;
    // rfind with position 0 can only match at the start, so a result of 0 means "begins with". The
    // prefix pins the heading: the path exactly as it was passed, then the line of the file where
    // the chosen request stands.
    EXPECT_EQ(out.rfind(examples("apc") + ", line 10\nresponse: {\"Success\":true,", 0), 0u) << out;
    // The fragments are searched for one by one, so their order in the tree is not checked; only
    // the newlines and indentation inside a fragment are.
    for (const char* expected : {
             "trace:\n  method \"APC\"\n    episode 1 (Id \"1\")\n",
             "    spell (Id \"APC-10 two episodes, appendicectomy in a child dominates\")\n",
             "dominant episode: episode 2 (Id \"2\"): the highest procedure\n",
             "trigger search Core1 / OPCS, code \"H011\": 1 group, procedure-aware\n",
             "entry rule \"CHILD_EMERGENCY\" (result \"FF10A\"): held\n",
             "DataItemInList Age in list \"AgeChild\": held; read \"12\" (listed)\n",
             "=> \"FF10A\" by gate rule \"ALWAYS\", entry rule \"CHILD_EMERGENCY\"\n",
             "chosen: HRG \"FF10A\", flag \"P\", in step \"HRG choice\" from ProcHRG (procedure HRG), entry rule "
             "\"CHILD_EMERGENCY\" of Core1 / OPCS \"H011\"",
         }) {
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\nin:\n" << out;
    }
    // Only the one spell was explained.
    EXPECT_EQ(out.find("APC-01"), std::string::npos);
}

TEST(ExplainCommandTest, JsonGivesOneLinePerRequestWithItsLineNumber) {
    const std::string input = "\n" + std::string(R"({"Spell":{"Id":"S1","Episodes":[{"Id":"1","Age":"30","Invest":["05"],"Treat":["12"]}]}})") +
                              "\nnot json\n";
    const VelmarResult result = runVelmar({"explain", "--json", "--method", "EM", "-"}, input);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = splitLines(result.out);
    // Three input lines give two output lines: the empty one is passed over, but the text that is
    // not JSON still gets its own.
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[0].rfind("{\"Line\":2,\"Response\":{\"Success\":", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("\"Trace\":{\"Grouped\":true,\"Method\":\"EM\",\"Events\":[{\"Kind\":\"step\""),
              std::string::npos)
        << lines[0];
    // Text that is not JSON leaves the exit code at 0. Its line has an empty response and an
    // ungrouped trace with no Method and no events, so outputs can still be matched to inputs by
    // Line.
    EXPECT_EQ(lines[1], "{\"Line\":3,\"Response\":{},\"Trace\":{\"Grouped\":false,\"Events\":[]}}");
}

TEST(ExplainCommandTest, OneRequestOverSeveralLinesIsOneRequest) {
    // No --method is given: the request names NRD in its own Group. The object covers four lines,
    // so reading one request per line would give four broken ones.
    const VelmarResult result = runVelmar(
        {"explain", "-"}, "{\n  \"Group\": \"NRD\",\n  \"Spell\": {\"Id\": \"S1\", \"Episodes\": [{\"Id\": \"1\", \"Age\": \"61\", "
                          "\"RenalMod\": \"HD\", \"RenalSite\": \"SAT\"}]}\n}\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The heading gives the line where the object opens, not the one where it closes.
    EXPECT_EQ(result.out.rfind("standard input, line 1\nresponse: {\"Success\":", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("trigger search Renal / RenalMod, code \"HD\""), std::string::npos) << result.out;
}

TEST(ExplainCommandTest, CsvExtractIsReadAsGroupReadsItAndExplainedPerSpell) {
    const std::filesystem::path dir = std::filesystem::path(sourceDir) / "examples";
    const VelmarResult result = runVelmar({"explain", "--json", "--method", "APC", "--columns",
                                           (dir / "apc-extract.columns").string(), "--spell-key", "PROVIDER_SPELL_ID",
                                           "--episode-order", "EPISODE_NO", "--id", "SP1007",
                                           (dir / "apc-extract.csv").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.out;
    // The response is the one recorded for that spell of the extract.
    std::string recorded;
    // The loop does not stop at a match, so it relies on the recording holding one response for
    // SP1007.
    for (const std::string& line : splitLines(readFile(dir / "apc-extract.responses.jsonl")))
        if (line.find("\"Id\":\"SP1007\"") != std::string::npos) recorded = line;
    ASSERT_FALSE(recorded.empty());
    // The recorded text is matched together with its neighbouring keys, so the response inside the
    // explanation has to equal it byte for byte, key order and spacing included.
    EXPECT_NE(lines[0].find(",\"Response\":" + recorded + ",\"Trace\":"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"Name\":\"dominant episode\""), std::string::npos) << lines[0];
}

// A request of the examples with one value replaced.
std::string changed(const std::string& request, const std::string& from, const std::string& to) {
    // Only the first occurrence is replaced. A missing one is reported with EXPECT, since the
    // fatal ASSERT macros cannot be used in a function that returns a value; the request then
    // comes back unchanged.
    std::string text = request;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Finds the first request whose Id begins with the prefix. Callers end the prefix with a space, as
// in "EM-06 ", so that the number is matched whole. If nothing matches, the running test is marked
// failed and an empty string returned.
std::string exampleLine(const char* method, const std::string& idPrefix) {
    for (const std::string& line : splitLines(readFile(examples(method))))
        if (line.find("\"Id\":\"" + idPrefix) != std::string::npos) return line;
    ADD_FAILURE() << idPrefix;
    return {};
}

TEST(ExplainCommandTest, WhatIfShowsBothResponsesAndTheFirstStepWhoseOutcomeDiffers) {
    const std::string child = exampleLine("em", "EM-06 ");
    const std::string followUp = exampleLine("nac", "NAC-02 ");
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        std::vector<std::string> expected;  // lines (or parts of lines) the comparison shows
    };
    // Each pair differs in one field, so whatever the comparison reports comes from that field.
    // The replaced text includes the closing quote: "Age":"9" matches the value 9 and not one that
    // merely begins with 9.
    const Case cases[] = {
        // An adult no longer holds the child rule: the rule is the first difference.
        {"age",
         child,
         changed(child, "\"Age\":\"9\"", "\"Age\":\"45\""),
         {"  * episode 1  HRG      VB05Z",
          "in: episode 1 (Id \"1\") > combination search > trigger search EM / Combination, code \"I 06+T 03\"",
          "    before:\n      entry rule \"AGE_CHILD\" (result \"VB05Z\"): held\n"
          "        DataItemInList Age in list \"AgeChild\": held; read \"9\" (listed)\n",
          "    after:\n      entry rule \"AGE_CHILD\" (result \"VB05Z\"): not held\n"}},
        // A first attendance: no rule changes, the attendance table's decision does.
        {"attendance",
         followUp,
         changed(followUp, "\"FIRSTATT\":\"3\"", "\"FIRSTATT\":\"1\""),
         {"  * episode 1  HRG                 WF02D", "in: episode 1 (Id \"1\") > core HRG",
          "      decided: HRG \"WF02D\", flag \"O\": the attendance table",
          "      decided: HRG \"WF02B\", flag \"O\": the attendance table"}},
        // Another child's age reads differently but holds the same rules: no difference.
        {"same outcome",
         child,
         changed(child, "\"Age\":\"9\"", "\"Age\":\"10\""),
         {"the traces take the same steps with the same outcomes\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With --pairs, the first line of standard input is set against the second, so the order
        // of the two requests decides which is shown as before and which as after.
        const VelmarResult result = runVelmar({"explain", "--pairs", "-"}, c.before + "\n" + c.after + "\n");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out.rfind("standard input, line 1 against standard input, line 2\n  responses:\n", 0), 0u)
            << result.out;
        for (const std::string& expected : c.expected)
            EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\nin:\n" << result.out;
        // The expected fragments can only show what is present. Differing rows are marked with an
        // asterisk, so this case also has to check that the mark is absent.
        if (std::string(c.name) == "same outcome") {
            EXPECT_EQ(result.out.find("  * "), std::string::npos) << result.out;
        }
    }
}

TEST(ExplainCommandTest, WhatIfAgainstAFileAsJson) {
    test::TemporaryDirectory directory;
    const std::string child = exampleLine("em", "EM-06 ");
    const std::filesystem::path other = directory.path() / "adult.jsonl";
    // The same change of age from 9 to 45 as in the test above, but here the second request comes
    // from a file, whose path the result must name.
    writeFile(other, changed(child, "\"Age\":\"9\"", "\"Age\":\"45\"") + "\n");
    const VelmarResult result = runVelmar({"explain", "--json", "--against", other.string(), "-"}, child + "\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.out;
    rapidjson::Document line;
    line.Parse(lines[0].c_str());
    // Parse reports bad JSON through the document's state instead of throwing, and looking up
    // members needs an object, so this check has to end the test before the lookups below.
    ASSERT_TRUE(line.IsObject()) << lines[0];
    EXPECT_EQ(line["Line"].GetInt(), 1);
    EXPECT_EQ(std::string(line["Against"]["Source"].GetString()), other.string());
    // Index 0 answers the request of the input, index 1 the one set against it. At 45 the episode
    // gets VB04Z, where the child of 9 gets VB05Z.
    ASSERT_EQ(line["Responses"].Size(), 2u);
    EXPECT_EQ(std::string(line["Responses"][1]["Episodes"][0]["HRG"].GetString()), "VB04Z");
    const auto& comparison = line["Comparison"];
    // Each row says in Differs whether the two responses disagree on it. Collecting those that do
    // shows that the HRG of episode 1 is the sole change.
    std::vector<std::string> differing;
    for (const auto& row : comparison["Rows"].GetArray())
        if (row["Differs"].GetBool())
            differing.push_back(std::string(row["Record"].GetString()) + " " + row["Item"].GetString());
    EXPECT_EQ(differing, (std::vector<std::string>{"episode 1 HRG"}));
    const auto& first = comparison["FirstDifference"];
    // The three entries match the path printed as text for the same change: the episode, the
    // combination search, the trigger search.
    EXPECT_EQ(first["Path"].Size(), 3u);
    EXPECT_EQ(std::string(first["Before"]["Kind"].GetString()), "rule");
    EXPECT_TRUE(first["Before"]["Held"].GetBool());
    EXPECT_FALSE(first["After"]["Held"].GetBool());
    EXPECT_NE(std::string(first["AfterTree"].GetString()).find("read \"45\" (not listed)"), std::string::npos);
}

TEST(ExplainCommandTest, AnExplanationOverTheLimitIsALineNamingItAndTheRunGoesOn) {
    const std::string small = splitLines(readFile(examples("apc"))).front();
    // The large spell stands between two copies of a small one, so the third answer proves that
    // the run went on and that the line count did not slip.
    const std::string input = small + "\n" + RequestGenerator(1).apcSpell(400) + "\n" + small + "\n";
    const std::string smallLine = splitLines(runVelmar({"explain", "--json", "-"}, small).out).front();
    for (const bool json : {true, false}) {
        // 64K means 64 * 1024 = 65536 bytes, the number that the messages below spell out.
        std::vector<std::string> arguments{"explain", "--max-response-size", "64K", "-"};
        if (json) arguments.insert(arguments.begin() + 1, "--json");
        const VelmarResult result = runVelmar(arguments, input);
        // As group answers a response over its limit: the run goes on, exit 0, a warning.
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::string cause =
            "the explanation would be larger than 65536 bytes (--max-response-size); explain a smaller spell";
        if (json) {
            const std::vector<std::string> lines = splitLines(result.out);
            ASSERT_EQ(lines.size(), 3u);
            EXPECT_EQ(lines[0], smallLine);
            EXPECT_EQ(lines[1], "{\"Line\":2,\"HostError\":\"" + cause + "\"}");
            // The third answer must equal the first but for its number: {"Line":1 is cut off and
            // {"Line":3 put in its place, and the rest has to match unchanged.
            EXPECT_EQ(lines[2], "{\"Line\":3" + smallLine.substr(std::string("{\"Line\":1").size()));
        } else {
            EXPECT_NE(
                result.out.find("\n\nstandard input, line 2\nnot explained: " + cause + "\n\nstandard input, line 3\n"),
                std::string::npos)
                << result.out.substr(0, 2000);
        }
        EXPECT_EQ(result.err,
                  "velmar: warning: 1 explanation was larger than 65536 bytes (standard input:2); none "
                  "was written: a line naming the limit stands in its place (--max-response-size sets "
                  "the limit)\n");
    }
    // The limit holds to the byte.
    const std::string size = std::to_string(smallLine.size());
    // The size is that of the line without its newline. A limit equal to it lets the explanation
    // through; one byte less, checked next, turns it into a HostError.
    EXPECT_EQ(runVelmar({"explain", "--json", "--max-response-size", size, "-"}, small).out, smallLine + "\n");
    const std::string under = std::to_string(smallLine.size() - 1);
    EXPECT_NE(runVelmar({"explain", "--json", "--max-response-size", under, "-"}, small).out.find("HostError"),
              std::string::npos);
}

TEST(ExplainCommandTest, FailuresNameTheirCause) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    };
    // The exit codes part the kinds of failure: 2 for options that are wrong or do not go
    // together, 3 for input that cannot be opened or does not hold what was asked for, 1 for the
    // data directory.
    const Case cases[] = {
        {{"explain", "--id", "nobody", examples("nac")}, 3, "has a spell with \"Id\" nobody"},
        {{"explain", "/nonexistent/requests.jsonl"}, 3, "cannot open /nonexistent/requests.jsonl"},
        {{"explain", "--method", "XYZ", examples("nac")}, 2, "unknown method XYZ"},
        {{"explain", "--spell-key", "ID", examples("nac")}, 2, "are for CSV input"},
        {{"explain", "--data", "/nonexistent", examples("nac")}, 1, "/nonexistent/"},
        {{"explain", "--pairs", examples("em")}, 3, "--pairs needs an even number of requests; the input has 7"},
        {{"explain", "--against", examples("nrd"), examples("nac")}, 3, "has 5 requests to set against the input's 8"},
        {{"explain", "--pairs", "--against", examples("nac"), examples("nac")}, 2, "excludes"},
        {{"explain", "--pairs", (std::filesystem::path(sourceDir) / "examples" / "apc-extract.csv").string()},
         2,
         "compare JSON requests, not a CSV extract"},
    };
    for (const Case& failure : cases) {
        const VelmarResult result = runVelmar(failure.arguments);
        EXPECT_EQ(result.exitCode, failure.exitCode) << failure.message;
        EXPECT_NE(result.err.find(failure.message), std::string::npos) << result.err;
    }
    // Help that was asked for is an answer, so it goes to standard output with exit 0, while the
    // failures above write to standard error.
    const VelmarResult help = runVelmar({"explain", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: velmar explain", 0), 0u);
}

}  // namespace
}  // namespace velmar::test
