// velmar refdata: the file codec round trip and the diagnostics of `check`
// on the demo classification and on broken copies of it.

#include "VelmarProcess.h"

#include "support/ReferenceFiles.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmar::test {
namespace {


// Runs velmar's refdata commands as a child process and holds their exit codes and text to exact
// expectations. The tests that need broken data take the plain demo CSV text, change or drop rows,
// encipher a full set of files into a temporary directory and run `check` on it. Expected row
// numbers are computed from the edited text, not written down, so the demo data may grow without
// touching them. Across the tests 0 means success, 1 reference data that cannot be prepared, 2
// wrong usage and 3 failed input or output.
std::string demoPlainText(const std::string& name) {
    return readFile(std::filesystem::path(sourceDir) / "data" / "demo" / (name + ".csv"));
}

// Row numbers count from 1, so a row appended to a text of 40 lines is row 41, which is lineCount
// + 1. This holds only while the demo text ends with a line end; otherwise the appended row would
// run on from the last one.
std::size_t lineCount(const std::string& text) { return splitLines(text).size(); }

// The demo classification enciphered into `directory`, with `changed`
// replacing one file's plain text.
void writeDemoCopy(const std::filesystem::path& directory, const std::string& changedName,
                   const std::string& changedText) {
    // Every stem is written, so the copy is complete and the changed file is its one difference
    // from the demo data. A changedName that matches no stem leaves a plain copy of the demo data,
    // without an error.
    for (const std::string& name : referenceFileStems()) {
        std::string text = name == changedName ? changedText : demoPlainText(name);
        writeEncipheredFile(directory / (std::string(name) + ".csv.enc"), text);
    }
}

TEST(RefdataCommandTest, EncryptThenDecryptGivesBackThePlainFile) {
    TemporaryDirectory scratch;
    std::filesystem::path plain = std::filesystem::path(sourceDir) / "data" / "demo" / "Lists.csv";
    std::filesystem::path enciphered = scratch.path() / "Lists.csv.enc";
    std::filesystem::path deciphered = scratch.path() / "Lists.csv";

    VelmarResult encrypt = runVelmar({"refdata", "encrypt", plain.string(), enciphered.string()});
    ASSERT_EQ(encrypt.exitCode, 0) << encrypt.err;
    std::string cipherText = readFile(enciphered);
    // The cipher works on 8-byte blocks, so the last one is filled up and the size is a multiple
    // of 8 whatever the length of the text.
    EXPECT_EQ(cipherText.size() % 8, 0u);
    // ProcHier still readable here would mean that plain text went through unenciphered.
    EXPECT_EQ(cipherText.find("ProcHier"), std::string::npos);

    VelmarResult decrypt = runVelmar({"refdata", "decrypt", enciphered.string(), deciphered.string()});
    ASSERT_EQ(decrypt.exitCode, 0) << decrypt.err;
    // The whole texts are compared, so bytes left over from filling the last block would fail this
    // too.
    EXPECT_EQ(readFile(deciphered), readFile(plain));
}

TEST(RefdataCommandTest, ConversionProblemsAreUsageOrInputOutputErrors) {
    TemporaryDirectory scratch;
    EXPECT_EQ(runVelmar({"refdata", "encrypt", (scratch.path() / "absent.csv").string(),
                         (scratch.path() / "out.enc").string()})
                  .exitCode,
              3);
    // A missing operand and an unknown action are usage errors (2), settled by the command line
    // alone; a path that does not exist, above and below, is an input error (3).
    EXPECT_EQ(runVelmar({"refdata", "encrypt", "only-one-operand"}).exitCode, 2);
    EXPECT_EQ(runVelmar({"refdata", "scramble", "a", "b"}).exitCode, 2);
    EXPECT_EQ(runVelmar({"refdata", "check", (scratch.path() / "absent").string()}).exitCode, 3);
}

TEST(RefdataCommandTest, AReportThatCannotBeWrittenIsAnOutputError) {
    // /dev/full is a Linux device on which every write fails with "No space left on device"; other
    // systems may lack it.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"refdata", "check", demoDataDirectory()},
          std::vector<std::string>{"refdata", "diff", demoDataDirectory(), demoDataDirectory()}}) {
        SCOPED_TRACE(arguments[1]);
        // In `sh -c` the first word after the script becomes $0 and the rest become $@, so the
        // script runs velmar with its arguments unchanged. Only standard output is redirected,
        // which leaves the error text to be captured, and exec makes velmar's exit code that of
        // the shell.
        std::vector<std::string> command = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", velmarPath().string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        VelmarResult result = runProgram(command);
        EXPECT_EQ(result.exitCode, 3);
        EXPECT_EQ(result.err, "velmar: cannot write standard output: No space left on device\n");
    }
}

TEST(RefdataCommandTest, CheckReportsEveryFileOfTheDemoDataAndThatPreparationSucceeds) {
    VelmarResult check = runVelmar({"refdata", "check", demoDataDirectory()});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    for (const std::string& name : referenceFileStems()) {
        std::size_t rows = lineCount(demoPlainText(name));
        // The two files with a header line hold one row fewer.
        if (name == "TriggerAndRulesToHrg" || name == "Combination") --rows;
        EXPECT_NE(check.out.find(name + ".csv.enc: opened, " + std::to_string(rows) + " rows loaded"),
                  std::string::npos)
            << name << "\n"
            << check.out;
    }
    // The name is followed directly by ": prepared", so a line reading ": NOT prepared" cannot
    // match.
    for (const char* method : {"ACC", "APC", "EM", "NAC", "NCC", "NRD", "PCC"}) {
        EXPECT_NE(check.out.find(std::string("  ") + method + ": prepared\n"), std::string::npos) << method;
    }
    EXPECT_EQ(check.out.find("validation lists not found"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("Preparation would succeed."), std::string::npos);
}

TEST(RefdataCommandTest, CheckNamesTheRuleRowThatNamesAMissingList) {
    TemporaryDirectory data;
    std::string rules = demoPlainText("RuleDefs");
    std::size_t brokenRow = lineCount(rules) + 1;
    // The row has the usual seven fields and a known function; the list it names is what stops the
    // load.
    writeDemoCopy(data.path(), "RuleDefs", rules + "BROKEN,DataItemInList,Age,1,1,0,NoSuchList\n");

    VelmarResult check = runVelmar({"refdata", "check", data.withSeparator()});
    EXPECT_EQ(check.exitCode, 1);
    // The searched text spans the line break, so the error has to stand directly under the line of
    // its own file.
    EXPECT_NE(check.out.find("RuleDefs.csv.enc: opened; loading stopped by an error\n  ERROR at row " +
                             std::to_string(brokenRow) + ": InputRules - Rule list missing from list database\n"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("Preparation would FAIL: RuleDefs.csv.enc row " + std::to_string(brokenRow)),
              std::string::npos)
        << check.out;
}

TEST(RefdataCommandTest, CheckNamesTheTriggerRowThatNamesAMissingRule) {
    TemporaryDirectory data;
    std::string triggers = demoPlainText("TriggerAndRulesToHrg");
    // The header line is row 1.
    std::size_t brokenRow = lineCount(triggers) + 1;
    writeDemoCopy(data.path(), "TriggerAndRulesToHrg", triggers + "Core1,ICD,I219,NO_SUCH_RULE,EB10A,,ALWAYS,\n");

    VelmarResult check = runVelmar({"refdata", "check", data.withSeparator()});
    EXPECT_EQ(check.exitCode, 1);
    // The two spaces after ImportTriggers belong to the expected message.
    EXPECT_NE(check.out.find("ERROR at row " + std::to_string(brokenRow) + ": ImportTriggers  - Rule missing from table"),
              std::string::npos)
        << check.out;
}

TEST(RefdataCommandTest, CheckShowsWhereAListsRowWithTheWrongFieldCountEndedTheFile) {
    TemporaryDirectory data;
    std::vector<std::string> lines = splitLines(demoPlainText("Lists"));
    // A row of two fields before the two rows of the last list: everything
    // from it on is lost.
    ASSERT_EQ(lines[lines.size() - 2].rfind("HospitalSites,", 0), 0u);
    // With 50 lines the short row goes in before index 48 and so becomes row 49, which is 50 - 1.
    // The 48 rows ahead of it are loaded.
    std::size_t brokenRow = lines.size() - 1;
    std::string lists;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index + 2 == lines.size()) lists += "HospitalSites,HOME\n";
        lists += lines[index] + "\n";
    }
    writeDemoCopy(data.path(), "Lists", lists);

    VelmarResult check = runVelmar({"refdata", "check", data.withSeparator()});
    EXPECT_NE(check.out.find("Lists.csv.enc: opened, " + std::to_string(brokenRow - 1) +
                             " rows loaded\n  reading STOPPED at row " + std::to_string(brokenRow) +
                             ": 2 fields, expected 3"),
              std::string::npos)
        << check.out;
    // The last list is lost, so the rule that names it breaks the rules file.
    EXPECT_NE(check.out.find("InputRules - Rule list missing from list database"), std::string::npos) << check.out;
    EXPECT_EQ(check.exitCode, 1);
}

TEST(RefdataCommandTest, CheckCountsTheSkippedRowsWithTheirReasons) {
    TemporaryDirectory data;
    std::string rules = demoPlainText("RuleDefs");
    std::size_t firstRow = lineCount(rules) + 1;
    // Of the three added rows the first has an unknown function, the second no name, and the third
    // is good.
    writeDemoCopy(data.path(), "RuleDefs",
                  rules + "NOISE,Nonsense,Age,1,1,0,AgeChild\n" + ",True,,1,1,0,\n" + "NOISE,True,,1,1,0,\n");

    VelmarResult check = runVelmar({"refdata", "check", data.withSeparator()});
    EXPECT_EQ(check.exitCode, 0) << check.out;
    // With 40 demo rows firstRow is 41: rows 41 and 42 are skipped and row 43 is loaded, giving 41
    // loaded rows and an end at row 44. The reasons are not summed up in row order, but the rows
    // below them are listed in it. Skipped rows alone leave the exit code at 0.
    EXPECT_NE(check.out.find("RuleDefs.csv.enc: opened, " + std::to_string(firstRow) +
                             " rows loaded\n  reading ended at the end of the data (row " +
                             std::to_string(firstRow + 3) + ")\n  2 rows skipped: 1 empty rule name; 1 unknown rule "
                             "function;\n    row " +
                             std::to_string(firstRow) + ": unknown rule function\n    row " +
                             std::to_string(firstRow + 1) + ": empty rule name\n"),
              std::string::npos)
        << check.out;
}

TEST(RefdataCommandTest, CheckNamesTheTablesAMethodCannotFind) {
    TemporaryDirectory data;
    std::string triggers;
    for (const std::string& line : splitLines(demoPlainText("TriggerAndRulesToHrg"))) {
        // The comma in each prefix limits the match to the exact first field, so a longer name
        // with the same beginning would be kept.
        if (line.rfind("Renal,", 0) != 0 && line.rfind("PCC2,", 0) != 0) triggers += line + "\n";
    }
    writeDemoCopy(data.path(), "TriggerAndRulesToHrg", triggers);

    VelmarResult check = runVelmar({"refdata", "check", data.withSeparator()});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.out.find("  NRD: NOT prepared\n      missing trigger table Renal/RenalMod\n"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("  PCC: NOT prepared\n      missing trigger table PCC2/HRG6\n"), std::string::npos)
        << check.out;
    // Only the methods that use the removed tables fail, while the exit code covers the whole run.
    EXPECT_NE(check.out.find("  EM: prepared\n"), std::string::npos) << check.out;
}

TEST(RefdataCommandTest, CheckNamesEveryTableAndValidationListAMethodLookedForInVain) {
    // Tables of two different APC steps and a validation list go missing: the
    // method reports all of them, not only the first its preparation met.
    TemporaryDirectory data;
    const auto without = [](const std::string& text, const std::string& prefix) {
        std::string kept;
        for (const std::string& line : splitLines(text)) {
            if (line.rfind(prefix, 0) != 0) kept += line + "\n";
        }
        return kept;
    };
    // This call must come first: it writes all the files, and would put the demo text back over
    // the two changed ones written next.
    writeDemoCopy(data.path(), "TriggerAndRulesToHrg", without(demoPlainText("TriggerAndRulesToHrg"), "Core4,"));
    writeEncipheredFile(data.path() / "Lists.csv.enc", without(demoPlainText("Lists"), "DiagHier,"));
    writeEncipheredFile(data.path() / "ValidationLists.csv.enc",
                        without(demoPlainText("ValidationLists"), "EPIORDER,"));

    VelmarResult check = runVelmar({"refdata", "check", data.withSeparator()});
    EXPECT_EQ(check.exitCode, 1);
    // One string holds the whole block, which also fixes its order: trigger tables, then lists,
    // then validation lists.
    EXPECT_NE(check.out.find("  APC: NOT prepared\n"
                             "      missing trigger table Core4/ICD\n"
                             "      missing trigger table Core4/OPCS\n"
                             "      missing list DiagHier\n"
                             "      validation lists not found (those items go unchecked): EPIORDER\n"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("  NAC: prepared\n"), std::string::npos) << check.out;
}

}  // namespace
}  // namespace velmar::test
