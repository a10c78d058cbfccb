// velmar group on input lines that are not what an editor or a database
// usually writes: nested far deeper than any request, a byte-order mark,
// carriage returns without line feeds, bytes that are not UTF-8.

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

namespace fs = std::filesystem;

std::string firstExampleRequest() {
    return splitLines(readFile(fs::path(sourceDir) / "examples" / "apc.requests.jsonl")).front();
}

bool isJson(const std::string& text) {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    return !document.HasParseError();
}

std::string repeated(const std::string& text, std::size_t count) {
    std::string result;
    result.reserve(text.size() * count);
    for (std::size_t index = 0; index < count; ++index) result += text;
    return result;
}

// Far deeper than the stack of a recursive parser allows; the host used to
// die with SIGSEGV whenever it looked at the shape of such a line.
TEST(InputLinesTest, LinesNestedAMillionLevelsDeepAreAnsweredAndTheRunGoesOn) {
    const std::size_t depth = 1000000;
    const std::string request = firstExampleRequest();
    const std::vector<std::string> deepLines = {
        repeated("[", depth) + repeated("]", depth),
        repeated("{\"a\":", depth) + "1" + repeated("}", depth),
        repeated("{\"a\":", depth) + "1" + repeated("}", depth - 1),
        repeated("[", depth) + std::string(1, '\0') + repeated("]", depth),
    };
    std::string input;
    for (const std::string& line : deepLines) input += line + "\n";
    input += request + "\n";

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"group", "--jobs", "2"}, std::vector<std::string>{"group", "--method", "APC"}}) {
        VelmarResult result = runVelmar(arguments, input);
        SCOPED_TRACE(arguments.back());
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::vector<std::string> responses = splitLines(result.out);
        ASSERT_EQ(responses.size(), deepLines.size() + 1);
        for (const std::string& response : responses) EXPECT_TRUE(isJson(response)) << response.substr(0, 200);
        EXPECT_EQ(responses[0], "{}");
        EXPECT_NE(responses.back().find("\"HRG\""), std::string::npos);
        // The unclosed object and the line cut by its NUL byte are no JSON.
        EXPECT_NE(result.err.find("velmar: not JSON: 2 (stdin:3, stdin:4)\n"), std::string::npos) << result.err;
    }
    // explain looks for a spell's "Id" in every line.
    VelmarResult explained = runVelmar({"explain", "--id", "none"}, input);
    EXPECT_EQ(explained.exitCode, 3);
    EXPECT_EQ(explained.err, "velmar: no request of the input has a spell with \"Id\" none\n");
}

// Editors and database exports on Windows start a file with a byte-order
// mark; the first request used to be answered {} and counted nowhere.
TEST(InputLinesTest, AByteOrderMarkAtTheStartOfEachInputIsDropped) {
    TemporaryDirectory scratch;
    const std::vector<std::string> requests = splitLines(readFile(fs::path(sourceDir) / "examples" / "apc.requests.jsonl"));
    const std::string plain = requests[0] + "\n" + requests[1] + "\n";
    const fs::path first = scratch.path() / "first.jsonl";
    const fs::path second = scratch.path() / "second.jsonl";
    writeFile(first, "\xEF\xBB\xBF" + plain);
    writeFile(second, "\xEF\xBB\xBF" + plain);

    VelmarResult expected = runVelmar({"group", "--quiet"}, plain + plain);
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    VelmarResult files = runVelmar({"group", first.string(), second.string()});
    EXPECT_EQ(files.exitCode, 0) << files.err;
    EXPECT_EQ(files.out, expected.out);
    EXPECT_NE(files.err.find("velmar: lines read: 4 (4 grouped, 0 answered {}"), std::string::npos) << files.err;
    VelmarResult standardInput = runVelmar({"group", "--quiet"}, "\xEF\xBB\xBF" + plain);
    EXPECT_EQ(standardInput.out, expected.out.substr(0, expected.out.size() / 2));
    // Only at the start: one later in the input is the line's own content.
    VelmarResult later = runVelmar({"group", "--quiet"}, plain + "\xEF\xBB\xBF" + requests[0] + "\n");
    EXPECT_EQ(splitLines(later.out).back(), "{}");
}

// Old Mac line ends: the whole input used to reach the plug-in as one line,
// answered {} with exit 0.
TEST(InputLinesTest, AnInputWithCarriageReturnsButNoLineFeedIsRefused) {
    TemporaryDirectory scratch;
    const std::vector<std::string> requests = splitLines(readFile(fs::path(sourceDir) / "examples" / "apc.requests.jsonl"));
    const fs::path mac = scratch.path() / "mac.jsonl";
    writeFile(mac, requests[0] + "\r" + requests[1] + "\r");
    const fs::path output = scratch.path() / "out.jsonl";

    VelmarResult result = runVelmar({"group", "-o", output.string(), mac.string()});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.err, "velmar: " + mac.string() +
                              " has carriage returns but no line feeds (old Mac line ends); velmar reads one request "
                              "per line ending in a line feed: convert it first, e.g. tr '\\r' '\\n'\n");
    EXPECT_FALSE(fs::exists(output));
    VelmarResult standardInput = runVelmar({"group", "--quiet"}, requests[0] + "\r" + requests[1]);
    EXPECT_EQ(standardInput.exitCode, 3);
    EXPECT_EQ(standardInput.out, "");
    const fs::path tables = scratch.path() / "tables";
    VelmarResult tabular = runVelmar({"group", "--output-format", "csv", "-o", tables.string(), mac.string()});
    EXPECT_EQ(tabular.exitCode, 3);
    EXPECT_NE(tabular.err.find("has carriage returns but no line feeds"), std::string::npos) << tabular.err;
    EXPECT_FALSE(fs::exists(tables / "spells.csv"));

    // Windows line ends, and one request with a carriage return at its end
    // and no line feed at all, are grouped as they always were.
    for (const std::string& input : {requests[0] + "\r\n" + requests[1] + "\r\n", requests[0] + "\r"}) {
        VelmarResult grouped = runVelmar({"group", "--quiet"}, input);
        EXPECT_EQ(grouped.exitCode, 0) << grouped.err;
        EXPECT_EQ(grouped.err, "");
        EXPECT_NE(splitLines(grouped.out).front().find("\"HRG\""), std::string::npos);
    }
}

TEST(InputLinesTest, LinesThatAreNotUtf8AreGroupedAndNamedInAWarning) {
    const std::vector<std::string> requests = splitLines(readFile(fs::path(sourceDir) / "examples" / "apc.requests.jsonl"));
    std::string latin1 = requests[0];
    latin1.replace(latin1.find("myocardial"), 1, "\xE9");  // "é" in Latin-1
    std::string input = requests[1] + "\n" + latin1 + "\n" + requests[2] + "\n" + "{\"Id\":\"\xED\xA0\x80\"}\n";
    VelmarResult result = runVelmar({"group", "--quiet"}, input);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The plug-in's answers stay as they are: the bytes come back.
    std::vector<std::string> responses = splitLines(result.out);
    ASSERT_EQ(responses.size(), 4u);
    EXPECT_NE(responses[1].find("\xE9"), std::string::npos);
    EXPECT_EQ(result.err,
              "velmar: warning: 2 lines are not valid UTF-8 (stdin:2, stdin:4); their responses hold the same bytes, "
              "which strict JSON and UTF-8 readers reject\n");

    VelmarResult clean = runVelmar({"group", "--quiet"}, requests[1] + "\n{\"Id\":\"\xC3\xA9 \xF0\x9F\x98\x80\"}\n");
    EXPECT_EQ(clean.err, "");
}

// A request of 18 KB whose response is 1.4 MB: its episodes echo a long list
// for every extra item named.
std::string requestWithALargeResponse() {
    std::string procedures;
    for (int index = 0; index < 100; ++index) procedures += std::string(index == 0 ? "" : ",") + "\"K634\"";
    std::string episodes;
    for (int index = 0; index < 20; ++index) {
        episodes += std::string(index == 0 ? "" : ",") + "{\"Id\":\"" + std::to_string(index) +
                    "\",\"Age\":\"67\",\"SEX\":\"1\",\"CLASSPAT\":\"1\",\"ADMIMETH\":\"21\",\"EpiDur\":\"4\","
                    "\"MAINSPEF\":\"320\",\"TRETSPEF\":\"320\",\"Diagnosis\":[\"I219\"],\"Procedure\":[" +
                    procedures + "]}";
    }
    std::string extras;
    for (int index = 0; index < 100; ++index) extras += std::string(index == 0 ? "" : ",") + "\"Procedure\"";
    return "{\"Group\":\"APC\",\"Spell\":{\"Id\":\"big\",\"Episodes\":[" + episodes + "]},\"ExtraEpisodeItems\":[" +
           extras + "]}";
}

TEST(InputLinesTest, AResponseOverTheLimitIsAnsweredWithAHostErrorLine) {
    const std::string small = splitLines(readFile(fs::path(sourceDir) / "examples" / "apc.requests.jsonl")).front();
    const std::string large = requestWithALargeResponse();
    const std::string input = small + "\n" + large + "\n" + small + "\n";
    VelmarResult unbounded = runVelmar({"group", "--quiet", "--initial-buffer", "4096"}, input);
    ASSERT_EQ(unbounded.exitCode, 0) << unbounded.err;
    std::vector<std::string> responses = splitLines(unbounded.out);
    ASSERT_EQ(responses.size(), 3u);
    const std::size_t size = responses[1].size();
    ASSERT_GT(size, 1000000u);

    // Exactly at the limit it is written; one byte over, it is not.
    VelmarResult atTheLimit =
        runVelmar({"group", "--quiet", "--initial-buffer", "4096", "--max-response-size", std::to_string(size)}, input);
    EXPECT_EQ(atTheLimit.out, unbounded.out);
    EXPECT_EQ(atTheLimit.err, "");
    for (const std::string& limit : {std::to_string(size - 1), std::string("1M")}) {
        VelmarResult over = runVelmar({"group", "--jobs", "2", "--max-response-size", limit}, input);
        SCOPED_TRACE(limit);
        EXPECT_EQ(over.exitCode, 0) << over.err;
        const std::string bytes = limit == "1M" ? "1048576" : limit;
        EXPECT_EQ(over.out, responses[0] + "\n" + "{\"HostError\":\"the response is larger than " + bytes +
                                " bytes (--max-response-size)\",\"Source\":\"stdin\",\"Line\":2}\n" + responses[2] +
                                "\n");
        EXPECT_NE(over.err.find("velmar: warning: 1 response was larger than " + bytes + " bytes (stdin:2)"),
                  std::string::npos)
            << over.err;
    }
    VelmarResult tooSmall = runVelmar({"group", "--max-response-size", "100"}, input);
    EXPECT_EQ(tooSmall.exitCode, 2);

    // Tables: the line is an errors row of the input, the others are grouped.
    TemporaryDirectory scratch;
    const fs::path tables = scratch.path() / "tables";
    VelmarResult tabular =
        runVelmar({"group", "--output-format", "csv", "-o", tables.string(), "--max-response-size", "1M"}, input);
    ASSERT_EQ(tabular.exitCode, 0) << tabular.err;
    EXPECT_EQ(splitLines(readFile(tables / "errors.csv")).back(),
              ",,INPUT,the response is larger than 1048576 bytes (--max-response-size),stdin:2,,\r");
    EXPECT_EQ(splitLines(readFile(tables / "spells.csv")).size(), 3u);
    EXPECT_NE(tabular.err.find("velmar: warning: 1 response was larger than 1048576 bytes (stdin:2)"),
              std::string::npos)
        << tabular.err;
}

}  // namespace
}  // namespace velmar::test
