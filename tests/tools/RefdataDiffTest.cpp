// velmar refdata diff: two releases compared row by row under each file's
// natural key, as the loaders store them.

#include "VelmarProcess.h"

#include "support/ReferenceFiles.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

// Two small releases whose differences are known row by row: some are in the
// text of the files, some only in what the loaders make of it, and some text
// changes make no difference to what is stored.
struct TwoReleases {
    // Each release has its own directory, which disappears with the object, so the struct must
    // outlive every velmar run that reads from it.
    TemporaryDirectory oldData;
    TemporaryDirectory newData;

    // Both releases start from the text a fresh fixture holds. Triggers and combination are
    // appended to with +=, and the reports expected below put the first appended row at row 2, so
    // the fixture's text takes up row 1 there without being counted. The files set with = start at
    // row 1.
    TwoReleases() {
        ReferenceFixture before;
        before.validationLists = "Age,1\nAge,2\nSex,1\n";
        // Four lines make three stored rows: the second L,B overwrites the first under the same
        // key. The empty value of M,X is stored as -1, so the newer release can spell it out
        // without causing a difference.
        before.lists = "L,A,1\nL,B,2\nL,B,3\nM,X,\n";  // L,B stores 3
        before.ruleDefs = "R,DataItemInList,Age,1,1,0,L\nS,DataItemInList,Age,,,,\n";  // S takes list L from R
        // The fields stand in another order than in the reported key: T,ICD,C1,S,H2,,R has rule S
        // and gate rule R, and is listed as T,ICD,C1,R,S.
        before.triggers += "T,ICD,C1,R,H1,,R,\nT,ICD,C1,S,H2,,R,\nT,ICD,C2,R,H3,,R,\n";
        before.combination += "C,R,X1\n";
        before.codes = "HRG6,,UZ01Z,Data invalid\n";
        before.writeTo(oldData.path());

        ReferenceFixture after;
        after.validationLists = "Age,1\nAge,3\nSex,1\nSex,1\n";   // Age,2 removed, Age,3 added; Sex,1 twice is once
        after.lists = "L,A,1\nL,B,3\nM,X,-1\nM,Y,5\n";              // L,B and M,X store what they stored; M,Y added
        after.ruleDefs = "R,DataItemInList,Age,1,1,0,M\nS,DataItemInList,Age,,,,\n";  // both conditions now on M
        // C1's two entries swap places; C2 gains a second entry under the same rules.
        after.triggers += "T,ICD,C1,S,H2,,R,\nT,ICD,C1,R,H1,,R,\nT,ICD,C2,R,H3,,R,\nT,ICD,C2,R,H4,,R,\n";
        after.combination += "C,R,X2\n";
        after.codes = "HRG6,Not used,UZ01Z,Data invalid\n";  // only the unused column differs
        after.writeTo(newData.path());
    }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(RefdataDiffTest, ListsTheRowsAddedRemovedAndChangedAsTheLoadersStoreThem) {
    TwoReleases releases;
    VelmarResult diff = runVelmar({"refdata", "diff", releases.oldData.withSeparator(), releases.newData.withSeparator()});
    // Finding differences is a success: the exit code stays 0, unlike that of the Unix diff.
    ASSERT_EQ(diff.exitCode, 0) << diff.err;
    const std::string& out = diff.out;

    // Whole blocks are compared, so a row too many inside a table fails too. The key of
    // T,ICD,C2,R,R occurs twice in the new release, which is why the second one carries #2.
    // Position counts within one code, so H4 is at position 2 of C2 although it is in row 5. The
    // totals add up over the files: 1+1+1 added, 1 removed, 2+2+1 changed.
    const std::vector<std::string> expected = {
        "ValidationLists.csv.enc (by List, Value): 3 rows old, 3 rows new; 1 added, 1 removed\n"
        "  Age: 1 added, 1 removed\n"
        "    - Age,2  (old row 2)\n"
        "    + Age,3  (new row 2)\n",
        "Lists.csv.enc (by List, Code): 3 rows old, 4 rows new; 1 added\n"
        "  M: 1 added\n"
        "    + M,Y: Value 5  (new row 4)\n",
        "RuleDefs.csv.enc (by Rule, Function, DataItem): 2 rows old, 2 rows new; 2 changed\n"
        "  R: 1 changed\n"
        "    ~ R,DataItemInList,Age: List L -> M  (old row 1, new row 1)\n"
        "  S: 1 changed\n"
        "    ~ S,DataItemInList,Age: List L -> M  (old row 2, new row 2)\n",
        "TriggerAndRulesToHrg.csv.enc (by Table, Classification, Code, GateRule, Rule): 3 rows old, 4 rows new; "
        "1 added, 2 changed\n"
        "  T ICD: 1 added, 2 changed\n"
        "    ~ T,ICD,C1,R,R: Position 1 -> 2  (old row 2, new row 3)\n"
        "    ~ T,ICD,C1,R,S: Position 2 -> 1  (old row 3, new row 2)\n"
        "    + T,ICD,C2,R,R #2: Result H4, Position 2  (new row 5)\n",
        "Combination.csv.enc (by Combination, Rule): 1 row old, 1 row new; 1 changed\n"
        "  C: 1 changed\n"
        "    ~ C,R: Result X1 -> X2  (old row 2, new row 2)\n",
        "Code.csv.enc (by CodeSet, Code): 1 row old, 1 row new; no differences\n",
        "In all: 3 added, 1 removed, 5 changed, in 5 of 6 files.\n",
    };
    // Each block is searched for separately, so their order and any text between them are left
    // open.
    for (const std::string& part : expected) EXPECT_TRUE(contains(out, part)) << part << "\n---\n" << out;
}

TEST(RefdataDiffTest, WritesEveryChangeAsCsvTables) {
    TwoReleases releases;
    TemporaryDirectory tables;
    // The directory does not exist yet; the command has to create it.
    const std::filesystem::path csvDirectory = tables.path() / "diff";
    // The limit of --rows applies to the printed report alone: the CSV tables checked below still
    // hold each changed row.
    VelmarResult diff = runVelmar({"refdata", "diff", "--csv", csvDirectory.string(), "--rows", "0",
                                   releases.oldData.withSeparator(), releases.newData.withSeparator()});
    ASSERT_EQ(diff.exitCode, 0) << diff.err;
    // --rows 0: the counts without the rows.
    EXPECT_TRUE(contains(diff.out, "  T ICD: 1 added, 2 changed\n    ... 3 more\n")) << diff.out;

    // A changed row gives both sides of each column, even of those that stayed equal: H1,H1 beside
    // the positions 1,2. An added row leaves its old columns empty. Occurrence is the number that
    // the printed report shows as #2.
    EXPECT_EQ(readFile(csvDirectory / "triggers.csv"),
              "Change,Table,Classification,Code,GateRule,Rule,Occurrence,OldResult,NewResult,OldSecondResult,"
              "NewSecondResult,OldPosition,NewPosition,OldRow,NewRow\r\n"
              "changed,T,ICD,C1,R,R,1,H1,H1,,,1,2,2,3\r\n"
              "changed,T,ICD,C1,R,S,1,H2,H2,,,2,1,3,2\r\n"
              "added,T,ICD,C2,R,R,2,,H4,,,,2,,5\r\n");
    EXPECT_EQ(readFile(csvDirectory / "validation-lists.csv"),
              "Change,List,Value,OldRow,NewRow\r\nremoved,Age,2,2,\r\nadded,Age,3,,2\r\n");
    // A file without differences still gets its table, with the header alone.
    EXPECT_EQ(readFile(csvDirectory / "codes.csv"), "Change,CodeSet,Code,OldText,NewText,OldRow,NewRow\r\n");
    // Only tables with a difference are listed: L of Lists is missing because its stored rows are
    // equal, and so is the whole of Code.csv.enc.
    EXPECT_EQ(readFile(csvDirectory / "tables.csv"),
              "File,Table,Added,Removed,Changed\r\n"
              "ValidationLists.csv.enc,Age,1,1,0\r\n"
              "Lists.csv.enc,M,1,0,0\r\n"
              "RuleDefs.csv.enc,R,0,0,1\r\n"
              "RuleDefs.csv.enc,S,0,0,1\r\n"
              "TriggerAndRulesToHrg.csv.enc,T ICD,1,0,2\r\n"
              "Combination.csv.enc,C,0,0,1\r\n");
    // The numbers are those of the printed summary: 3 rows old, 4 rows new, 1 added, 0 removed, 0
    // changed. The leading line end ties the match to the start of a line.
    EXPECT_TRUE(contains(readFile(csvDirectory / "files.csv"), "\r\nLists.csv.enc,3,4,1,0,0\r\n"));
}

// The tables appear together or not at all: one that cannot be written (its
// name is taken by a directory) leaves none of the others behind.
TEST(RefdataDiffTest, TablesThatCannotAllBeWrittenLeaveNoneBehind) {
    TwoReleases releases;
    TemporaryDirectory tables;
    const std::filesystem::path csvDirectory = tables.path() / "diff";
    // This creates the output directory too, with a directory in the place where the command wants
    // to write a file.
    std::filesystem::create_directories(csvDirectory / "files.csv");
    VelmarResult diff = runVelmar({"refdata", "diff", "--csv", csvDirectory.string(), releases.oldData.withSeparator(),
                                   releases.newData.withSeparator()});
    EXPECT_EQ(diff.exitCode, 3);
    EXPECT_EQ(diff.err, "velmar: cannot write " + (csvDirectory / "files.csv").string() + ": Is a directory\n");
    std::vector<std::string> left;
    // Listing the directory, instead of asking for the known table names, also catches temporary
    // files left behind. With one entry expected, the unspecified order of the iterator does not
    // matter.
    for (const auto& entry : std::filesystem::directory_iterator(csvDirectory)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"files.csv"});
}

TEST(RefdataDiffTest, TheDemoReleaseAndItsSuccessorDifferInTheRowsTheirReadmeNames) {
    // The newer release is taken from the build directory, so it must have been put there before
    // this test runs. Its path has no closing separator, which the command has to accept as well.
    VelmarResult diff =
        runVelmar({"refdata", "diff", demoDataDirectory(), (std::filesystem::path(binaryDir) / "data" / "demo-2425").string()});
    ASSERT_EQ(diff.exitCode, 0) << diff.err;
    // The eight rows are the complete difference: 2 added, 2 removed and 4 changed, as the last
    // line says. The EM row belongs to the trigger file, with Combination as its classification,
    // so Combination.csv.enc is the one file that stays equal. Its code holds spaces and is
    // therefore shown in quotes.
    for (const char* line : {
             "    - ACC_CCUF,02  (old row 788)\n",
             "    + RenalSite,CLINIC  (new row 1715)\n",
             "    ~ Comorb_CC,E119: Value 1 -> 0  (old row 212, new row 212)\n",
             "    ~ LONG_STAY,SumListValues,EpiDurArray: Threshold 15 -> 21  (old row 17, new row 17)\n",
             "    + Core1,OPCS,J183,ALWAYS,DAYCASE: Result GA10C, Position 2  (new row 52)\n",
             "    - Core5,Default,0,ALWAYS,NAC_IMAGING: Result RD30Z, Position 3  (old row 81)\n",
             "    ~ EM,Combination,\"I 05+T 12\",ALWAYS,ALWAYS: Result VB03Z -> VB02Z  (old row 130, new row 130)\n",
             "    ~ HRG6,UZ14: Text \"Renal (NRD) Error\" -> \"Renal dialysis (NRD) error\"  (old row 9, new row 9)\n",
             "In all: 2 added, 2 removed, 4 changed, in 5 of 6 files.\n",
         }) {
        EXPECT_TRUE(contains(diff.out, line)) << line << "\n---\n" << diff.out;
    }
}

TEST(RefdataDiffTest, SaysWhereReadingEndedEarlyAndRefusesAReleaseWithoutItsFiles) {
    TwoReleases releases;
    // A row of one field in the middle of Lists ends its reading: the rows
    // after it are not stored and count as removed.
    ReferenceFixture damaged;
    // Only the text of Lists is set here, so the other files differ from the old release as well;
    // the check below looks at the Lists block alone. L,A is stored before the broken row, which
    // leaves L,B and M,X as the 2 removed.
    damaged.lists = "L,A,1\nbroken\nL,B,3\nM,X,\n";
    damaged.writeTo(releases.newData.path());
    VelmarResult diff = runVelmar({"refdata", "diff", releases.oldData.withSeparator(), releases.newData.withSeparator()});
    // A reading that ends early is a note in the report, not a failure.
    ASSERT_EQ(diff.exitCode, 0) << diff.err;
    EXPECT_TRUE(contains(diff.out,
                         "Lists.csv.enc (by List, Code): 3 rows old, 1 row new; 2 removed\n"
                         "  note: new reading stopped at row 2 (1 fields, expected 3); the rows after it are not "
                         "loaded\n"))
        << diff.out;

    // The same directory on both sides gives the sentence for equal releases.
    VelmarResult same = runVelmar({"refdata", "diff", releases.oldData.withSeparator(), releases.oldData.withSeparator()});
    EXPECT_EQ(same.exitCode, 0);
    EXPECT_TRUE(contains(same.out, "The two releases store the same rows.\n")) << same.out;

    // A file that is missing altogether ends the command with 3, where a damaged one is still
    // compared.
    std::filesystem::remove(releases.newData.path() / "Combination.csv.enc");
    VelmarResult missing = runVelmar({"refdata", "diff", releases.oldData.withSeparator(), releases.newData.withSeparator()});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_TRUE(contains(missing.err, "cannot open " + releases.newData.withSeparator() + "Combination.csv.enc"))
        << missing.err;
    // One directory instead of two is a usage error, with an exit code of its own.
    EXPECT_EQ(runVelmar({"refdata", "diff", releases.oldData.withSeparator()}).exitCode, 2);
}

}  // namespace
}  // namespace velmar::test
