// velmar group: output in input order whatever the number of threads, a
// summary that agrees with the responses, responses longer than the first
// buffer, the default method, and lines that are not JSON.

#include "RequestGenerator.h"
#include "VelmarProcess.h"

#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

// Runs the group command on generated or hand-written requests and compares exit codes, responses
// and the summary on standard error. The fixture groups one mixed input twice, on one and on eight
// threads, and its tests read those stored results instead of running the command again where they
// can. For the summary, the figures are counted afresh by pairing each input line with its
// response line, and are then compared with the text after each label. The remaining tests make
// their own inputs for buffers, the default method, several sources and a long run.
std::string generatedRequests(std::uint32_t seed, int count) {
    RequestGenerator generator(seed);
    std::string text;
    for (int index = 0; index < count; ++index) text += generator.next() + "\n";
    return text;
}

// The summary figures, worked out here from the input and the responses.
struct ExpectedFigures {
    std::int64_t requests = 0, spells = 0, episodes = 0, errorHrgEpisodes = 0;
    std::map<std::pair<std::string, std::string>, std::int64_t> errors;  // by field and message
    // Both lists hold line numbers counted from 1, in ascending order, as the summary prints them
    // after the file name.
    std::vector<std::int64_t> unparsableLines;
    std::vector<std::int64_t> notRequestLines;
};

void countErrors(const rapidjson::Value& record, std::map<std::pair<std::string, std::string>, std::int64_t>& errors) {
    // Called for a spell's response and for each of its episodes; a record without Errors adds
    // nothing. The map creates a missing key with zero, so the first sighting of a field and
    // message counts as one.
    if (!record.HasMember("Errors")) return;
    for (const rapidjson::Value& error : record["Errors"].GetArray()) {
        ++errors[{error["Field"].GetString(), error["Message"].GetString()}];
    }
}

ExpectedFigures figuresOf(const std::string& input, const std::string& output) {
    ExpectedFigures figures;
    std::vector<std::string> requests = splitLines(input);
    std::vector<std::string> responses = splitLines(output);
    // The function returns a value, so it cannot use ASSERT. A differing number of lines is
    // recorded as a failure, and the loop stops at the shorter list so that neither is read past
    // its end.
    EXPECT_EQ(requests.size(), responses.size());
    for (std::size_t index = 0; index < requests.size() && index < responses.size(); ++index) {
        ++figures.requests;
        rapidjson::Document request;
        request.Parse(requests[index].c_str());
        const std::int64_t line = static_cast<std::int64_t>(index) + 1;
        // Text that does not parse and JSON that is no request are kept apart, because the summary
        // reports them separately: a cut line belongs to the first list, while "[1]" or an object
        // without a string Group belongs to the second.
        if (request.HasParseError()) {
            figures.unparsableLines.push_back(line);
        } else if (!request.IsObject() || !request.HasMember("Group") || !request["Group"].IsString()) {
            figures.notRequestLines.push_back(line);
        }
        rapidjson::Document response;
        response.Parse(responses[index].c_str());
        EXPECT_FALSE(response.HasParseError()) << responses[index];
        // A response of {} has no Episodes and counts as neither spell nor episode, so the spells
        // figure is the number of requests that were really grouped.
        if (response.HasParseError() || !response.HasMember("Episodes")) continue;
        ++figures.spells;
        countErrors(response, figures.errors);
        for (const rapidjson::Value& episode : response["Episodes"].GetArray()) {
            ++figures.episodes;
            countErrors(episode, figures.errors);
            // GetString gives a character pointer, so it is wrapped in a std::string to compare
            // the text and not the address.
            if (episode.HasMember("HRG") && std::string(episode["HRG"].GetString()) == "UZ01Z") {
                ++figures.errorHrgEpisodes;
            }
        }
    }
    return figures;
}

// Returns what follows the label on its line. When no line has the label, the result is a sentence
// naming the missing prefix, which matches no expected figure and makes the failure message
// explain itself.
std::string summaryValue(const std::string& summary, const std::string& label) {
    std::string prefix = "velmar: " + label + ": ";
    for (const std::string& line : splitLines(summary)) {
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    return "(no line \"" + prefix + "\")";
}

// One mixed input grouped on one and on eight threads, shared by the tests.
class GroupCommandTest : public ::testing::Test {
protected:
    static constexpr int requestCount = 4000;

    // Runs once before the first test of the suite, which spares each test two runs over 4000
    // requests. The tests read these members and leave them as they are, so their order does not
    // matter.
    static void SetUpTestSuite() {
        scratch = new TemporaryDirectory();
        input = generatedRequests(4711, requestCount);
        writeFile(scratch->path() / "mixed.jsonl", input);
        oneThread = runVelmar({"group", "--jobs", "1", (scratch->path() / "mixed.jsonl").string()});
        eightThreads = runVelmar({"group", "--jobs", "8", "-o", (scratch->path() / "eight.jsonl").string(),
                                  (scratch->path() / "mixed.jsonl").string()});
        // With -o the responses go to a file. Putting them into out lets the tests treat this
        // result like the one that came through standard output.
        eightThreads.out = readFile(scratch->path() / "eight.jsonl");
    }
    // The directory has to last as long as the suite, since the quiet test reads mixed.jsonl from
    // it again and the summary test builds the expected file name from its path.
    static void TearDownTestSuite() {
        delete scratch;
        scratch = nullptr;
    }

    static TemporaryDirectory* scratch;
    static std::string input;
    static VelmarResult oneThread;
    static VelmarResult eightThreads;
};

TemporaryDirectory* GroupCommandTest::scratch = nullptr;
std::string GroupCommandTest::input;
VelmarResult GroupCommandTest::oneThread;
VelmarResult GroupCommandTest::eightThreads;

TEST_F(GroupCommandTest, EightThreadsWriteTheSameBytesAsOne) {
    ASSERT_EQ(oneThread.exitCode, 0) << oneThread.err;
    ASSERT_EQ(eightThreads.exitCode, 0) << eightThreads.err;
    EXPECT_EQ(splitLines(oneThread.out).size(), static_cast<std::size_t>(requestCount));
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both outputs,
    // thousands of lines each.
    EXPECT_TRUE(oneThread.out == eightThreads.out) << "the outputs differ";
    // The throughput line names the number of threads, which shows that --jobs 8 took effect and
    // that the comparison above was not between two runs on one thread.
    EXPECT_NE(summaryValue(eightThreads.err, "throughput").find("8 threads)"), std::string::npos);
}

// A quiet run does not read the responses for the summary it will not show;
// what it writes must not change with that.
TEST_F(GroupCommandTest, AQuietRunWritesTheSameResponsesAndNoSummary) {
    VelmarResult quiet = runVelmar({"group", "--quiet", "--jobs", "3", (scratch->path() / "mixed.jsonl").string()});
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_TRUE(quiet.out == oneThread.out) << "the outputs differ";
    EXPECT_EQ(quiet.err.find("episodes grouped"), std::string::npos) << quiet.err;
}

TEST_F(GroupCommandTest, TheSummaryAgreesWithTheResponses) {
    ExpectedFigures expected = figuresOf(input, eightThreads.out);
    const std::string& summary = eightThreads.err;
    // Lines answered {} are those that did not parse plus those that are no request. With 30 and
    // 20 of them among 4000 lines, the expected text is "4000 (3950 grouped, 50 answered {}: 30
    // not JSON, 20 not a request)".
    const std::size_t answeredEmpty = expected.unparsableLines.size() + expected.notRequestLines.size();
    EXPECT_EQ(summaryValue(summary, "lines read"),
              std::to_string(expected.requests) + " (" + std::to_string(expected.requests - answeredEmpty) +
                  " grouped, " + std::to_string(answeredEmpty) + " answered {}: " +
                  std::to_string(expected.unparsableLines.size()) + " not JSON, " +
                  std::to_string(expected.notRequestLines.size()) + " not a request)");
    EXPECT_EQ(summaryValue(summary, "spells grouped"), std::to_string(expected.spells));
    EXPECT_EQ(summaryValue(summary, "episodes grouped"), std::to_string(expected.episodes));
    char share[64];
    // The share is taken of episodes, not of requests, with two decimals: 123 of 4100 episodes
    // gives "123 (3.00%)".
    std::snprintf(share, sizeof share, "%lld (%.2f%%)", static_cast<long long>(expected.errorHrgEpisodes),
                  100.0 * static_cast<double>(expected.errorHrgEpisodes) / static_cast<double>(expected.episodes));
    EXPECT_EQ(summaryValue(summary, "episodes with HRG UZ01Z"), share);
    // The mix holds spells that succeed, spells that do not, and cut lines.
    EXPECT_GT(expected.errorHrgEpisodes, 0);
    EXPECT_LT(expected.errorHrgEpisodes, expected.episodes);
    // Has to stop the test if it fails: the first five of these line numbers are read below, and
    // the closing ", ...)" is right only when there are more than five.
    ASSERT_GT(expected.unparsableLines.size(), 10u);

    // The ten most frequent errors by field and message, each with its
    // count, most frequent first.
    std::vector<std::pair<std::pair<std::string, std::string>, std::int64_t>> ranked(expected.errors.begin(),
                                                                                     expected.errors.end());
    // The map yields its pairs sorted by field and then message, and the stable sort keeps that
    // order among equal counts. Counts of 7 for Age, 7 for Diagnosis and 9 for Sex come out as
    // Sex, Age, Diagnosis, and the summary has to break ties in the same way.
    std::stable_sort(ranked.begin(), ranked.end(), [](auto& left, auto& right) { return left.second > right.second; });
    // More than ten different errors are needed, so that the summary must really choose the ten it
    // shows.
    ASSERT_GT(ranked.size(), 10u);
    std::vector<std::string> lines = splitLines(summary);
    auto heading = std::find(lines.begin(), lines.end(), "velmar: most frequent grouping errors:");
    ASSERT_NE(heading, lines.end()) << summary;
    for (std::size_t rank = 0; rank < 10; ++rank) {
        // The line after the heading is rank 0, so heading plus one plus rank must lie inside the
        // summary before it is read.
        ASSERT_LT(static_cast<std::size_t>(heading - lines.begin()) + 1 + rank, lines.size());
        EXPECT_EQ(*(heading + 1 + static_cast<std::ptrdiff_t>(rank)),
                  "velmar:   " + std::to_string(ranked[rank].second) + "  " + ranked[rank].first.first + ": " +
                      ranked[rank].first.second);
    }

    std::string unparsable = std::to_string(expected.unparsableLines.size()) + " (";
    std::string source = (scratch->path() / "mixed.jsonl").string();
    for (std::size_t index = 0; index < 5; ++index) {
        // Each of the five is written as file:line and separated by a comma and a space, with
        // nothing before the first.
        unparsable += (index ? ", " : "") + source + ":" + std::to_string(expected.unparsableLines[index]);
    }
    EXPECT_EQ(summaryValue(summary, "not JSON"), unparsable + ", ...)");
}

TEST_F(GroupCommandTest, UnparsableLinesAreAnsweredAsThePluginAnswersThem) {
    std::vector<std::string> requests = splitLines(input);
    std::vector<std::string> responses = splitLines(oneThread.out);
    ASSERT_EQ(requests.size(), responses.size());
    std::size_t checked = 0;
    for (std::size_t index = 0; index < requests.size(); ++index) {
        rapidjson::Document request;
        request.Parse(requests[index].c_str());
        if (request.HasParseError()) {
            EXPECT_EQ(responses[index], "{}") << "line " << index + 1;
            ++checked;
        }
    }
    // Without this the test would also pass on an input in which every line parses, having
    // compared nothing.
    EXPECT_GT(checked, 0u);
}

TEST(GroupCommandOptionsTest, AResponseLongerThanTheFirstBufferIsWrittenWhole) {
    RequestGenerator generator(87);
    std::string request = generator.apcSpell(87) + "\n";
    VelmarResult small = runVelmar({"group", "--quiet", "--initial-buffer", "256"}, request);
    VelmarResult large = runVelmar({"group", "--quiet", "--initial-buffer", "1048576"}, request);
    ASSERT_EQ(small.exitCode, 0) << small.err;
    ASSERT_EQ(large.exitCode, 0) << large.err;
    // A response of more than 10000 bytes cannot fit the first buffer of 256, while the other run
    // starts with 1048576. Equal outputs therefore show that starting small loses or repeats
    // nothing.
    EXPECT_GT(small.out.size(), 10000u);
    EXPECT_EQ(small.out, large.out);
    rapidjson::Document response;
    response.Parse(small.out.c_str());
    ASSERT_FALSE(response.HasParseError());
    EXPECT_EQ(response["Episodes"].Size(), 87u);
    // Index 86 is the last of the 87 episodes; finding its Id shows that the end of the response
    // arrived as well as the right number of entries.
    EXPECT_EQ(std::string(response["Episodes"][86]["Id"].GetString()), "87");
}

TEST(GroupCommandOptionsTest, MethodSuppliesTheGroupOnlyWhereARequestLacksOne) {
    const std::string spell = R"("Spell":{"Id":"1","Episodes":[{"Id":"1","Age":"30","Invest":["05"],"Treat":["12"]}]})";
    std::string input = "{" + spell + "}\n" +                         // no Group: EM is supplied
                        "  {\"Group\":\"NRD\"," + spell + "}\n" +     // kept
                        "{}\n" +                                      // empty object: EM is supplied
                        "\n" +                                        // blank: skipped
                        "[\"not an object\"]\n";                      // left as it is
    VelmarResult defaulted = runVelmar({"group", "--quiet", "--method", "EM"}, input);
    VelmarResult explicitEm = runVelmar({"group", "--quiet"}, "{\"Group\":\"EM\"," + spell + "}\n");
    VelmarResult explicitNrd = runVelmar({"group", "--quiet"}, "{\"Group\":\"NRD\"," + spell + "}\n");
    ASSERT_EQ(defaulted.exitCode, 0) << defaulted.err;
    std::vector<std::string> lines = splitLines(defaulted.out);
    // Five lines go in and four come out, because the blank line gets no response. From there on
    // the response numbers trail the input lines by one.
    ASSERT_EQ(lines.size(), 4u) << defaulted.out;
    // The line end that splitLines took off is put back, so that the comparison is with the
    // complete output of a run whose request names EM itself.
    EXPECT_EQ(lines[0] + "\n", explicitEm.out);
    EXPECT_NE(lines[0].find("\"HRG\":\"VB03Z\""), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1] + "\n", explicitNrd.out);
    // The empty object became a request for EM without a spell. It is answered with success and no
    // episodes, unlike the array below, which stays no request and gets {}.
    EXPECT_EQ(lines[2], R"({"Success":true,"Episodes":[]})");
    EXPECT_EQ(lines[3], "{}");

    VelmarResult unknown = runVelmar({"group", "--method", "RENAL"}, input);
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("unknown method RENAL"), std::string::npos) << unknown.err;
}

TEST(GroupCommandOptionsTest, SeveralInputsAreGroupedInTheOrderGiven) {
    TemporaryDirectory scratch;
    std::string first = generatedRequests(1, 40);
    std::string second = generatedRequests(2, 40);
    writeFile(scratch.path() / "first.jsonl", first);
    // "-" stands for standard input, which carries the second set here, so the file must be read
    // first and the stream after it. The other run gets both sets joined as one stream.
    VelmarResult separately = runVelmar({"group", "--quiet", (scratch.path() / "first.jsonl").string(), "-"}, second);
    VelmarResult together = runVelmar({"group", "--quiet", "--jobs", "3"}, first + second);
    ASSERT_EQ(separately.exitCode, 0) << separately.err;
    EXPECT_EQ(separately.out, together.out);
    EXPECT_EQ(splitLines(together.out).size(), 80u);
}

// The longer run that the everyday suite leaves out: VELMAR_LONG_TESTS=1
// runs it (.ci/run does).
TEST(GroupCommandLongRunTest, HundredThousandMixedRequestsOnEightThreadsMatchOneThread) {
    // GTEST_SKIP returns from the test at once, so nothing is generated or run unless the variable
    // is set; its value is not looked at.
    if (!std::getenv("VELMAR_LONG_TESTS")) GTEST_SKIP() << "set VELMAR_LONG_TESTS=1 to run";
    TemporaryDirectory scratch;
    std::string requests = generatedRequests(100000, 100000);
    writeFile(scratch.path() / "mixed.jsonl", requests);
    std::string path = (scratch.path() / "mixed.jsonl").string();
    VelmarResult one = runVelmar({"group", "--jobs", "1", "-o", (scratch.path() / "one").string(), path});
    VelmarResult eight = runVelmar({"group", "--jobs", "8", "-o", (scratch.path() / "eight").string(), path});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    ASSERT_EQ(eight.exitCode, 0) << eight.err;
    std::string oneOutput = readFile(scratch.path() / "one");
    EXPECT_TRUE(oneOutput == readFile(scratch.path() / "eight")) << "the outputs differ";
    ExpectedFigures expected = figuresOf(requests, oneOutput);
    // The space belongs to the comparison: seven characters are taken, so a longer number that
    // starts with the same digits, such as 1000000, does not pass.
    EXPECT_EQ(summaryValue(eight.err, "lines read").substr(0, 7), "100000 ");
    EXPECT_EQ(summaryValue(eight.err, "spells grouped"), std::to_string(expected.spells));
    EXPECT_EQ(summaryValue(eight.err, "episodes grouped"), std::to_string(expected.episodes));
    // Compares the count and the space after it and leaves out the percentage. For a count of 512,
    // the first four characters must be "512 ", so 5120 would fail.
    EXPECT_EQ(summaryValue(eight.err, "episodes with HRG UZ01Z").substr(0, std::to_string(expected.errorHrgEpisodes).size() + 1),
              std::to_string(expected.errorHrgEpisodes) + " ");
}

}  // namespace
}  // namespace velmar::test
