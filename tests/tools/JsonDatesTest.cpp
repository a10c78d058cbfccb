// Dates of JSON requests through the built velmar: group (into JSON Lines
// and into tables), compare and explain count the values of date items that
// are not eight digits and warn as they do for a CSV extract, word for word,
// and --dates converts them; explain warns of a CSV extract's dates too.
#include "VelmarProcess.h"

#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

namespace fs = std::filesystem;

// Adult critical care from 1 to 5 October 2023, three times: the methods
// count five days only when the dates are eight digits.
const std::string extract =
    "SpellId,Group,ACC_CCUF,CC_Start_Date,CC_Discharge_Date\n"
    "A,ACC,01,20231001,20231005\n"
    "B,ACC,01,2023-10-01,2023-10-05\n"
    "C,ACC,01,01/10/2023,05/10/2023\n";

std::string request(const char* id, const char* start, const char* end) {
    return std::string(R"({"Group":"ACC","Spell":{"Id":")") + id + R"(","Episodes":[{"Id":"1","ACC_CCUF":"01",)" +
           R"("CC_Start_Date":")" + start + R"(","CC_Discharge_Date":")" + end + "\"}]}}\n";
}

const std::string requests = request("A", "20231001", "20231005") + request("B", "2023-10-01", "2023-10-05") +
                             request("C", "01/10/2023", "05/10/2023");

// The "Calc_CC_Days" values of a text, in order.
std::vector<std::string> criticalCareDays(const std::string& text) {
    std::vector<std::string> days;
    const std::string member = "\"Calc_CC_Days\":\"";
    for (std::size_t at = text.find(member); at != std::string::npos; at = text.find(member, at + 1)) {
        const std::size_t start = at + member.size();
        days.push_back(text.substr(start, text.find('"', start) - start));
    }
    return days;
}

// The warnings of a run, with where the first value stood written as WHERE.
std::vector<std::string> dateWarnings(const std::string& err, const std::string& where) {
    std::vector<std::string> warnings;
    for (std::string line : splitLines(err)) {
        if (line.find("not a date of eight digits") == std::string::npos) continue;
        if (const std::size_t at = line.find(where); at != std::string::npos) line.replace(at, where.size(), "WHERE");
        warnings.push_back(line);
    }
    return warnings;
}

class JsonDatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        jsonl = (scratch.path() / "d.jsonl").string();
        csv = (scratch.path() / "x.csv").string();
        writeFile(jsonl, requests);
        writeFile(csv, extract);
    }

    VelmarResult run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin() + 1, {"--data", demoDataDirectory()});
        return runVelmar(arguments);
    }

    TemporaryDirectory scratch;
    std::string jsonl;
    std::string csv;
};

TEST_F(JsonDatesTest, GroupWarnsAsForAnExtractAndConvertsOnRequest) {
    const VelmarResult fromCsv = run({"group", "--quiet", "--output-format", "jsonl", csv});
    ASSERT_EQ(fromCsv.exitCode, 0) << fromCsv.err;
    const std::vector<std::string> csvWarnings = dateWarnings(fromCsv.err, csv + ":3");
    ASSERT_EQ(csvWarnings.size(), 2u) << fromCsv.err;

    // Counted on the grouping threads, in batches of a line or more, and
    // merged in input order: the first place stays the first line.
    for (const char* jobs : {"1", "3"}) {
        const VelmarResult plain = run({"group", "--quiet", "--jobs", jobs, "--batch-bytes", "1", jsonl});
        ASSERT_EQ(plain.exitCode, 0) << plain.err;
        EXPECT_EQ(criticalCareDays(plain.out), (std::vector<std::string>{"5", "1", "1"}));
        EXPECT_EQ(dateWarnings(plain.err, jsonl + ":2"), csvWarnings) << plain.err;
    }

    const VelmarResult converted = run({"group", "--dates", "iso,dmy", jsonl});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    EXPECT_EQ(criticalCareDays(converted.out), (std::vector<std::string>{"5", "5", "5"}));
    EXPECT_NE(converted.err.find("velmar: --dates: 4 date values turned into YYYYMMDD (iso,dmy)\n"), std::string::npos)
        << converted.err;
    EXPECT_EQ(dateWarnings(converted.err, jsonl), std::vector<std::string>{});
    // Only the dates changed: the requests as converted by hand get the same answers.
    EXPECT_EQ(runVelmar({"group", "--quiet", "--data", demoDataDirectory(), "-"},
                        request("A", "20231001", "20231005") + request("B", "20231001", "20231005") +
                            request("C", "20231001", "20231005"))
                  .out,
              converted.out);

    // Into tables, the same.
    const fs::path tables = scratch.path() / "tables";
    const VelmarResult tabular = run({"group", "--quiet", "--output-format", "csv", "-o", tables.string(), jsonl});
    ASSERT_EQ(tabular.exitCode, 0) << tabular.err;
    EXPECT_EQ(dateWarnings(tabular.err, jsonl + ":2"), csvWarnings) << tabular.err;
    const VelmarResult tabularConverted =
        run({"group", "--quiet", "--dates", "iso,dmy", "--output-format", "csv", "-o", tables.string(), jsonl});
    ASSERT_EQ(tabularConverted.exitCode, 0) << tabularConverted.err;
    EXPECT_EQ(tabularConverted.err, "");
}

TEST_F(JsonDatesTest, CompareAndExplainWarnAsGroupDoes) {
    const std::vector<std::string> expected = dateWarnings(run({"group", "--quiet", jsonl}).err, jsonl + ":2");
    ASSERT_EQ(expected.size(), 2u);
    for (const bool convert : {false, true}) {
        std::vector<std::string> arguments{
            "compare", "--quiet",           "--old", demoDataDirectory(),
            "--new",   demoDataDirectory(), "-o",    (scratch.path() / "compared").string()};
        if (convert) arguments.insert(arguments.end(), {"--dates", "iso,dmy"});
        arguments.push_back(jsonl);
        const VelmarResult compared = runVelmar(arguments);
        ASSERT_EQ(compared.exitCode, 0) << compared.err;
        EXPECT_EQ(dateWarnings(compared.err, jsonl + ":2"), convert ? std::vector<std::string>{} : expected);
    }

    const VelmarResult explained = run({"explain", "--json", jsonl});
    ASSERT_EQ(explained.exitCode, 0) << explained.err;
    EXPECT_EQ(dateWarnings(explained.err, jsonl + ":2"), expected);
    EXPECT_EQ(criticalCareDays(explained.out), (std::vector<std::string>{"5", "1", "1"}));
    const VelmarResult explainedConverted = run({"explain", "--json", "--dates", "iso,dmy", jsonl});
    ASSERT_EQ(explainedConverted.exitCode, 0) << explainedConverted.err;
    EXPECT_EQ(explainedConverted.err, "");
    EXPECT_EQ(criticalCareDays(explainedConverted.out), (std::vector<std::string>{"5", "5", "5"}));

    // And of a CSV extract, as group warns of it.
    const VelmarResult explainedCsv = run({"explain", csv});
    ASSERT_EQ(explainedCsv.exitCode, 0) << explainedCsv.err;
    EXPECT_EQ(dateWarnings(explainedCsv.err, csv + ":3"),
              dateWarnings(run({"group", "--quiet", "--output-format", "jsonl", csv}).err, csv + ":3"));
    EXPECT_EQ(dateWarnings(explainedCsv.err, csv + ":3").size(), 2u) << explainedCsv.err;
}

}  // namespace
}  // namespace velmar::test
