// velmar compare: the example requests grouped with the demo release and its
// successor (examples/demo-2425), whose changed rows say which spells move.

#include "VelmarProcess.h"

#include "support/ReferenceFiles.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

// Requests and extracts are read from the source tree, while the successor release is taken from
// the build tree, so its data must have been built before these tests run.
const std::filesystem::path examples = std::filesystem::path(sourceDir) / "examples";

// Ends in "/" because the loader expects the data directory as a string with its separator.
std::string nextRelease() { return (std::filesystem::path(binaryDir) / "data" / "demo-2425").string() + "/"; }

// The 49 example requests of the seven methods, in one file.
std::filesystem::path exampleRequests(const std::filesystem::path& directory) {
    std::string all;
    // This order is the line order of the combined file, and the expected keys of changed.jsonl
    // follow it (APC before ACC). The rows of transitions.csv are expected sorted by method
    // instead.
    for (const char* method : {"apc", "acc", "pcc", "ncc", "nac", "em", "nrd"}) {
        // The texts are joined with nothing between them, so each example file has to end with a
        // line break; otherwise its last request would share a line with the first one of the next
        // file.
        all += readFile(examples / (std::string(method) + ".requests.jsonl"));
    }
    writeFile(directory / "requests.jsonl", all);
    return directory / "requests.jsonl";
}

// The rows of a CSV table (CRLF-ended, no quoted cells), each split into cells.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    // The line is taken by value because the "\r" of the CRLF ending is cut from it. Left in
    // place, it would become part of the last cell and break the comparison with "Spells" or "1".
    for (std::string line : splitLines(text)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> cells;
        std::size_t start = 0;
        // Each round takes the text between `start` and the next comma, then moves past that
        // comma. "a,,b" gives "a" and an empty cell here, and the line after the loop adds "b".
        for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1) {
            cells.push_back(line.substr(start, comma - start));
        }
        // The last cell has no comma behind it. A line ending in a comma therefore gets an empty
        // last cell, and an empty line becomes one empty cell.
        cells.push_back(line.substr(start));
        rows.push_back(std::move(cells));
    }
    return rows;
}

// Compares the demo release with `newData`, by default its successor. `inputs` is appended after
// the fixed options, so callers can put further options such as --method or --columns in front of
// their files.
VelmarResult compare(const std::vector<std::string>& inputs, const std::filesystem::path& output,
                     const std::string& jobs = "2", const std::string& newData = nextRelease()) {
    std::vector<std::string> arguments = {"compare", "--old", demoDataDirectory(), "--new", newData,
                                          "--jobs",  jobs,    "--quiet",           "-o",    output.string()};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    return runVelmar(arguments);
}

// Checks the result files of one run against each other: the movements in transitions.csv, the
// differing spells in changed.jsonl and the totals in summary.json have to tell the same story.
TEST(CompareCommandTest, TheChangedRowsOfTheNextReleaseMoveTheSpellsTheyName) {
    TemporaryDirectory work;
    const std::filesystem::path requests = exampleRequests(work.path());
    VelmarResult run = compare({requests.string()}, work.path() / "out");
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // Every movement away from the old HRG, each worked out from one changed
    // row (examples/demo-2425/README.md): a removed unit function, a diabetes
    // weight of 0 (twice), a longer long stay, a day-case trigger, the
    // imaging exception gone, a combination's new result. APC-11's episode
    // moves while its spell stays UZ01Z, so it counts no spell there.
    const auto rows = csvRows(readFile(work.path() / "out" / "transitions.csv"));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), (std::vector<std::string>{"Method", "OldHRG", "NewHRG", "Episodes", "Spells"}));
    std::vector<std::vector<std::string>> moved;
    // Adds up the episodes of all rows, including those whose HRG stays the same, for the
    // comparison with the summary's episodesCompared further down.
    std::int64_t episodes = 0;
    for (std::size_t index = 1; index < rows.size(); ++index) {
        // Stops the test on a malformed row before cells 1 to 3 are read by index.
        ASSERT_EQ(rows[index].size(), 5u);
        episodes += std::stoll(rows[index][3]);
        if (rows[index][1] != rows[index][2]) moved.push_back(rows[index]);
    }
    EXPECT_EQ(moved, (std::vector<std::vector<std::string>>{{"ACC", "XC05Z", "UZ01Z", "1", "1"},
                                                            {"APC", "DZ11A", "DZ11B", "1", "1"},
                                                            {"APC", "DZ65A", "DZ65B", "1", "0"},
                                                            {"APC", "EB10A", "EB10B", "1", "1"},
                                                            {"APC", "GA10A", "GA10C", "1", "1"},
                                                            {"EM", "VB03Z", "VB02Z", "1", "1"},
                                                            {"NAC", "RD30Z", "WF01B", "1", "1"}}));

    // The eight spells whose responses differ (NRD-05 loses one of its two
    // errors and keeps its HRG), each with both responses.
    std::vector<std::string> keys;
    for (const std::string& line : splitLines(readFile(work.path() / "out" / "changed.jsonl"))) {
        rapidjson::Document change;
        change.Parse(line.c_str());
        ASSERT_TRUE(change.IsObject()) << line;
        EXPECT_TRUE(change["old"].IsObject() && change["new"].IsObject()) << line;
        EXPECT_EQ(change["source"].GetString(), requests.string());
        keys.push_back(std::string(change["method"].GetString()) + " " + change["key"].GetString());
    }
    // In input order, as the requests were joined. APC-11 is listed although its spell keeps its
    // HRG, because an episode inside its response moved.
    const std::vector<std::string> expectedKeys = {
        "APC APC-01 myocardial infarction with major complications", "APC APC-02 laparoscopic cholecystectomy as a day case",
        "APC APC-11 inconsistent sex and a falling age",            "APC APC-15 pneumonia, long stay, lower-case code",
        "ACC ACC-04 discharge before start",                        "NAC NAC-05 diagnostic imaging specialty",
        "EM EM-01 CT with major treatment",                         "NRD NRD-05 unknown site and virus status"};
    EXPECT_EQ(keys, expectedKeys);

    rapidjson::Document summary;
    const std::string summaryText = readFile(work.path() / "out" / "summary.json");
    summary.Parse(summaryText.c_str());
    ASSERT_TRUE(summary.IsObject()) << summaryText;
    EXPECT_EQ(summary["spellsCompared"].GetInt64(), 49);
    // Counts differing responses, not moved spell HRGs: six spells from the movements above,
    // APC-11, where only an episode moves, and NRD-05, where only the errors change, make 8.
    EXPECT_EQ(summary["spellsChanged"].GetInt64(), 8);
    // The seven movement rows hold one episode each. NRD-05 adds none, since its HRG stays.
    EXPECT_EQ(summary["episodesMoved"].GetInt64(), 7);
    EXPECT_EQ(summary["episodesCompared"].GetInt64(), episodes);  // the movements account for every episode
    // ACC-04 gains "UZ01Z" and an error; NRD-05 loses one of its errors.
    EXPECT_EQ(summary["episodesWithErrorHrg"]["new"].GetInt64(), summary["episodesWithErrorHrg"]["old"].GetInt64() + 1);
    // The error ACC-04 gains and the one NRD-05 loses cancel out, so equal totals are expected
    // here even though two responses changed their errors.
    EXPECT_EQ(summary["groupingErrors"]["new"].GetInt64(), summary["groupingErrors"]["old"].GetInt64());
    for (const rapidjson::Value& method : summary["methods"].GetArray()) {
        const std::string name = method["method"].GetString();
        const std::int64_t changed = method["spellsChanged"].GetInt64();
        // The shares add up to the 8 changed spells: 4 for APC and 1 each for ACC, NAC, EM and
        // NRD, with none for NCC and PCC.
        EXPECT_EQ(changed, name == "APC" ? 4 : (name == "NCC" || name == "PCC") ? 0 : 1) << name;
        // The share is a fraction from 0 to 1, not a percentage. Both counts are cast first
        // because a division of integers would drop the fraction.
        EXPECT_DOUBLE_EQ(method["shareChanged"].GetDouble(),
                         static_cast<double>(changed) / static_cast<double>(method["spellsCompared"].GetInt64()));
    }
}

// Why each movement moved: its first spells, and the changed rows (as
// examples/demo-2425/README.md works them out) that their grouping read.
TEST(CompareCommandTest, ReasonsNameEachMovementsSamplesAndTheChangedRowsTheyRead) {
    TemporaryDirectory work;
    const std::filesystem::path requests = exampleRequests(work.path());
    const std::filesystem::path extract = examples / "apc-extract.csv";
    // The extract too: its spells are read again from the CSV for their requests.
    VelmarResult run = runVelmar({"compare", "--old", demoDataDirectory(), "--new", nextRelease(), "--quiet", "-o",
                                  (work.path() / "out").string(), "--columns",
                                  (examples / "apc-extract.columns").string(), "--spell-key", "PROVIDER_SPELL_ID",
                                  "--episode-order", "EPISODE_NO", "--method", "APC", extract.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    rapidjson::Document fromCsv;
    // Parse copies the strings it reads into the document, so the temporary text from readFile may
    // end with this statement.
    fromCsv.Parse(readFile(work.path() / "out" / "reasons.json").c_str());
    ASSERT_TRUE(fromCsv.IsObject());
    EXPECT_TRUE(fromCsv["Reread"].GetBool());
    std::map<std::string, std::string> csvChanges;
    for (const auto& movement : fromCsv["Movements"].GetArray()) {
        // One changed row per movement is required here, because the text built below shows only
        // the first change and would hide a second.
        ASSERT_EQ(movement["Changes"].Size(), 1u);
        csvChanges[std::string(movement["OldHRG"].GetString()) + ">" + movement["NewHRG"].GetString()] =
            movement["Samples"][0].GetString() + std::string(" ") + movement["Changes"][0]["Change"].GetString();
    }
    // Each text is the first sample's spell key followed by the changed row. "~" marks a row
    // present in both releases with another value, shown as old -> new, "+" a row only the new
    // release has, and "-" in the later list a row only the old one has.
    EXPECT_EQ(csvChanges, (std::map<std::string, std::string>{
                              {"DZ11A>DZ11B", "SP1011 ~ LONG_STAY,SumListValues,EpiDurArray: Threshold 15 -> 21"},
                              {"DZ65A>DZ65B", "SP1008 ~ Comorb_CC,E119: Value 1 -> 0"},
                              {"EB10A>EB10B", "SP1001 ~ Comorb_CC,E119: Value 1 -> 0"},
                              {"GA10A>GA10C", "SP1002 + Core1,OPCS,J183,ALWAYS,DAYCASE: Result GA10C, Position 2"}}));

    run = compare({requests.string()}, work.path() / "json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    rapidjson::Document reasons;
    reasons.Parse(readFile(work.path() / "json" / "reasons.json").c_str());
    ASSERT_TRUE(reasons.IsObject());
    std::map<std::string, std::vector<std::string>> changes;
    for (const auto& movement : reasons["Movements"].GetArray()) {
        // Looking the movement up creates its entry even if it lists no changes, so a movement
        // without reasons shows up as an empty list and fails the comparison below.
        std::vector<std::string>& texts =
            changes[std::string(movement["Method"].GetString()) + " " + movement["OldHRG"].GetString() + ">" +
                    movement["NewHRG"].GetString()];
        for (const auto& change : movement["Changes"].GetArray()) texts.push_back(change["Change"].GetString());
        // Holds for DZ65A to DZ65B too: transitions.csv counts 0 spells for it, since only an
        // episode moves, yet the spell containing that episode is named as its sample.
        EXPECT_EQ(movement["Samples"].Size(), 1u);
    }
    // The map sorts by method and HRG pair, so the order of the movements in reasons.json does not
    // matter here, while the order of the changes within one movement would.
    EXPECT_EQ(changes, (std::map<std::string, std::vector<std::string>>{
                           {"ACC XC05Z>UZ01Z", {"- ACC_CCUF,02"}},
                           {"APC DZ11A>DZ11B", {"~ LONG_STAY,SumListValues,EpiDurArray: Threshold 15 -> 21"}},
                           {"APC DZ65A>DZ65B", {"~ Comorb_CC,E119: Value 1 -> 0"}},
                           {"APC EB10A>EB10B", {"~ Comorb_CC,E119: Value 1 -> 0"}},
                           {"APC GA10A>GA10C", {"+ Core1,OPCS,J183,ALWAYS,DAYCASE: Result GA10C, Position 2"}},
                           {"EM VB03Z>VB02Z", {"~ EM,Combination,\"I 05+T 12\",ALWAYS,ALWAYS: Result VB03Z -> VB02Z"}},
                           {"NAC RD30Z>WF01B", {"- Core5,Default,0,ALWAYS,NAC_IMAGING: Result RD30Z, Position 3"}}}));

    // Four copies of the emergency examples: the movement's samples are the
    // first three, in input order (however many spells made it).
    std::string copies;
    for (const char* copy : {"a", "b", "c", "d"}) {
        std::string text = readFile(examples / "em.requests.jsonl");
        // Puts the copy's letter in front of each spell id: six characters into the match is just
        // before "EM-", so "EM-01" becomes "aEM-01". The changed text no longer matches at `at`,
        // and the search goes on one character later.
        for (std::size_t at = text.find("\"Id\":\"EM-"); at != std::string::npos;
             at = text.find("\"Id\":\"EM-", at + 1))
            text.insert(at + 6, copy);
        copies += text;
    }
    writeFile(work.path() / "copies.jsonl", copies);
    run = compare({(work.path() / "copies.jsonl").string()}, work.path() / "copies");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Parsing into the same document replaces its content. `changes` holds copied strings and
    // stays usable for the count at the end of the test.
    reasons.Parse(readFile(work.path() / "copies" / "reasons.json").c_str());
    ASSERT_EQ(reasons["Movements"].Size(), 1u);
    const auto& copied = reasons["Movements"][0];
    // The spell count covers all four copies, while the samples below stop at three.
    EXPECT_EQ(copied["Spells"].GetInt(), 4);
    std::vector<std::string> sampled;
    for (const auto& sample : copied["Samples"].GetArray()) sampled.emplace_back(sample.GetString());
    EXPECT_EQ(sampled, (std::vector<std::string>{"aEM-01 CT with major treatment", "bEM-01 CT with major treatment",
                                                 "cEM-01 CT with major treatment"}));
    ASSERT_EQ(copied["Changes"].Size(), 1u);
    // Counts the sampled spells that read this row, hence 3 and not the 4 spells of the movement.
    EXPECT_EQ(copied["Changes"][0]["Samples"].GetInt(), 3);

    // Standard input cannot be read again: the samples come without changes.
    run = runVelmar({"compare", "--old", demoDataDirectory(), "--new", nextRelease(), "--quiet", "-o",
                     (work.path() / "stdin").string(), "-"},
                    readFile(requests));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    reasons.Parse(readFile(work.path() / "stdin" / "reasons.json").c_str());
    EXPECT_FALSE(reasons["Reread"].GetBool());
    // The movements themselves do not depend on reading the input again, so their number must
    // match that of the run from the file.
    ASSERT_EQ(reasons["Movements"].Size(), changes.size());
    for (const auto& movement : reasons["Movements"].GetArray()) EXPECT_EQ(movement["Changes"].Size(), 0u);
}

TEST(CompareCommandTest, OneThreadOrManyAndOneReleaseAgainstItself) {
    TemporaryDirectory work;
    const std::filesystem::path requests = exampleRequests(work.path());
    ASSERT_EQ(compare({requests.string()}, work.path() / "one", "1").exitCode, 0);
    ASSERT_EQ(compare({requests.string()}, work.path() / "many", "6").exitCode, 0);
    // Compared byte for byte, so the order of rows and lines must not depend on which of the six
    // threads finishes first.
    for (const char* name : {"transitions.csv", "changed.jsonl", "summary.json"}) {
        EXPECT_EQ(readFile(work.path() / "one" / name), readFile(work.path() / "many" / name)) << name;
    }

    // With the same release on both sides no response may differ, which leaves changed.jsonl
    // without a line.
    ASSERT_EQ(compare({requests.string()}, work.path() / "same", "2", demoDataDirectory()).exitCode, 0);
    EXPECT_EQ(readFile(work.path() / "same" / "changed.jsonl"), "");
    const auto rows = csvRows(readFile(work.path() / "same" / "transitions.csv"));
    // Makes sure the table has plenty of rows; with only a header the loop below would check
    // nothing and pass.
    EXPECT_GT(rows.size(), 20u);
    for (std::size_t index = 1; index < rows.size(); ++index) EXPECT_EQ(rows[index][1], rows[index][2]);
}

// As for the tables of group: a killed comparison's temporaries are removed by
// the next one into the directory, which says so; others' files stay.
TEST(CompareCommandTest, TemporariesAKilledComparisonLeftAreRemovedByTheNext) {
    TemporaryDirectory work;
    const std::filesystem::path requests = exampleRequests(work.path());
    const std::filesystem::path results = work.path() / "results";
    // Created ahead of the run so that the two leftover files can be planted in it.
    std::filesystem::create_directories(results);
    // The process id of a shell that has ended.
    const std::string dead = splitLines(runProgram({"sh", "-c", "echo $$"}).out).front();
    // The result file's name between a leading dot and ".velmar-", then the process id, a number
    // and ".tmp". The id must belong to no running process, which is why it comes from a finished
    // shell.
    const std::string stale = ".changed.jsonl.velmar-" + dead + "-2.tmp";
    // Names the same dead process but lacks the number before ".tmp", so it does not have the form
    // of a temporary file of the comparison and has to survive.
    const std::string other = ".changed.jsonl.velmar-" + dead + ".tmp";
    writeFile(results / stale, "{}\n");
    writeFile(results / other, "not ours");
    const VelmarResult compared = compare({requests.string()}, results, "2");
    ASSERT_EQ(compared.exitCode, 0) << compared.err;
    // The notice is expected even though `compare` passes --quiet. The count of 1 and the single
    // name also show that the other file was not taken for a leftover.
    EXPECT_NE(compared.err.find("velmar: removed 1 temporary file that a run killed before it finished had left in " +
                                results.string() + ": " + stale + "\n"),
              std::string::npos)
        << compared.err;
    EXPECT_FALSE(std::filesystem::exists(results / stale));
    EXPECT_TRUE(std::filesystem::exists(results / other));
}

TEST(CompareCommandTest, ACsvExtractComparesAsItsJsonLinesTwin) {
    TemporaryDirectory work;
    const std::vector<std::string> csvInput = {"--method",     "APC",
                                               "--columns",    (examples / "apc-extract.columns").string(),
                                               "--spell-key",  "PROVIDER_SPELL_ID",
                                               "--episode-order", "EPISODE_NO",
                                               (examples / "apc-extract.csv").string()};
    VelmarResult fromCsv = compare(csvInput, work.path() / "csv");
    ASSERT_EQ(fromCsv.exitCode, 0) << fromCsv.err;
    VelmarResult fromJson = compare({(examples / "apc-extract.requests.jsonl").string()}, work.path() / "jsonl");
    ASSERT_EQ(fromJson.exitCode, 0) << fromJson.err;
    const std::string transitions = readFile(work.path() / "csv" / "transitions.csv");
    EXPECT_EQ(transitions, readFile(work.path() / "jsonl" / "transitions.csv"));
    // Equal tables could both be empty, so a known movement is looked for as well. The "\r\n" in
    // front of it makes sure the match starts a row.
    EXPECT_NE(transitions.find("\r\nAPC,EB10A,EB10B,"), std::string::npos) << transitions;
    // The CSV spells are keyed by their spell key column.
    const std::string changed = readFile(work.path() / "csv" / "changed.jsonl");
    EXPECT_NE(changed.find("\"key\":\"SP1001\",\"method\":\"APC\""), std::string::npos) << changed;
    // Only the number of lines is compared: a line names its source file, which differs between
    // the two runs, so the texts cannot be equal.
    EXPECT_EQ(splitLines(changed).size(), splitLines(readFile(work.path() / "jsonl" / "changed.jsonl")).size());
}

TEST(CompareCommandTest, EachSpellCountsUnderItsMethodWhereverTheRequestNamesIt) {
    TemporaryDirectory work;
    // A member without the braces of the request around it, so that each line below can put
    // "Group" after it, before it or leave it out.
    const std::string spell = R"("Spell":{"Id":"EM-01","Episodes":[{"Id":"1","Age":"45","Invest":["05"],"Treat":["12"]}]})";
    // "Group" last, not a string, absent; and a line that is no JSON.
    writeFile(work.path() / "requests.jsonl", "{" + spell + R"(,"Group":"EM"})" + "\n{\"Group\":5," + spell +
                                                  "}\n{" + spell + "}\nnot json\n");
    // Runs the comparison with extra options and sums up the summary in one string, with each
    // method written as its name, spells compared and spells changed: "EM 1/1" is one spell
    // compared and one changed. Both calls write to the same directory, so the second replaces the
    // results of the first.
    auto methods = [&](const std::vector<std::string>& options) {
        std::vector<std::string> inputs = options;
        inputs.push_back((work.path() / "requests.jsonl").string());
        VelmarResult run = compare(inputs, work.path() / "out");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        rapidjson::Document summary;
        const std::string text = readFile(work.path() / "out" / "summary.json");
        summary.Parse(text.c_str());
        std::string seen = "unparsable " + std::to_string(summary["unparsableLines"].GetInt64());
        for (const rapidjson::Value& method : summary["methods"].GetArray()) {
            seen += std::string(", ") + method["method"].GetString() + " " +
                    std::to_string(method["spellsCompared"].GetInt64()) + "/" +
                    std::to_string(method["spellsChanged"].GetInt64());
        }
        return seen;
    };
    // The empty name before "3/0" collects the spells without a usable method: "Group" as a
    // number, "Group" absent, and the line that is no JSON, which is counted as unparsable too.
    // With --method EM the second of these moves over to EM, giving 2/0 and 2/2.
    EXPECT_EQ(methods({}), "unparsable 1,  3/0, EM 1/1");
    // --method supplies the missing "Group" only.
    EXPECT_EQ(methods({"--method", "EM"}), "unparsable 1,  2/0, EM 2/2");
}

TEST(CompareCommandTest, UsageAndInputProblemsLeaveNoResults) {
    TemporaryDirectory work;
    const std::filesystem::path requests = exampleRequests(work.path());
    // Leaves out --new, which is a usage error even though the old release and the input are fine.
    EXPECT_EQ(runVelmar({"compare", "--old", demoDataDirectory(), requests.string()}).exitCode, 2);
    EXPECT_EQ(compare({(work.path() / "missing.jsonl").string()}, work.path() / "out").exitCode, 3);
    // A release directory that does not exist counts as an input problem, and the message has to
    // name it. The next case differs in that the directory exists but lacks the reference files.
    VelmarResult noRelease = compare({requests.string()}, work.path() / "out", "2", (work.path() / "nowhere").string());
    EXPECT_EQ(noRelease.exitCode, 3);
    EXPECT_NE(noRelease.err.find("nowhere"), std::string::npos) << noRelease.err;
    // A release that cannot be prepared is a preparation failure.
    VelmarResult empty = compare({requests.string()}, work.path() / "out", "2", work.path().string());
    EXPECT_EQ(empty.exitCode, 1) << empty.err;
    // The three failing runs above that name an output directory share this one, so a single check
    // at the end covers them all.
    EXPECT_FALSE(std::filesystem::exists(work.path() / "out" / "summary.json"));
}

}  // namespace
}  // namespace velmar::test
