// `velmar group` on CSV extracts and into tables: the example extract gives
// its recorded tables and the same responses as its JSON Lines twin; the
// tables of every example request file are its recorded responses
// flattened (checked by an independent reading in Python, with the csv
// module and pandas); bad input is reported with its file and line, loses
// no row and leaves no half-written table.
#include "VelmarProcess.h"

#include "support/ReferenceFiles.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

namespace fs = std::filesystem;

// Each test runs `velmar group` and judges it by its exit code, stdout, stderr and the files it
// writes. The input is either a recorded example under this directory or text built in the test
// and written to a scratch directory. The expected result is a recorded file, a literal, or the
// output of another run that must agree, for instance with another thread count or piece size. The
// small builders below supply arguments and rows to several tests, and some tests depend on the
// order of what they return.
const fs::path examples = fs::path(sourceDir) / "examples";
// The order matters only in that the thread-count tests join the tables in it before comparing.
// summary.json is left out because it holds the path of the input, so tests that want it read it
// separately.
const char* const tableNames[] = {"spells.csv", "episodes.csv", "unbundled.csv", "errors.csv"};

// The tail of the list is fixed: "-o", the directory, then the input file last. Callers edit it by
// position: they erase the two entries before the last, insert options in front of the last, or
// overwrite the last with another file. An argument added after "-o" breaks those edits.
std::vector<std::string> extractArguments(const fs::path& output, const std::string& jobs) {
    return {"group",
            "--jobs",
            jobs,
            "--data",
            demoDataDirectory(),
            "--method",
            "APC",
            "--columns",
            (examples / "apc-extract.columns").string(),
            "--spell-key",
            "PROVIDER_SPELL_ID",
            "--episode-order",
            "EPISODE_NO",
            "-o",
            output.string(),
            (examples / "apc-extract.csv").string()};
}

// The search resumes one character after each hit, so overlapping occurrences count too: "aa" is
// found twice in "aaa".
int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(GroupCsv, TheExampleExtractGivesItsRecordedTablesForAnyNumberOfThreads) {
    TemporaryDirectory scratch;
    // Each thread count writes to a directory of its own, so the file count at the end of the loop
    // sees the files of one run only.
    for (const char* jobs : {"1", "3"}) {
        fs::path output = scratch.path() / (std::string("tables-") + jobs);
        VelmarResult result = runVelmar(extractArguments(output, jobs));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        for (const char* name : tableNames) {
            EXPECT_EQ(readFile(output / name), readFile(examples / "apc-extract.tables" / name)) << name << ", jobs "
                                                                                                  << jobs;
        }
        // The summary names the input by its full path, which depends on where the sources lie,
        // while the recorded one has a relative path. The path is swapped before comparing. If the
        // summary lacks it, find gives npos and replace throws, which fails the test.
        std::string summary = readFile(output / "summary.json");
        const std::string input = (examples / "apc-extract.csv").string();
        summary.replace(summary.find(input), input.size(), "examples/apc-extract.csv");
        EXPECT_EQ(summary, readFile(examples / "apc-extract.tables" / "summary.json"));
        // Exactly one occurrence is asked for, so three threads must not each repeat the notice.
        // The line end in the searched text also proves that the list of ignored columns stops
        // after WARD_NAME.
        EXPECT_EQ(countOf(result.err, "columns that feed no data item (ignored): LOCAL_PATIENT_ID, WARD_NAME\n"), 1)
            << result.err;
        EXPECT_NE(result.err.find("rows read: 15 (15 grouped, 0 rejected)"), std::string::npos) << result.err;
        // Nothing but the tables is left in the directory.
        int files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(output)) ++files;
        // The four tables and summary.json.
        EXPECT_EQ(files, 5);
    }
}

TEST(GroupCsv, TheExampleExtractAndItsJsonLinesTwinGiveIdenticalResponses) {
    // The empty output directory is only a placeholder; it is erased on the next line together
    // with its "-o".
    std::vector<std::string> arguments = extractArguments("", "2");
    // The range is half open: it starts at "-o" and stops before the input file, which stays last.
    arguments.erase(arguments.end() - 3, arguments.end() - 1);  // no -o DIR
    arguments.insert(arguments.end() - 1, {"--output-format", "jsonl", "--quiet"});
    VelmarResult fromCsv = runVelmar(arguments);
    ASSERT_EQ(fromCsv.exitCode, 0) << fromCsv.err;
    // The twin is run without --method, --columns or the key options, so its lines alone must lead
    // to the same responses that the CSV run needs those options for.
    VelmarResult fromTwin = runVelmar({"group", "--quiet", "--data", demoDataDirectory(),
                                       (examples / "apc-extract.requests.jsonl").string()});
    ASSERT_EQ(fromTwin.exitCode, 0) << fromTwin.err;
    EXPECT_EQ(fromCsv.out, fromTwin.out);
    EXPECT_EQ(fromCsv.out, readFile(examples / "apc-extract.responses.jsonl"));
    // The extract's 15 rows make 13 spells, and there is one response line for each spell.
    EXPECT_EQ(splitLines(fromCsv.out).size(), 13u);
}

// The parameter is the stem of an example's file names: "em" stands for em.requests.jsonl and
// em.responses.jsonl.
class GroupCsvExamples : public ::testing::TestWithParam<const char*> {};

// The tables are not compared with recorded tables here. A Python script gets the schema, the
// recorded responses and the directory of fresh tables, and its exit status decides the test.
TEST_P(GroupCsvExamples, TablesAreTheRecordedResponsesFlattened) {
    TemporaryDirectory scratch;
    VelmarResult schema = runVelmar({"schema", "--compact", "--data", demoDataDirectory()});
    ASSERT_EQ(schema.exitCode, 0);
    // The schema is written beside the tables directory, not into it, so the directory handed to
    // the script holds only what the group run wrote.
    writeFile(scratch.path() / "schema.json", schema.out);
    const std::string name = GetParam();
    VelmarResult result = runVelmar({"group", "--quiet", "--jobs", "2", "--data", demoDataDirectory(),
                                     "--output-format", "csv", "-o", (scratch.path() / "tables").string(),
                                     (examples / (name + ".requests.jsonl")).string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // popen passes this line to a shell, so the paths are quoted to stay whole if they contain
    // spaces. 2>&1 sends the script's error text down the same pipe, where it becomes the failure
    // message.
    const std::string command = "/usr/bin/python3 '" + (fs::path(sourceDir) / "tests/tools/check_response_tables.py").string() +
                                "' '" + (scratch.path() / "schema.json").string() + "' '" +
                                (examples / (name + ".responses.jsonl")).string() + "' '" +
                                (scratch.path() / "tables").string() + "' 2>&1";
    // A null result means that the pipe or process could not be made. If the interpreter cannot be
    // started, the shell still runs, and this shows as a non-zero status from pclose.
    std::FILE* checker = popen(command.c_str(), "r");
    ASSERT_NE(checker, nullptr);
    std::string said;
    char chunk[4096];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, checker)) said.append(chunk, got);
    // The pipe has been read to its end by now, so the script cannot be stuck writing to a full
    // pipe while pclose waits for it. A status of 0 means a normal exit with code 0.
    EXPECT_EQ(pclose(checker), 0) << said;
}

INSTANTIATE_TEST_SUITE_P(EveryExample, GroupCsvExamples,
                         ::testing::Values("apc", "em", "nac", "acc", "pcc", "ncc", "nrd", "apc-extract"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 // GoogleTest does not accept a hyphen in a test name, so
                                 // "apc-extract" becomes "apc_extract". The file names still use
                                 // the unchanged parameter.
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

// Seven columns, matching the seven fields that row() makes. The tests of wrong widths and the
// line numbers in the expected messages count on this header being a single line.
const std::string header = "SpellId,Age,SEX,CLASSPAT,ADMIMETH,Diagnosis_1,Procedure_1\n";

// Nothing is quoted or escaped, so a key or age with a comma in it would change the width of the
// row.
std::string row(const std::string& key, const std::string& age) {
    return key + "," + age + ",1,1,11,I219,K634\n";
}

TEST(GroupCsv, ARowOfTheWrongWidthRejectsItsSpellOnlyAndEveryRowIsCounted) {
    TemporaryDirectory scratch;
    writeFile(scratch.path() / "x.csv",
              header + row("A", "60") + row("A", "61") + "B,62,1\n" + row("C", "63") + row("D", "64") + "D,1,1,1,1,1,1,9\n");
    VelmarResult result = runVelmar({"group", "--method", "APC", "--data", demoDataDirectory(), "-o",
                                     (scratch.path() / "out").string(), (scratch.path() / "x.csv").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string source = (scratch.path() / "x.csv").string();
    std::string inputErrors;
    for (const std::string& line : splitLines(readFile(scratch.path() / "out" / "errors.csv"))) {
        // Only errors about the input are kept, so errors from the grouping itself would not
        // disturb the comparison. The tables end their lines with CRLF; the carriage return stays
        // on the split line, which is why the expected text has "\r\n".
        if (line.find(",INPUT,") != std::string::npos) inputErrors += line + "\n";
    }
    EXPECT_EQ(inputErrors, "B,,INPUT,\"the row has 3 fields, the header 7\"," + source + ":4,,\r\n"
                           "D,,INPUT,\"the row has 8 fields, the header 7\"," + source + ":7,,\r\n");
    std::vector<std::string> spells = splitLines(readFile(scratch.path() / "out" / "spells.csv"));
    // This must stop the test on a wrong count, because the next lines index the second and third
    // entries.
    ASSERT_EQ(spells.size(), 3u);  // the header, A and C
    EXPECT_EQ(spells[1].substr(0, 2), "A,");
    EXPECT_EQ(spells[2].substr(0, 2), "C,");
    const std::string summary = readFile(scratch.path() / "out" / "summary.json");
    EXPECT_NE(summary.find("\"rowsRead\": 6,\n  \"rowsGrouped\": 3,\n  \"rowsRejected\": 3,\n  \"spellsRejected\": 2"),
              std::string::npos)
        << summary;
}

// Exit code 3 goes with faults in the data, 2 with an option that the header cannot satisfy.
// Several cases have good rows before the fault, so the empty output directory also shows that
// rows already read leave nothing behind.
TEST(GroupCsv, RefusesBadInputNamingTheFileAndLineAndLeavesNoTables) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> options;
        int exitCode;
        // The test puts the path of its scratch file in front. A message that starts with ":3:"
        // therefore names a line, while one that starts with ": " concerns the file as a whole.
        std::string message;  // after "<file>"
    };
    const Case cases[] = {
        {"an unterminated quote at the end", header + row("A", "60") + "B,\"61,1,1,11,I219,K634\n", {}, 3,
         ":3: a quoted field is not closed at the end of the text"},
        {"a header with a duplicate column", "SpellId,Age,Age\nA,1,2\n", {}, 3,
         ":1: the header names the column \"Age\" twice (columns 2 and 3)"},
        {"an empty file", "", {}, 3, ": the file is empty: there is no header row"},
        {"JSON Lines given as CSV", "{\"Group\":\"APC\",\"Spell\":{}}\n", {}, 3, ":1: not CSV"},
        {"plain text", "hello world\nsecond line\n", {}, 3, ":1: no column of the header feeds a data item"},
        {"a spell key that comes back", header + row("A", "60") + row("B", "61") + row("A", "62"), {}, 3,
         ":4: the spell key \"A\" comes back after other keys (its spell began on line 2)"},
        {"a spell-key column the header lacks", header + row("A", "60"), {"--spell-key", "PROVSPNO"}, 2,
         ": the header has no spell-key column \"PROVSPNO\""},
    };
    for (const Case& c : cases) {
        TemporaryDirectory scratch;
        const std::string source = (scratch.path() / "x.csv").string();
        writeFile(source, c.text);
        std::vector<std::string> arguments{"group", "--method", "APC", "--data", demoDataDirectory(), "-o",
                                           (scratch.path() / "out").string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(source);
        VelmarResult result = runVelmar(arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find(source + c.message), std::string::npos) << c.name << ": " << result.err;
        // With an error code, the iterator over a directory that does not exist is simply at its
        // end instead of throwing. A run that never made the directory and one that left it empty
        // both count as zero files.
        std::error_code ignored;
        int left = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(scratch.path() / "out", ignored)) ++left;
        EXPECT_EQ(left, 0) << c.name << ": files left in the output directory";
    }
}

TEST(GroupCsv, ReadsTheDialectsAndGathersScatteredSpellsOnRequest) {
    TemporaryDirectory scratch;
    auto group = [&](const std::string& file, const std::string& text, std::vector<std::string> options) {
        writeFile(scratch.path() / file, text);
        std::vector<std::string> arguments{"group", "--quiet", "--method", "APC", "--data", demoDataDirectory(),
                                           "--output-format", "jsonl"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back((scratch.path() / file).string());
        return runVelmar(arguments);
    };
    // This run is the reference for the whole test: two spells, A with two rows and B with one.
    // Every dialect below carries the same rows and must give the same bytes.
    VelmarResult plain = group("plain.csv", header + row("A", "60") + row("A", "61") + row("B", "62"), {});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ASSERT_EQ(splitLines(plain.out).size(), 2u);
    // Replacing every comma is enough here, because the header and rows contain no quoted field
    // with a comma inside.
    auto tabs = [](std::string text) {
        for (char& c : text) {
            if (c == ',') c = '\t';
        }
        return text;
    };
    auto semicolons = [](std::string text) {
        for (char& c : text) {
            if (c == ',') c = ';';
        }
        return text;
    };
    auto crlf = [](const std::string& text) {
        std::string out;
        for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    const std::string body = header + row("A", "60") + row("A", "61") + row("B", "62");
    EXPECT_EQ(group("t.tsv", tabs(body), {}).out, plain.out) << "a .tsv file is tab-separated";
    EXPECT_EQ(group("s.txt", semicolons(body), {"--format", "csv", "--delimiter", ";"}).out, plain.out);
    EXPECT_EQ(group("bom.csv", "\xEF\xBB\xBF" + crlf(body), {}).out, plain.out) << "CRLF and a byte-order mark";
    // Standard input has no file extension to tell the format by, so --format csv is given. The
    // text is passed as the second argument of runVelmar.
    VelmarResult fromStdin = runVelmar({"group", "--quiet", "--method", "APC", "--data", demoDataDirectory(),
                                        "--format", "csv", "--output-format", "jsonl", "-"},
                                       body);
    EXPECT_EQ(fromStdin.out, plain.out) << fromStdin.err;

    // A's rows lie on either side of B's. Read in order, the key A comes back and the run exits
    // with 3; gathered, A gets its rows 60 and 61 together again and the output equals the
    // reference.
    const std::string scattered = header + row("A", "60") + row("B", "62") + row("A", "61");
    EXPECT_EQ(group("scattered.csv", scattered, {}).exitCode, 3);
    EXPECT_EQ(group("gathered.csv", scattered, {"--gather-spells"}).out, plain.out);
    // The extract has three rows, one more than this limit allows to be held.
    VelmarResult limited = group("limited.csv", scattered, {"--gather-spells", "--gather-limit", "2"});
    EXPECT_EQ(limited.exitCode, 3);
    EXPECT_NE(limited.err.find("more than 2 rows to hold while gathering spells"), std::string::npos) << limited.err;
}

// Long extracts are cut into pieces that the grouping threads parse: the
// cuts fall inside long spells, after short rows, among quoted line ends, and
// every spell, row number and line number must come out as one reading of
// the whole text gives them (the gathering reader, which reads it whole, is
// the reference).
TEST(GroupCsv, PiecesOfALongExtractGiveWhatOneReadingGives) {
    TemporaryDirectory scratch;
    // The key is the last column, so a row cut short loses it and can be tied to a spell only by
    // its position.
    const std::string keyLast = "Age,SEX,CLASSPAT,ADMIMETH,Diagnosis_1,Procedure_1,SpellId\n";
    std::string keyed = keyLast;
    std::string keyless = "Age,SEX,CLASSPAT,ADMIMETH,Diagnosis_1,Procedure_1\n";
    // The number of the last line written so far, starting with the header. A row adds one, and
    // one with a line end inside quotes adds two, so after the loop line + 1 is where appended
    // text begins.
    int line = 1;
    int shortRows = 0;
    for (int spell = 0; spell < 120; ++spell) {
        // Every seventh spell grows with its number, up to 1 + 119 * 3 = 358 rows, far more than
        // one 1500-byte piece holds. The others have one to four rows.
        const int rows = spell % 7 == 0 ? 1 + spell * 3 : 1 + spell % 4;  // spells of up to 358 rows
        for (int at = 0; at < rows; ++at) {
            const std::string age = std::to_string(20 + (spell + at) % 60);
            const std::string key = "K" + std::to_string(spell);
            // Only the second row of a spell is cut short, so a row with the key always comes
            // before it. Spells with a single row, such as 16, get none; the eight that do are 5,
            // 27, 38, 49, 71, 82, 93 and 115.
            if (spell % 11 == 5 && at == 1) {
                keyed += age + ",1\n";  // too short to hold the key: it rejects the spell in hand
                ++shortRows;
            } else if (spell % 13 == 3) {
                keyed += age + ",1,1,11,\"I2\n19\",K634," + key + "\n";  // a code with a line end in it
                ++line;
            } else {
                keyed += age + ",1,1,11,I219,K634," + key + "\n";
            }
            // This twin gets a full row for every row above, even for a short one. Without a key
            // column each row is a spell of its own, known by its row number.
            keyless += age + ",1,1,11,I219,K634\n";
            ++line;
        }
    }
    writeFile(scratch.path() / "keyed.csv", keyed);
    writeFile(scratch.path() / "keyless.csv", keyless);
    auto group = [&](const std::string& file, std::vector<std::string> options) {
        std::vector<std::string> arguments{"group", "--quiet", "--method", "APC", "--data", demoDataDirectory(),
                                           "--output-format", "jsonl"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back((scratch.path() / file).string());
        return runVelmar(arguments);
    };
    // Pieces of about 1500 bytes, or a spell each.
    for (const auto& [jobs, bytes] : {std::pair{"1", "1500"}, {"3", "1500"}, {"3", "1"}}) {
        SCOPED_TRACE(std::string(jobs) + " threads, pieces of " + bytes + " bytes");
        VelmarResult pieces = group("keyed.csv", {"--jobs", jobs, "--batch-bytes", bytes});
        ASSERT_EQ(pieces.exitCode, 0) << pieces.err;
        VelmarResult whole = group("keyed.csv", {"--jobs", jobs, "--gather-spells"});
        ASSERT_EQ(whole.exitCode, 0) << whole.err;
        // Gathering makes a short row a spell of its own (it may belong
        // anywhere); read in order it rejects the spell in hand.
        std::vector<std::string> pieceLines = splitLines(pieces.out);
        std::vector<std::string> wholeLines = splitLines(whole.out);
        ASSERT_EQ(pieceLines.size(), 120u);
        int rejected = 0;
        for (std::size_t at = 0, other = 0; at < pieceLines.size(); ++at, ++other) {
            if (pieceLines[at] == "{}") {
                ++rejected;
                other += 1;  // the short row's spell of its own
                continue;
            }
            ASSERT_LT(other, wholeLines.size());
            EXPECT_EQ(pieceLines[at], wholeLines[other]) << "spell " << at;
        }
        // Each short row lands in a different spell, so the number of {} answers must equal the
        // number of short rows. More would mean that a cut had spoilt a sound spell.
        EXPECT_EQ(rejected, shortRows);
        // A check on the generated data: if the pattern above changed so that few short rows
        // arose, the comparison would pass without testing them.
        EXPECT_GT(shortRows, 5);
        VelmarResult numbered = group("keyless.csv", {"--jobs", jobs, "--batch-bytes", bytes});
        ASSERT_EQ(numbered.exitCode, 0) << numbered.err;
        std::vector<std::string> rows = splitLines(numbered.out);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(std::count(keyless.begin(), keyless.end(), '\n') - 1));
        // The last response must carry the row's number in the whole extract, not its number
        // within the last piece.
        EXPECT_NE(rows.back().find("\"Id\":\"" + std::to_string(rows.size()) + "\""), std::string::npos) << rows.back();
        EXPECT_EQ(numbered.out, group("keyless.csv", {"--jobs", jobs, "--gather-spells"}).out);
    }

    // A key that comes back, and a fault of the text, far into the extract:
    // named at their lines, whatever piece they fall in.
    const std::string comesBack = keyed + "40,1,1,11,I219,K634,K3\n";
    writeFile(scratch.path() / "back.csv", comesBack);
    VelmarResult back = group("back.csv", {"--jobs", "3", "--batch-bytes", "1500"});
    EXPECT_EQ(back.exitCode, 3);
    EXPECT_NE(back.err.find(":" + std::to_string(line + 1) + ": the spell key \"K3\" comes back after other keys"),
              std::string::npos)
        << back.err;
    // A quote stands in the middle of an unquoted field. The whole body follows again, so the
    // faulty line is far from the end, and the keys that come back after it must not be reported
    // in its place.
    writeFile(scratch.path() / "broken.csv", keyed + "40,1,1,11,I2\"19,K634,K999\n" + keyed.substr(keyLast.size()));
    VelmarResult broken = group("broken.csv", {"--jobs", "3", "--batch-bytes", "1500"});
    EXPECT_EQ(broken.exitCode, 3);
    EXPECT_NE(broken.err.find("broken.csv:" + std::to_string(line + 1) + ": not CSV"), std::string::npos) << broken.err;
}

TEST(GroupCsv, RefusesAMappingThatNamesAnItemNoMethodHas) {
    TemporaryDirectory scratch;
    writeFile(scratch.path() / "x.csv", header + row("A", "60"));
    writeFile(scratch.path() / "map", "AGE,Age\nDIAG_01..DIAG_20,Diagnosis\nOPER_01,Procedur\n");
    VelmarResult result = runVelmar({"group", "--data", demoDataDirectory(), "--method", "APC", "--columns",
                                     (scratch.path() / "map").string(), "-o", (scratch.path() / "out").string(),
                                     (scratch.path() / "x.csv").string()});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find((scratch.path() / "map").string() + ":3: no method takes the item Procedur"),
              std::string::npos)
        << result.err;
}

TEST(GroupCsv, LargeExtractsGiveTheSameTablesForEveryNumberOfThreads) {
    TemporaryDirectory scratch;
    std::string extract = readFile(examples / "apc-extract.csv");
    const std::string head = extract.substr(0, extract.find('\n') + 1);
    // The header is split off so that it is written once, with 200 copies of the rows below it.
    const std::string body = extract.substr(head.size());
    std::string large = head;
    for (int copy = 0; copy < 200; ++copy) {
        std::string part = body;
        // Every copy needs keys of its own, or the second would bring back the keys of the first
        // and the run would be refused. In copy 12, "SP1" becomes "C12-", which cannot match
        // again, so the search moves on to the next key.
        for (std::size_t at = part.find("SP1"); at != std::string::npos; at = part.find("SP1", at + 1)) {
            part.replace(at, 3, "C" + std::to_string(copy) + "-");
        }
        large += part;
    }
    writeFile(scratch.path() / "large.csv", large);
    std::string first;
    for (const char* jobs : {"1", "4", "7"}) {
        std::vector<std::string> arguments = extractArguments(scratch.path() / jobs, jobs);
        arguments.back() = (scratch.path() / "large.csv").string();
        // Pieces of a few spells.
        arguments.insert(arguments.end() - 1, {"--batch-bytes", "2000"});
        VelmarResult result = runVelmar(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::string all;
        for (const char* name : tableNames) all += readFile(scratch.path() / jobs / name);
        // The single-threaded run comes first and becomes the reference. Its spells are also
        // counted, one header and 200 * 13 rows, so that equal but incomplete tables cannot pass.
        if (first.empty()) {
            first = all;
            EXPECT_EQ(splitLines(readFile(scratch.path() / jobs / "spells.csv")).size(), 1u + 200 * 13);
        } else {
            EXPECT_EQ(all, first);
        }
    }
}

// Request lines into tables: blank lines, a line that is not JSON and one
// that is not a request among them, cut into batches of a few lines.
TEST(GroupCsv, JsonLinesIntoTablesGiveTheSameTablesForEveryNumberOfThreads) {
    TemporaryDirectory scratch;
    const std::vector<std::string> requests = splitLines(readFile(examples / "apc-extract.requests.jsonl"));
    std::string lines;
    for (int copy = 0; copy < 40; ++copy) {
        for (const std::string& request : requests) lines += request + (copy % 3 == 0 ? "\r\n" : "\n");
        // Copies are followed in turn by an empty line and one with a single space, by text that
        // is not JSON, by JSON that is not an object, and twice by nothing. The different lengths
        // also shift where batches end.
        lines += copy % 5 == 0 ? "\n \n" : copy % 5 == 1 ? "not json\n" : copy % 5 == 2 ? "[1]\n" : "";
    }
    writeFile(scratch.path() / "requests.jsonl", lines);
    std::string first;
    // The first pair, with its large batches, is the reference. The last allows one byte per
    // batch, less than any line.
    for (const auto& [jobs, bytes] : {std::pair{"1", "262144"}, {"1", "700"}, {"5", "700"}, {"5", "1"}}) {
        const fs::path out = scratch.path() / (std::string(jobs) + "-" + bytes);
        VelmarResult result =
            runVelmar({"group", "--quiet", "--data", demoDataDirectory(), "--output-format", "csv", "--jobs", jobs,
                       "--batch-bytes", bytes, "-o", out.string(), (scratch.path() / "requests.jsonl").string()});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::string all;
        for (const char* name : tableNames) all += readFile(out / name);
        // All runs read the same file, so the path in the summary is the same and needs no
        // replacing. The summary must not depend on threads or batch size either.
        all += readFile(out / "summary.json");
        if (first.empty()) {
            first = all;
            // Only the copied requests may add rows here; blank lines and lines that are not
            // requests add none.
            EXPECT_EQ(splitLines(readFile(out / "spells.csv")).size(), 1u + 40 * requests.size());
            EXPECT_NE(readFile(out / "errors.csv").find("not a request: the line is not one JSON value"),
                      std::string::npos);
        } else {
            EXPECT_EQ(all, first) << jobs << " threads, batches of " << bytes << " bytes";
        }
    }
}

}  // namespace
}  // namespace velmar::test
