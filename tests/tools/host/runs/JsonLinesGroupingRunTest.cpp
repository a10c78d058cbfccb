// The JSON Lines run gives the same bytes, figures and messages for every
// number of threads and every size of the batches the input is cut into:
// batches of a few bytes put every batch edge beside every kind of line (a
// blank line, a line that is not JSON, one that is not UTF-8, a response over
// the limit, the byte-order mark, a last line without a line feed) and carry
// line numbers across hundreds of batches and two inputs.

#include "RequestGenerator.h"
#include "VelmarProcess.h"

#include "host/plugin/PluginLibrary.h"
#include "host/runs/JsonLinesGroupingRun.h"
#include "host/session/PluginSession.h"
#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

namespace fs = std::filesystem;

// What one run left: its responses, what it said on standard error (but the
// throughput, which depends on the clock) and its figures.
struct RunResult {
    std::string responses;
    std::string messages;
    std::string figures;
};

std::string figuresText(const host::GroupingFigures& figures) {
    std::ostringstream out;
    out << figures.requests << " " << figures.spells << " " << figures.episodes << " " << figures.errorHrgEpisodes
        << " " << figures.unparsableLines << " " << figures.notRequestLines << " " << figures.stringifiedValues;
    for (const auto& [kind, count] : figures.errorsByFieldAndMessage) out << "|" << kind.first << ":" << kind.second << "=" << count;
    for (const auto& location : figures.firstUnparsable) out << "|u " << location.source << ":" << location.line;
    for (const auto& location : figures.firstNotRequests) {
        out << "|n " << location.source << ":" << location.line << " " << location.detail;
    }
    for (const auto& [item, counts] : figures.ignoredValues) out << "|i " << item << " " << counts.numbers << " " << counts.booleans;
    return out.str();
}

class JsonLinesGroupingRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        session = new host::PluginSession((velmarPath().parent_path() / host::pluginFileName()).string(),
                                          demoDataDirectory());
    }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }

    RunResult run(const std::vector<fs::path>& inputs, std::size_t jobs, std::size_t bytesPerBatch,
                  bool stringify = false) {
        host::JsonLinesRunOptions options;
        for (const fs::path& input : inputs) options.sources.push_back({input.filename().string(), input.string()});
        options.outputPath = (scratch.path() / "out.jsonl").string();
        options.jobs = jobs;
        options.bytesPerBatch = bytesPerBatch;
        options.initialBuffer = 4096;
        options.maxResponseSize = 8000;
        options.stringify = stringify;
        std::ostringstream messages;
        std::streambuf* standardError = std::cerr.rdbuf(messages.rdbuf());
        host::JsonLinesGroupingRun grouping(session->host(), options);
        try {
            grouping.run();
        } catch (...) {
            std::cerr.rdbuf(standardError);
            throw;
        }
        std::cerr.rdbuf(standardError);
        std::string said;
        for (const std::string& line : splitLines(messages.str())) {
            if (line.find("throughput:") == std::string::npos) said += line + "\n";
        }
        return {readFile(options.outputPath), said, figuresText(grouping.figures())};
    }

    static host::PluginSession* session;
    TemporaryDirectory scratch;
};

host::PluginSession* JsonLinesGroupingRunTest::session = nullptr;

// Every kind of line the run treats apart, among ordinary requests.
std::string mixedInput(std::uint32_t seed, int requests, bool byteOrderMark, bool lastLineFeed) {
    RequestGenerator generator(seed);
    std::string text = byteOrderMark ? "\xEF\xBB\xBF" : "";
    for (int index = 0; index < requests; ++index) {
        text += generator.next() + (index % 7 == 0 ? "\r\n" : "\n");
        switch (index % 50) {
            case 3: text += "\n  \t\n"; break;
            case 11: text += "not json\n"; break;
            case 19: text += "[\"an array\"]\n"; break;
            case 23: text += "{\"Spell\":{\"Id\":\"no group\"}}\n"; break;
            case 29: text += "{\"Group\":\"EM\",\"Spell\":{\"Id\":\"caf\xE9\",\"Episodes\":[{\"Id\":\"1\",\"Age\":45}]}}\n"; break;
            case 37: text += generator.apcSpell(60) + "\n"; break;  // a response over the limit
            default: break;
        }
    }
    text += generator.next();
    if (lastLineFeed) text += "\n";
    return text;
}

std::size_t answeredLines(const std::string& text) {
    std::size_t count = 0;
    for (const std::string& line : splitLines(text)) {
        if (line.find_first_not_of(" \t\r") != std::string::npos) ++count;
    }
    return count;
}

TEST_F(JsonLinesGroupingRunTest, EveryThreadCountAndBatchSizeGivesTheSameBytesFiguresAndMessages) {
    const fs::path first = scratch.path() / "first.jsonl";
    const fs::path second = scratch.path() / "second.jsonl";
    writeFile(first, mixedInput(7, 60, true, false));
    writeFile(second, mixedInput(8, 400, true, true));
    for (const bool stringify : {false, true}) {
        const RunResult expected = run({first, second}, 1, 256 * 1024, stringify);
        ASSERT_EQ(splitLines(expected.responses).size(), answeredLines(readFile(first)) + answeredLines(readFile(second)));
        // Each kind of line was met, in both inputs.
        for (const char* said : {"first.jsonl:", "second.jsonl:", "not JSON", "not a request", "not valid UTF-8",
                                 "--max-response-size", stringify ? "--stringify" : "ignored"}) {
            EXPECT_NE(expected.messages.find(said), std::string::npos) << said << " in " << expected.messages;
        }
        for (const std::size_t jobs : {1, 2, 3, 8}) {
            for (const std::size_t bytes : {1, 700, 16 * 1024}) {
                const RunResult result = run({first, second}, jobs, bytes, stringify);
                SCOPED_TRACE(std::to_string(jobs) + " threads, batches of " + std::to_string(bytes) + " bytes");
                EXPECT_TRUE(result.responses == expected.responses) << "the responses differ";
                EXPECT_EQ(result.messages, expected.messages);
                EXPECT_EQ(result.figures, expected.figures);
            }
        }
    }
}

}  // namespace
}  // namespace velmar::test
