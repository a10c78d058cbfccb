// `velmar group` at the edges of an extract, where an ordinary mistake would
// otherwise change answers with exit 0 or lose data: each is refused naming
// the file, the line and the cause, or flagged in a warning, and the tables
// stay UTF-8 and whole.
#include "VelmarProcess.h"

#include "host/output/Utf8Text.h"
#include "support/ReferenceFiles.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

namespace fs = std::filesystem;

// The files of one set of tables. The UTF-8 test reads each of them, since text from the input can
// end up in more than one.
const char* const tableFiles[] = {"spells.csv", "episodes.csv", "unbundled.csv", "errors.csv", "summary.json"};

// A small admitted-care extract under a warehouse's own names.
const std::string warehouseHeader = "PROVSPNO,EPIORDER,AGE ,SEX,CLASSPAT,ADMIMETH,DIAG_01,DIAG_02\n";

// What a test needs after a run: the outcome, where the output went, and the extract's path as
// messages quote it. With --output-format jsonl, tables is a single file and not a directory.
struct ExtractRun {
    VelmarResult result;
    fs::path tables;
    std::string source;
};

// Groups `extract` (written as x.csv) into the tables of DIR with `options`.
ExtractRun groupExtract(const TemporaryDirectory& scratch, const std::string& extract,
                        std::vector<std::string> options) {
    // The names x.csv and tables are fixed within the scratch directory, so a second call with the
    // same scratch overwrites the extract and publishes over the output of the first. Some tests
    // below depend on that.
    ExtractRun run;
    run.source = (scratch.path() / "x.csv").string();
    run.tables = scratch.path() / "tables";
    writeFile(run.source, extract);
    std::vector<std::string> arguments{"group", "--quiet", "--data", demoDataDirectory(), "-o", run.tables.string()};
    // The caller's options go before the extract, which stays the last argument.
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(run.source);
    run.result = runVelmar(arguments);
    return run;
}

// Picks the rows of errors.csv that concern the input itself rather than the grouping. The file's
// lines end in CR LF and splitLines leaves the CR, so the last character is cut off to let tests
// compare plain text.
std::vector<std::string> inputErrors(const fs::path& tables) {
    std::vector<std::string> rows;
    for (const std::string& line : splitLines(readFile(tables / "errors.csv"))) {
        if (line.find(",INPUT,") != std::string::npos) rows.push_back(line.substr(0, line.size() - 1));  // no CR
    }
    return rows;
}

// The names of the files in `directory` that start with a dot, sorted.
std::vector<std::string> hiddenFiles(const fs::path& directory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.front() == '.') names.push_back(name);
    }
    // A directory is listed in no particular order, so the names are sorted to let callers compare
    // whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// A directory that was never made counts as well as an empty one: with an error code, the iterator
// of a missing directory equals the end iterator instead of throwing.
bool leftNothingIn(const fs::path& directory) {
    std::error_code ignored;
    return fs::directory_iterator(directory, ignored) == fs::directory_iterator();
}

TEST(GroupCsvEdges, AMappingRuleWhoseColumnTheHeaderLacksIsRefused) {
    TemporaryDirectory scratch;
    // The header spells the age column "AGE " with a space at its end, while the mapping below
    // asks for "AGE". The two must not be taken for the same name.
    const std::string extract = warehouseHeader + "P1,1,67,1,1,21,I219,\nP1,2,67,1,1,21,I219,E119\n";
    const fs::path mapping = scratch.path() / "warehouse.columns";
    writeFile(mapping, "PROVSPNO,\nEPIORDER,Id\nAGE,Age\nDIAG_01..DIAG_20,Diagnosis\n");
    ExtractRun run =
        groupExtract(scratch, extract, {"--method", "APC", "--columns", mapping.string(), "--spell-key", "PROVSPNO"});
    EXPECT_EQ(run.result.exitCode, 2) << run.result.err;
    // The message names the mapping's third line, where the AGE rule stands, and quotes the near
    // miss from the header so that the space becomes visible.
    EXPECT_NE(run.result.err.find(mapping.string() + ":3: the column \"AGE\" is not in the header of " + run.source +
                                  " (the header has \"AGE \""),
              std::string::npos)
        << run.result.err;
    // The refusal comes before any table is written.
    EXPECT_TRUE(leftNothingIn(run.tables));

    // Quoted, the name keeps its space; a range of which the header has only
    // some columns feeds those and names the others.
    writeFile(mapping, "PROVSPNO,\nEPIORDER,Id\n\"AGE \",Age\nDIAG_01..DIAG_20,Diagnosis\n");
    run = groupExtract(scratch, extract, {"--method", "APC", "--columns", mapping.string(), "--spell-key", "PROVSPNO"});
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
    // The rule covers DIAG_01 to DIAG_20 and the header has the first two, so the list of missing
    // columns starts at DIAG_03. That is a notice and not a refusal, as the exit code shows.
    EXPECT_NE(run.result.err.find("mapped columns not in the header: DIAG_03, DIAG_04"), std::string::npos)
        << run.result.err;
    // The quoted rule did feed the age to the method: no error row calls Age blank.
    EXPECT_EQ(readFile(run.tables / "errors.csv").find("Age,is blank"), std::string::npos);
}

// Adult critical care from 1 to 5 October 2023 is five days, whatever the
// extract's spelling of the dates; read as they stand, the methods count one.
TEST(GroupCsvEdges, DatesThatAreNotEightDigitsAreCountedAndConvertedOnRequest) {
    TemporaryDirectory scratch;
    const std::string extract =
        "SpellId,Group,ACC_CCUF,CC_Start_Date,CC_Discharge_Date\n"
        "A,ACC,01,20231001,20231005\n"
        "B,ACC,01,2023-10-01,2023-10-05\n"
        "C,ACC,01,01/10/2023,05/10/2023\n";
    // Reads the Calc_CC_Days cell of each row of episodes.csv, in file order. The column is looked
    // up by name in the header, so tables may gain or move columns without breaking the test.
    auto days = [](const fs::path& tables) {
        std::vector<std::string> found;
        std::vector<std::string> rows = splitLines(readFile(tables / "episodes.csv"));
        const std::vector<std::string> header = [&] {
            std::vector<std::string> names;
            std::string name;
            // The added comma closes the last name, which would otherwise never be pushed; the CR
            // is dropped so that this last name compares equal too.
            for (char c : rows[0] + ",") {
                if (c == ',') {
                    names.push_back(name);
                    name.clear();
                } else if (c != '\r') {
                    name += c;
                }
            }
            return names;
        }();
        const auto column = std::find(header.begin(), header.end(), "Calc_CC_Days") - header.begin();
        for (std::size_t row = 1; row < rows.size(); ++row) {
            std::size_t at = 0;
            // Each step moves past one comma, so after as many steps as there are columns before
            // it, at is the start of the wanted cell. This counts plain commas and holds only
            // while no earlier cell has a quoted comma.
            for (long field = 0; field < column; ++field) at = rows[row].find(',', at) + 1;
            found.push_back(rows[row].substr(at, rows[row].find(',', at) - at));
        }
        return found;
    };
    ExtractRun plain = groupExtract(scratch, extract, {});
    ASSERT_EQ(plain.result.exitCode, 0) << plain.result.err;
    // Only the eight-digit dates of spell A give the five days; B and C run without an error but
    // count one day each, which is why the warning matters.
    EXPECT_EQ(days(plain.tables), (std::vector<std::string>{"5", "1", "1"}));
    EXPECT_NE(plain.result.err.find("velmar: warning: CC_Start_Date: 2 values are not a date of eight digits "
                                    "(YYYYMMDD), the first at " +
                                    plain.source + ":3;"),
              std::string::npos)
        << plain.result.err;
    EXPECT_NE(plain.result.err.find("CC_Discharge_Date: 2 values"), std::string::npos) << plain.result.err;

    // Several forms may be listed when they cannot be confused: iso reads spell B, dmy reads spell
    // C, and the eight digits of A still count as they are.
    ExtractRun converted = groupExtract(scratch, extract, {"--dates", "iso,dmy"});
    ASSERT_EQ(converted.result.exitCode, 0) << converted.result.err;
    EXPECT_EQ(days(converted.tables), (std::vector<std::string>{"5", "5", "5"}));
    // With every date converted nothing is left to warn about, and --quiet keeps standard error
    // empty otherwise.
    EXPECT_EQ(converted.result.err, "");

    // compare reads extracts as group does, and says the same.
    for (const bool convert : {false, true}) {
        // Old and new are the same data directory, because this part looks only at how the extract
        // is read and not at what the comparison finds.
        std::vector<std::string> arguments{
            "compare", "--quiet",           "--old", demoDataDirectory(),
            "--new",   demoDataDirectory(), "-o",    (scratch.path() / "compared").string()};
        if (convert) arguments.insert(arguments.end(), {"--dates", "iso,dmy"});
        arguments.push_back(plain.source);
        VelmarResult compared = runVelmar(arguments);
        ASSERT_EQ(compared.exitCode, 0) << compared.err;
        // The warning has to be there exactly when the dates were not converted, so its presence
        // is compared with !convert.
        EXPECT_EQ(compared.err.find("CC_Start_Date: 2 values are not a date") != std::string::npos, !convert)
            << compared.err;
    }

    // 01/02/2023 is 1 February under dmy and 2 January under mdy. The pair is refused as an option
    // error, even though the dates in this extract would not all be ambiguous.
    ExtractRun refused = groupExtract(scratch, extract, {"--dates", "dmy,mdy"});
    EXPECT_EQ(refused.result.exitCode, 2);
    EXPECT_NE(refused.result.err.find("dmy and mdy read 01/02/2023 differently"), std::string::npos);
}

TEST(GroupCsvEdges, AMappingRuleFeedsTheMethodFromAColumnOfAnyName) {
    TemporaryDirectory scratch;
    const fs::path mapping = scratch.path() / "kind.columns";
    writeFile(mapping, "KIND,Group\nAGE_YEARS,Age\n");
    // No --method is passed: the value EM reaches the method through the rule that maps KIND to
    // Group.
    ExtractRun run = groupExtract(scratch, "SpellId,KIND,AGE_YEARS,Invest_1,Treat_1\nA,EM,30,05,12\n",
                                  {"--columns", mapping.string(), "--output-format", "jsonl"});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    const std::string responses = readFile(run.tables);  // -o names the responses' file
    EXPECT_EQ(responses.rfind("{\"Success\":true,\"Id\":\"A\"", 0), 0u) << responses;
}

TEST(GroupCsvEdges, TablesAreUtf8WhateverTheInputHeld) {
    TemporaryDirectory scratch;
    // A Latin-1 byte in the second row of spell A: its INPUT row names line 3.
    ExtractRun csv = groupExtract(scratch,
                                  "SpellId,Age,SEX,CLASSPAT,ADMIMETH,Diagnosis_1\n"
                                  "A,60,1,1,11,I219\nA,61,1,1,11,I2\xE9"
                                  "9\nB,70,2,1,11,K802\n",
                                  {"--method", "APC"});
    ASSERT_EQ(csv.result.exitCode, 0) << csv.result.err;
    // One bad cell costs spell A its answer and gives a single row; spell B, which is sound, has
    // none.
    EXPECT_EQ(inputErrors(csv.tables),
              (std::vector<std::string>{"A,,INPUT,the cell of Diagnosis_1 is not UTF-8 text (byte 0xE9 at position 3): "
                                        "save the extract as UTF-8 (from Latin-1: iconv -f LATIN1 -t UTF-8)," +
                                        csv.source + ":3,,"}));
    for (const char* name : tableFiles) EXPECT_TRUE(host::isValidUtf8(readFile(csv.tables / name))) << name;

    // A request escaping half a surrogate pair: its response holds bytes ED BF BF.
    const std::string lone =
        "{\"Group\":\"EM\",\"Spell\":{\"Id\":\"\\udfff\",\"Episodes\":[{\"Id\":\"1\",\"Age\":\"30\"}]}}\n";
    // The request line itself is plain ASCII; only its escape names U+DFFF. Written in the
    // three-byte pattern that gives ED BF BF, which UTF-8 does not allow because surrogates are
    // not characters.
    VelmarResult lines = runVelmar({"group", "--quiet", "--data", demoDataDirectory()}, lone);
    ASSERT_EQ(lines.exitCode, 0) << lines.err;
    EXPECT_NE(lines.out.find("\"Id\":\"\xED\xBF\xBF\""), std::string::npos)
        << "the plug-in's response is kept as it is";
    // JSON Lines output passes such a response on and warns, whereas the tables written below
    // replace it with an INPUT row so that they stay valid.
    EXPECT_EQ(lines.err.rfind("velmar: warning: 1 response is not valid UTF-8 (stdin:1) although the lines are", 0), 0u)
        << lines.err;
    const fs::path fromLines = scratch.path() / "from-lines";
    VelmarResult tables = runVelmar(
        {"group", "--quiet", "--data", demoDataDirectory(), "--output-format", "csv", "-o", fromLines.string()}, lone);
    ASSERT_EQ(tables.exitCode, 0) << tables.err;
    // This has to be an ASSERT, since the next check takes the front of the list.
    ASSERT_EQ(inputErrors(fromLines).size(), 1u);
    EXPECT_NE(inputErrors(fromLines).front().find("the response is not UTF-8 text (byte 0xED"), std::string::npos);
    for (const char* name : tableFiles) EXPECT_TRUE(host::isValidUtf8(readFile(fromLines / name))) << name;
}

TEST(GroupCsvEdges, SmallerMistakesAreRefusedOrNamed) {
    // One mistake in an extract and what velmar must make of it. In inputRows the text ",X:"
    // stands for the comma and path before the line number, because the path is known only once
    // the scratch directory exists.
    struct Case {
        const char* name;
        std::string extract;
        std::vector<std::string> options;
        int exitCode;
        std::string said;                    // in standard error, after the extract's name when it starts with ':'
        std::vector<std::string> inputRows;  // the INPUT rows of errors.csv, after "KEY,,INPUT,"
    };
    const std::string apc = "SpellId,Group,Age,SEX,CLASSPAT,ADMIMETH,Diagnosis_1\n";
    // Rows with exit code 0 are spells rejected one at a time, with the run going on; the others
    // stop the whole run. The UTF-16 and gzip texts are built with an explicit length of 18, since
    // their zero bytes would end an ordinary C string early.
    const Case cases[] = {
        {"a Group of no method",
         apc + "A,apc,60,1,1,11,I219\nB,APC,60,1,1,11,I219\n",
         {},
         0,
         "",
         {"A,,INPUT,\"the Group \"\"apc\"\" is not a method (APC, NAC, EM, ACC, NCC, PCC, NRD, exact case)\",X:2,,"}},
        {"rows of one spell with different methods",
         apc + "A,APC,60,1,1,11,I219\nA,EM,61,1,1,11,I219\n",
         {},
         0,
         "",
         {"A,,INPUT,\"the spell's rows name different methods: \"\"APC\"\" on line 2, \"\"EM\"\" on this one\",X:3,,"}},
        {"an episode order that is no whole number",
         "SpellId,EPIORDER,Age\nA,1e3,60\nB,1.5,60\nC,100000000000000000000,60\nC,1,61\n",
         {"--method", "EM", "--episode-order", "EPIORDER"},
         0,
         "",
         {"A,,INPUT,\"the episode order \"\"1e3\"\" is not a whole number\",X:2,,",
          "B,,INPUT,\"the episode order \"\"1.5\"\" is not a whole number\",X:3,,"}},
        {"a semicolon file without --delimiter",
         "SpellId;Age;SEX\nA;60;1\n",
         {"--spell-key", "SpellId"},
         2,
         ":1: the header is one column, \"SpellId;Age;SEX\": the text looks delimited by ';' (give --delimiter ';')",
         {}},
        {"UTF-16 text",
         std::string("\xFF\xFES\0p\0e\0l\0l\0I\0d\0\n\0", 18),
         {},
         3,
         ":1: not CSV text: it looks like UTF-16 text (velmar reads UTF-8: convert it first, e.g. iconv -f UTF-16 -t "
         "UTF-8 FILE | velmar group --format csv)",
         {}},
        {"a gzip file",
         std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03SpellId\n", 18),
         {},
         3,
         ":1: not CSV text: it looks like a gzip-compressed file (decompress it first: zcat FILE | velmar group "
         "--format "
         "csv)",
         {}},
        {"old Mac line ends",
         "SpellId,Age\rA,60\rB,61\r",
         {},
         3,
         ":1: a carriage return outside quotes ends no line (old Mac line ends)",
         {}},
        {"a lone carriage return among line feeds",
         "SpellId,Age\nA,60\nB,6\r1\n",
         {},
         3,
         ":3: a carriage return outside quotes ends no line",
         {}},
    };
    for (const Case& c : cases) {
        TemporaryDirectory scratch;
        std::vector<std::string> options = c.options;
        // A case that neither gives --method nor mentions Group in its extract gets EM, so that a
        // missing method is not the mistake being reported.
        if (std::find(options.begin(), options.end(), "--method") == options.end() &&
            c.extract.find("Group") == std::string::npos) {
            options.insert(options.end(), {"--method", "EM"});
        }
        // One thread and three must give the same rows and messages. Both runs share the case's
        // scratch directory, so the second publishes over the tables of the first.
        for (const char* jobs : {"1", "3"}) {
            std::vector<std::string> withJobs = options;
            withJobs.insert(withJobs.end(), {"--jobs", jobs});
            ExtractRun run = groupExtract(scratch, c.extract, withJobs);
            EXPECT_EQ(run.result.exitCode, c.exitCode) << c.name << ": " << run.result.err;
            // A text that starts with a colon is a position in the extract, as in ":3: a carriage
            // return", and gets the path put before it.
            const std::string said = c.said.rfind(":", 0) == 0 ? run.source + c.said : c.said;
            EXPECT_NE(run.result.err.find(said), std::string::npos) << c.name << ": " << run.result.err;
            // A refused run must leave no table, so there is nothing further to read for this
            // case.
            if (c.exitCode != 0) {
                EXPECT_TRUE(leftNothingIn(run.tables)) << c.name;
                continue;
            }
            std::vector<std::string> expected;
            // The last ",X:" is the one replaced, as the message before it may hold any text:
            // ",X:2,," becomes a comma, the path and ":2,,". The loop variable is a copy because
            // replace changes it.
            for (std::string row : c.inputRows)
                expected.push_back(row.replace(row.rfind(",X:"), 3, "," + run.source + ":"));
            EXPECT_EQ(inputErrors(run.tables), expected) << c.name << ", jobs " << jobs;
            const std::string summary = readFile(run.tables / "summary.json");
            // Each spell rejected here has exactly one INPUT row, so the summary's count must
            // equal the number of rows.
            EXPECT_NE(summary.find("\"spellsRejected\": " + std::to_string(expected.size())), std::string::npos)
                << c.name << ": " << summary;
        }
    }

    // A 20-digit episode number is large, not small.
    TemporaryDirectory scratch;
    // The first row's number is beyond what a signed 64-bit integer can hold. If it overflowed or
    // counted as zero, that episode would sort ahead of number 2.
    ExtractRun ordered = groupExtract(scratch, "SpellId,EPIORDER,Id,Age\nC,100000000000000000000,big,60\nC,2,two,61\n",
                                      {"--method", "EM", "--episode-order", "EPIORDER", "--output-format", "jsonl"});
    ASSERT_EQ(ordered.result.exitCode, 0) << ordered.result.err;
    const std::string responses = readFile(ordered.tables);
    // Checked first because a missing "big" would be found at npos, the largest position, and the
    // comparison below would then pass by accident.
    ASSERT_NE(responses.find("\"big\""), std::string::npos) << responses;
    EXPECT_LT(responses.find("\"two\""), responses.find("\"big\"")) << responses;
}

TEST(GroupCsvEdges, ASpellKeyBackFromAnEarlierFileNamesThatFile) {
    TemporaryDirectory scratch;
    writeFile(scratch.path() / "a.csv", "SpellId,Age\nA,60\nB,61\n");
    writeFile(scratch.path() / "b.csv", "SpellId,Age\nC,62\nA,63\n");
    VelmarResult result = runVelmar({"group", "--quiet", "--data", demoDataDirectory(), "--method", "EM", "-o",
                                     (scratch.path() / "tables").string(), (scratch.path() / "a.csv").string(),
                                     (scratch.path() / "b.csv").string()});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.err.find((scratch.path() / "b.csv").string() +
                              ":3: the spell key \"A\" comes back from an earlier "
                              "file (its spell began on line 2 of " +
                              (scratch.path() / "a.csv").string() + ")"),
              std::string::npos)
        << result.err;
}

TEST(GroupCsvEdges, TheSummaryKeepsTheFieldOfEachGroupingError) {
    TemporaryDirectory scratch;
    // The extract has no SEX or ADMIMETH column at all and leaves Age empty, so several fields of
    // one spell are reported blank with the same words.
    ExtractRun run = groupExtract(scratch, "SpellId,Age,Diagnosis_1\nA,,I219\n", {"--method", "APC"});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    const std::string summary = readFile(run.tables / "summary.json");
    // "is blank" of SEX and of ADMIMETH are two entries, each with its field.
    EXPECT_NE(summary.find("{\n      \"field\": \"SEX\",\n      \"message\": \"is blank\",\n      \"count\": 1\n    }"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("\"field\": \"ADMIMETH\",\n      \"message\": \"is blank\""), std::string::npos) << summary;
}

// The tables are renamed into place one by one; summary.json goes last, and
// the previous one first, so that a directory whose tables come from two
// runs has no summary.json. strace kills velmar at its third rename, between
// two tables.
TEST(GroupCsvEdges, AKillWhileTheTablesArePublishedLeavesNoSummaryBesideThem) {
    if (runProgram({"strace", "-V"}).exitCode != 0)
        GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
    TemporaryDirectory scratch;
    const std::string header = "SpellId,Age,SEX,CLASSPAT,ADMIMETH,Diagnosis_1\n";
    // Puts a complete set in place first, so that the interrupted run has an older summary.json
    // that it must take away.
    ExtractRun first = groupExtract(scratch, header + "A,60,1,1,11,I219\nB,70,2,1,11,K802\n", {"--method", "APC"});
    ASSERT_EQ(first.result.exitCode, 0) << first.result.err;
    ASSERT_TRUE(fs::exists(first.tables / "summary.json"));
    // Three spells instead of two, so that the length of spells.csv tells which run wrote it.
    writeFile(first.source, header + "C,60,1,1,11,I219\nD,70,2,1,11,K802\nE,80,1,1,11,I219\n");
    // All three rename calls are named, since a C library may use any of them to rename a file. -f
    // follows the threads velmar starts, and the trace itself is thrown away.
    VelmarResult killed =
        runProgram({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
                    "inject=rename,renameat,renameat2:signal=KILL:when=3", velmarPath().string(), "group", "--quiet",
                    "--data", demoDataDirectory(), "--method", "APC", "-o", first.tables.string(), first.source});
    // 128 plus the signal number is the usual exit code for a program ended by a signal; 9 is
    // SIGKILL, which no program can catch to tidy up.
    EXPECT_EQ(killed.exitCode, 128 + 9) << killed.err;
    // A header and the spells C, D and E make four lines, where the first run's file had three.
    EXPECT_EQ(splitLines(readFile(first.tables / "spells.csv")).size(), 4u) << "the second run's spells are in place";
    EXPECT_FALSE(fs::exists(first.tables / "summary.json")) << "a summary of the first run beside tables of the second";

    // The temporaries of the files not yet renamed stay behind: nothing can
    // remove them at a SIGKILL. Beside them, files the next run must leave
    // be: one of a process that runs (this one), one that another machine's
    // run would hold locked, other names, and no regular file.
    std::vector<std::string> left = hiddenFiles(first.tables);
    // An ASSERT, because the name taken apart next is the first of this list.
    ASSERT_EQ(left.size(), 3u);
    // Takes the process number out of a leftover's name. ".velmar-" is 8 characters long, so a
    // name such as ".errors.csv.velmar-4711-2.tmp" leaves "4711-2.tmp", and the part before the
    // dash is "4711".
    const std::string dead = left.front().substr(left.front().find(".velmar-") + 8);
    const std::string deadProcess = dead.substr(0, dead.find('-'));
    // In order: a temporary of this living process; one with the dead run's number that will be
    // locked; one for notes.txt, which is no table; one whose last part is x and not a number; and
    // one that will be a directory.
    const std::vector<std::string> kept = {
        ".spells.csv.velmar-" + std::to_string(getpid()) + "-9.tmp", ".errors.csv.velmar-" + deadProcess + "-9.tmp",
        ".notes.txt.velmar-" + deadProcess + "-0.tmp", ".spells.csv.velmar-" + deadProcess + "-x.tmp",
        ".episodes.csv.velmar-" + deadProcess + "-1.tmp"};
    // The last name is left out of the loop because it is made as a directory on the next line.
    for (std::size_t index = 0; index + 1 < kept.size(); ++index) writeFile(first.tables / kept[index], "kept");
    fs::create_directory(first.tables / kept.back());
    // The lock belongs to this open descriptor, so velmar, being another process, cannot take it.
    // The descriptor must stay open until the next run has ended, as closing it gives the lock up.
    const int locked = ::open((first.tables / kept[1]).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(locked, LOCK_EX), 0);

    // The next run that ends removes the dead run's temporaries, says so, and
    // publishes a whole set again.
    ExtractRun again = groupExtract(scratch, header + "F,60,1,1,11,I219\n", {"--method", "APC"});
    ::close(locked);
    ASSERT_EQ(again.result.exitCode, 0) << again.result.err;
    EXPECT_EQ(
        again.result.err.rfind("velmar: removed 3 temporary files that a run killed before it finished had left in " +
                                   first.tables.string() + ": ",
                               0),
        0u)
        << again.result.err;
    for (const std::string& name : left) EXPECT_NE(again.result.err.find(name), std::string::npos) << name;
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    // Equality checks both ways at once: the leftovers are gone, the planted names are still
    // there, and the new run has added no temporary of its own.
    EXPECT_EQ(hiddenFiles(again.tables), expected);
    // The new summary counts the single spell F, so it belongs to the tables that now stand beside
    // it.
    EXPECT_NE(readFile(again.tables / "summary.json").find("\"spells\": 1,"), std::string::npos);
}

// Under a limit on the address space, from one too small to load the program
// up to one that holds a few threads, every run either ends as an unlimited
// one does (with fewer threads, said in a warning) or stops with exit 3
// naming the reason; none aborts, and none leaves a temporary file.
TEST(GroupCsvEdges, ThreadsThatCannotStartEndTheRunCleanlyOrLeaveItFewerThreads) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitized velmar maps far more address space than any such limit";
#endif
    if (runProgram({"prlimit", "--version"}).exitCode != 0) GTEST_SKIP() << "prlimit is not installed";
    TemporaryDirectory scratch;
    const fs::path extract = scratch.path() / "x.csv";
    std::string rows = "SpellId,Age,SEX,CLASSPAT,ADMIMETH,Diagnosis_1\n";
    // 300 spells with ages from 60 to 69, for example "S12,62,1,1,11,I219" for spell 12.
    for (int spell = 0; spell < 300; ++spell)
        rows += "S" + std::to_string(spell) + ",6" + std::to_string(spell % 10) + ",1,1,11,I219\n";
    writeFile(extract, rows);
    const fs::path requests = scratch.path() / "x.jsonl";
    writeFile(requests, readFile(fs::path(sourceDir) / "examples" / "em.requests.jsonl"));
    // A command line to try under each limit. run adds the data directory where it is needed, then
    // -o with the output, then the input.
    struct Command {
        const char* name;
        std::vector<std::string> arguments;  // after the program; the output follows "-o"
        const char* output;                  // a file or a directory
    };
    const Command commands[] = {
        {"tables from an extract on 1024 threads", {"group", "--quiet", "--jobs", "1024", "--method", "APC"}, "tables"},
        {"JSON Lines on the default threads", {"group", "--quiet"}, "responses.jsonl"},
        {"compare", {"compare", "--quiet", "--old", demoDataDirectory(), "--new", demoDataDirectory()}, "compared"},
    };
    for (const Command& command : commands) {
        auto run = [&](const fs::path& output, std::optional<long> megabytes) {
            std::vector<std::string> line;
            // prlimit sets the limit and then starts velmar under it. The shift turns megabytes
            // into bytes: 16 << 20 is 16777216. Without a value, velmar is started directly and
            // serves as the yardstick.
            if (megabytes) line = {"prlimit", "--as=" + std::to_string(*megabytes << 20), "--"};
            line.push_back(velmarPath().string());
            line.insert(line.end(), command.arguments.begin(), command.arguments.end());
            // compare has its data directories already, in --old and --new.
            if (command.arguments.front() != "compare") line.insert(line.end(), {"--data", demoDataDirectory()});
            line.insert(line.end(), {"-o", output.string()});
            line.push_back(command.arguments.front() == "compare"    ? requests.string()
                           : std::string(command.output) == "tables" ? extract.string()
                                                                     : requests.string());
            return runProgram(line);
        };
        // Turns an output into one string for comparison: a file as it is, a directory as its
        // sorted file names with their contents. For summary.json only the name counts, and an
        // output that does not exist gives an empty string.
        auto contents = [](const fs::path& output) {
            std::string all;
            if (fs::is_directory(output)) {
                std::vector<fs::path> files;
                for (const auto& entry : fs::directory_iterator(output)) files.push_back(entry.path());
                std::sort(files.begin(), files.end());
                for (const fs::path& file : files) {
                    all += file.filename().string() + "\n";
                    if (file.filename() != "summary.json") all += readFile(file);  // it names the inputs
                }
            } else if (fs::exists(output)) {
                all = readFile(output);
            }
            return all;
        };
        const fs::path unlimitedOutput = scratch.path() / (std::string("unlimited-") + command.output);
        VelmarResult unlimited = run(unlimitedOutput, std::nullopt);
        ASSERT_EQ(unlimited.exitCode, 0) << command.name << ": " << unlimited.err;
        const std::string expected = contents(unlimitedOutput);
        // Counts the runs that finished with fewer threads than asked for, which the check after
        // the loop needs.
        int fewerThreads = 0;
        // 25 limits from 16 to 400 MB. Where a run changes from failing to succeeding depends on
        // the machine, so the whole range is tried and each result is judged by its exit code.
        for (long megabytes = 16; megabytes <= 400; megabytes += 16) {
            const fs::path output = scratch.path() / (std::to_string(megabytes) + "-" + command.output);
            VelmarResult limited = run(output, megabytes);
            const std::string where = std::string(command.name) + " within " + std::to_string(megabytes) + " MB";
            // The dynamic loader gave up before velmar's own code ran, so there is no message or
            // output of velmar to check.
            if (limited.exitCode == 127) {  // the loader could not map the program's libraries
                EXPECT_NE(limited.err.find("error while loading shared libraries"), std::string::npos) << where;
                continue;
            }
            ASSERT_TRUE(limited.exitCode == 0 || limited.exitCode == 3)
                << where << ": exit " << limited.exitCode << ", " << limited.err;
            if (limited.exitCode == 0) {
                // A run with fewer threads may take longer but must write the same answers as the
                // unlimited one.
                EXPECT_EQ(contents(output), expected) << where;
                if (limited.err.find("grouping threads could start") != std::string::npos) ++fewerThreads;
            } else {
                // Memory can run out at different points, in starting a thread or in an ordinary
                // allocation, so any of three wordings is accepted as a named reason.
                EXPECT_TRUE(limited.err.find("cannot start") != std::string::npos ||
                            limited.err.find("would not start a thread") != std::string::npos ||
                            limited.err.find("out of memory") != std::string::npos)
                    << where << ": " << limited.err;
            }
            // Temporaries are looked for inside an output directory, or beside the output when it
            // is a single file or was never made.
            const fs::path directory = fs::is_directory(output) ? output : output.parent_path();
            for (const auto& entry : fs::directory_iterator(directory)) {
                EXPECT_EQ(entry.path().filename().string().find(".velmar-"), std::string::npos)
                    << where << ": " << entry.path() << " left";
            }
        }
        // Without this the loop could pass although every limit either stopped the run or did not
        // touch it, and the case of a reduced number of threads would go untested.
        EXPECT_GT(fewerThreads, 0) << command.name << ": no limit left the run fewer threads";
    }
}

}  // namespace
}  // namespace velmar::test
