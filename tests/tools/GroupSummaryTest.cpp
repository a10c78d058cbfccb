// velmar group's account of its input: every line counted as grouped, not
// JSON or not a request; an input without a single request refused with its
// likely cause; --max-unparsable; numbers and booleans in data items warned
// about once per item and turned into strings by --stringify; grouping errors
// summed by field and message.

#include "VelmarProcess.h"

#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar::test {
namespace {

const std::string emRequest =
    R"({"Group":"EM","Spell":{"Id":"1","Episodes":[{"Id":"1","Age":"30","Invest":["05"],"Treat":["12"]}]}})";

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : splitLines(text)) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

TEST(GroupSummaryTest, EveryLineIsCountedAsGroupedNotJsonOrNotARequest) {
    TemporaryDirectory scratch;
    const std::string path = (scratch.path() / "in.jsonl").string();
    writeFile(path, emRequest + "\n" +                     // 1: grouped
                        "{\"Group\":\"EM\"\n" +             // 2: cut short
                        "\n" +                              // 3: blank, skipped
                        "{\"Spell\":{}}\n" +                // 4: no "Group"
                        "[\"Group\",\"EM\"]\n" +            // 5: an array
                        "{\"Group\":7,\"Spell\":{}}\n" +    // 6: "Group" not a string
                        "{\"Group\":\"NOSUCH\"}\n" +        // 7: a request, for a method that does not exist
                        "not json\n");                      // 8
    VelmarResult result = runVelmar({"group", "--jobs", "3", path});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(splitLines(result.out).size(), 7u);
    EXPECT_EQ(linesStartingWith(result.err, "velmar: lines read:"),
              std::vector<std::string>{"velmar: lines read: 7 (2 grouped, 5 answered {}: 2 not JSON, 3 not a request)"})
        << result.err;
    EXPECT_EQ(linesStartingWith(result.err, "velmar: not JSON:"),
              std::vector<std::string>{"velmar: not JSON: 2 (" + path + ":2, " + path + ":8)"});
    EXPECT_EQ(linesStartingWith(result.err, "velmar: not a request:"),
              std::vector<std::string>{"velmar: not a request: 3 (" + path + ":4 no \"Group\", " + path +
                                       ":5 not an object, " + path + ":6 \"Group\" is not a string)"});
}

TEST(GroupSummaryTest, AnInputWithoutASingleRequestExitsThreeNamingTheLikelyCause) {
    struct Case {
        const char* name;
        std::string input;
        std::string cause;
    };
    const std::string gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xab\x56\x72\n\x0f\xca", 16);
    std::string utf16 = "\xff\xfe";
    for (char c : emRequest) utf16 += std::string(1, c) + '\0';
    const Case cases[] = {
        {"a CSV extract", "SpellId,Age,Diagnosis\n1,45,I219\n", "it looks like a CSV file"},
        {"a gzip file", gzipped, "it looks like a gzip-compressed file (decompress it first: zcat FILE"},
        {"UTF-16 text", utf16 + "\n\0", "it looks like UTF-16 text"},
        {"one JSON array", "[" + emRequest + "," + emRequest + "]\n", "it looks like one JSON array, not JSON Lines"},
        {"objects without a method", "{\"Spell\":{}}\n{\"Spell\":{}}\n", "give it with --method NAME"},
        {"text", "hello\n", "the lines are not JSON (the first is stdin:1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VelmarResult result = runVelmar({"group", "--quiet"}, c.input);
        EXPECT_EQ(result.exitCode, 3);
        EXPECT_NE(result.err.find("velmar: no line of stdin was a request: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.cause), std::string::npos) << result.err;
    }
    // An empty input is no error: there was nothing to group.
    EXPECT_EQ(runVelmar({"group", "--quiet"}, "").exitCode, 0);
    EXPECT_EQ(runVelmar({"group", "--quiet"}, "\n\n").exitCode, 0);
}

TEST(GroupSummaryTest, MaxUnparsableStopsARunWithMoreLinesAnsweredEmpty) {
    const std::string input = emRequest + "\nbroken\n{\"Spell\":{}}\n" + emRequest + "\n";
    VelmarResult within = runVelmar({"group", "--quiet", "--max-unparsable", "2"}, input);
    EXPECT_EQ(within.exitCode, 0) << within.err;
    EXPECT_EQ(splitLines(within.out).size(), 4u);

    VelmarResult beyond = runVelmar({"group", "--quiet", "--max-unparsable", "1"}, input);
    EXPECT_EQ(beyond.exitCode, 3);
    EXPECT_EQ(beyond.err,
              "velmar: more than 1 lines were answered {} (--max-unparsable): 1 not JSON (the first stdin:2), 1 not a "
              "request (the first stdin:3, no \"Group\")\n");

    VelmarResult refused = runVelmar({"group", "--max-unparsable", "-1"}, input);
    EXPECT_EQ(refused.exitCode, 2);
}

TEST(GroupSummaryTest, NumbersAndBooleansInDataItemsAreWarnedAboutAndStringifiedAsWritten) {
    // A numeric spell Id (which the response repeats) and ages, a boolean, a
    // number in a list, and a number outside the data items ("MaxErrors"),
    // which is none of theirs.
    const std::string numeric =
        R"({"Group":"EM","MaxErrors":5,"Spell":{"Id":1.50,"Episodes":[)"
        R"({"Id":"1","Age":30,"Invest":["05",12],"Treat":["12"],"Flag":true},)"
        R"({"Id":"2","Age":-4e1,"Invest":["05"],"Treat":["12"]}]}})";
    const std::string asStrings =
        R"({"Group":"EM","MaxErrors":5,"Spell":{"Id":"1.50","Episodes":[)"
        R"({"Id":"1","Age":"30","Invest":["05","12"],"Treat":["12"],"Flag":"true"},)"
        R"({"Id":"2","Age":"-4e1","Invest":["05"],"Treat":["12"]}]}})";

    VelmarResult ignored = runVelmar({"group"}, numeric + "\n" + numeric + "\n");
    ASSERT_EQ(ignored.exitCode, 0) << ignored.err;
    EXPECT_EQ(linesStartingWith(ignored.err, "velmar: warning:"),
              (std::vector<std::string>{
                  "velmar: warning: Age: 4 number values ignored; values must be strings; --stringify converts them",
                  "velmar: warning: Flag: 2 boolean values ignored; values must be strings; --stringify converts them",
                  "velmar: warning: Id: 2 number values ignored; values must be strings; --stringify converts them",
                  "velmar: warning: Invest: 2 number values ignored; values must be strings; --stringify converts them",
              }))
        << ignored.err;
    EXPECT_NE(ignored.out.find("\"Field\":\"Age\",\"Message\":\"is blank\""), std::string::npos) << ignored.out;
    // The warnings are not part of the summary that --quiet silences.
    EXPECT_EQ(linesStartingWith(runVelmar({"group", "--quiet"}, numeric + "\n").err, "velmar: warning:").size(), 4u);

    VelmarResult stringified = runVelmar({"group", "--stringify"}, numeric + "\n");
    VelmarResult strings = runVelmar({"group", "--quiet"}, asStrings + "\n");
    ASSERT_EQ(stringified.exitCode, 0) << stringified.err;
    EXPECT_EQ(stringified.out, strings.out);
    EXPECT_EQ(stringified.out.rfind("{\"Success\":false,\"Id\":\"1.50\",", 0), 0u) << stringified.out;
    EXPECT_TRUE(linesStartingWith(stringified.err, "velmar: warning:").empty()) << stringified.err;
    EXPECT_EQ(linesStartingWith(stringified.err, "velmar: --stringify:"),
              std::vector<std::string>{"velmar: --stringify: 5 number and boolean values turned into strings"});

    // A line that is not a request has no data items to warn about.
    EXPECT_TRUE(linesStartingWith(runVelmar({"group"}, emRequest + "\n{\"Spell\":{\"Age\":3}}\n").err,
                                  "velmar: warning:")
                    .empty());
}

TEST(GroupSummaryTest, GroupingErrorsAreSummedByFieldAndMessage) {
    // Two fields with the same message, three times and once.
    const std::string spell =
        R"({"Group":"ACC","Spell":{"Id":"1","Episodes":[{"Id":"1","ACC_CCUF":"01","BCSD":"x","ARSD":"99999",)"
        R"("CC_Start_Date":"20230401","CC_Discharge_Date":"20230402"}]}})";
    const std::string other =
        R"({"Group":"ACC","Spell":{"Id":"2","Episodes":[{"Id":"1","ACC_CCUF":"01","BCSD":"x","ARSD":"2",)"
        R"("CC_Start_Date":"20230401","CC_Discharge_Date":"20230402"}]}})";
    VelmarResult result = runVelmar({"group"}, spell + "\n" + other + "\n" + other + "\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("velmar: most frequent grouping errors:\n"
                              "velmar:   3  BCSD: is invalid\n"
                              "velmar:   1  ARSD: is invalid\n"),
              std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace velmar::test
