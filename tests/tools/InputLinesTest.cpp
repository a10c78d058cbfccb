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
        EXPECT_NE(result.err.find("unparsable lines: 2 (stdin:3, stdin:4)"), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace velmar::test
