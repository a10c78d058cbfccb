/*
 * Loads small fixtures with an observer attached and compares what ReferenceData reported with
 * exact lines of text. The observer turns a callback into one line and keeps stored rows apart
 * from the other reports, so a test can compare either list whole without spelling out the other.
 * It has to be set before load, since the reports are made while load runs. Its lists go on
 * growing over several loads until a test clears them.
 */
#include "refdata/ReferenceData.h"

#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace velmar {
namespace {

// Records every report as one line of text, with the file's name only.
class RecordingObserver : public LoadObserver {
public:
    std::vector<std::string> events;

    void fileOpened(std::string_view path, bool opened) override {
        events.push_back(name(path) + (opened ? " opened" : " not opened"));
    }
    void rowSkipped(std::string_view path, std::int64_t row, std::string_view reason) override {
        events.push_back(name(path) + " row " + std::to_string(row) + " skipped: " + std::string(reason));
    }
    // The expected count comes as text because it need not be one number: the trigger file reports
    // "8 or more".
    void readingStopped(std::string_view path, std::int64_t row, std::int32_t fieldCount, std::string_view expected,
                        std::int64_t rowsStored) override {
        events.push_back(name(path) + " stopped at row " + std::to_string(row) + ": " + std::to_string(fieldCount) +
                         " fields, expected " + std::string(expected) + ", " + std::to_string(rowsStored) + " stored");
    }
    void crossReferenceFailed(std::string_view path, std::int64_t row, std::string_view message) override {
        events.push_back(name(path) + " row " + std::to_string(row) + " failed: " + std::string(message));
    }
    void rowStored(std::string_view path, std::int64_t row, std::span<const std::string> columns) override {
        std::string line = name(path) + " row " + std::to_string(row) + " stored:";
        // The brackets let an empty column show as [] and keep the column boundaries visible.
        for (const std::string& column : columns) line += " [" + column + "]";
        stored.push_back(line);
    }

    std::vector<std::string> stored;

private:
    // Dropping the directory lets the expected lines be fixed text. Without a slash rfind gives
    // npos, and npos + 1 wraps to 0, so the whole path is kept.
    static std::string name(std::string_view path) { return std::string(path.substr(path.rfind('/') + 1)); }
};

TEST(LoadObserver, SeesOpensSkipsStopsAndStoredCounts) {
    test::ReferenceFixture fixture;
    fixture.lists = "L,A,1\nL,B\n";
    // Skipped rows count towards the row number but not towards the stored count: after one good
    // and two skipped rows, the stop is at row 4 with 1 stored.
    fixture.ruleDefs = "R,True,,,,,\n,True,,,,,\nS,Nope,,,,,\n";
    // Appended, because the fixture already holds a first row here. The rows added are therefore
    // rows 2 and 3, and the first row is neither reported nor counted as stored.
    fixture.triggers += "EM,Default,X,R,,,R,\nEM,Default,X,R,H,,R,\n";
    fixture.codes = "HRG5,,UZ01Z,t\nHRG6,,AB01Z,t\nHRG6,,UZ01Z,t\n";
    test::TemporaryDirectory directory;
    fixture.writeTo(directory.path());
    ReferenceData data;
    RecordingObserver observer;
    data.setObserver(&observer);
    ASSERT_TRUE(data.load(directory.withSeparator()));
    // The end of a file is reported as a stop with 0 fields, so even an empty file gives a stop at
    // row 1. The order is that of loading: lists come before the rules that name them, and rules
    // before the triggers and combinations that name them.
    const std::vector<std::string> expected = {
        "ValidationLists.csv.enc opened",
        "ValidationLists.csv.enc stopped at row 1: 0 fields, expected 2, 0 stored",
        "Lists.csv.enc opened",
        "Lists.csv.enc stopped at row 2: 2 fields, expected 3, 1 stored",
        "RuleDefs.csv.enc opened",
        "RuleDefs.csv.enc row 2 skipped: empty rule name",
        "RuleDefs.csv.enc row 3 skipped: unknown rule function",
        "RuleDefs.csv.enc stopped at row 4: 0 fields, expected 7, 1 stored",
        "TriggerAndRulesToHrg.csv.enc opened",
        "TriggerAndRulesToHrg.csv.enc row 2 skipped: empty result",
        "TriggerAndRulesToHrg.csv.enc stopped at row 4: 0 fields, expected 8 or more, 1 stored",
        "Combination.csv.enc opened",
        "Combination.csv.enc stopped at row 2: 0 fields, expected 3, 0 stored",
        "Code.csv.enc opened",
        "Code.csv.enc row 1 skipped: code set is not HRG6",
        "Code.csv.enc row 2 skipped: code does not begin with UZ",
        "Code.csv.enc stopped at row 4: 0 fields, expected 4, 1 stored",
    };
    EXPECT_EQ(observer.events, expected);
}

TEST(LoadObserver, SeesFailedOpensAndTheRowOfABrokenReference) {
    test::ReferenceFixture fixture;
    fixture.ruleDefs = "R,True,,,,,\n";
    // After the fixture's own first row these are rows 2 and 3, so the broken reference is in row
    // 3.
    fixture.combination += "C,R,X\nC,Missing,Y\n";
    test::TemporaryDirectory directory;
    fixture.writeTo(directory.path());
    ReferenceData data;
    RecordingObserver observer;
    data.setObserver(&observer);

    EXPECT_FALSE(data.load(directory.path().string()));  // no trailing separator
    // One report for each of the six files: a failed open does not keep load from trying the next
    // file.
    ASSERT_EQ(observer.events.size(), 6u);
    for (const std::string& event : observer.events) EXPECT_NE(event.find(" not opened"), std::string::npos) << event;

    // The same observer stays attached, so the failed opens would otherwise stand in front of the
    // second load's reports.
    observer.events.clear();
    EXPECT_THROW(data.load(directory.withSeparator()), ReferenceDataError);
    ASSERT_FALSE(observer.events.empty());
    // The failure is the last report: no stop follows it for this file, and the code file is not
    // opened any more.
    EXPECT_EQ(observer.events.back(), "Combination.csv.enc row 3 failed: ImportCombination - Rule missing from table");
}

// The stored rows as the loaders took them: what they derive (a Lists value,
// RuleDefs columns carried over from an earlier row, the canonical function
// name and rewritten item, a trigger's classification) is given as derived,
// and columns they do not use are empty.
TEST(LoadObserver, SeesEveryStoredRowAsTheLoaderTookIt) {
    test::ReferenceFixture fixture;
    // The repeated value is reported for both rows, although the list itself holds it once.
    fixture.validationLists = "Age,7\nAge,7\n";
    fixture.lists = "L,A,7\nL,B,7a\nL_CC,C,\n";
    // Row 3 keeps 2 and L from row 1, while its empty threshold becomes 0 rather than 5. Row 4 has
    // one unreadable number, so its three numbers become 1, 1 and 0.
    fixture.ruleDefs = "R,DataItemInList,Age,2,3,5,L\n"
                       ",True,,,,,\n"
                       "R,datAitemINlist,EpiDur,,4,,Default\n"
                       "S,SumListValues,Diagnosis,x,1,1,L_CC\n";
    // The sixth column is not used, so "described" is reported as empty, and the ninth column of
    // the second row is left out.
    fixture.triggers += "Core1,Combination,A+B,R,H1,described,S,\nEM,Combination,X,R,H2,,S,2nd,extra\n";
    fixture.combination += "C,R,A+B\n";
    fixture.codes = "HRG6,Error,UZ01Z,text\n";
    ReferenceData data;
    RecordingObserver observer;
    data.setObserver(&observer);
    ASSERT_TRUE(test::loadFixture(fixture, data));
    const std::vector<std::string> expected = {
        "ValidationLists.csv.enc row 1 stored: [Age] [7]",
        "ValidationLists.csv.enc row 2 stored: [Age] [7]",
        "Lists.csv.enc row 1 stored: [L] [A] [7]",
        "Lists.csv.enc row 2 stored: [L] [B] [-1]",
        "Lists.csv.enc row 3 stored: [L_CC] [C] [-1]",
        "RuleDefs.csv.enc row 1 stored: [R] [DataItemInList] [Age] [2] [3] [5] [L]",
        "RuleDefs.csv.enc row 3 stored: [R] [DataItemInList] [EpiDurArray] [2] [4] [0] [L]",
        "RuleDefs.csv.enc row 4 stored: [S] [SumListValues] [DiagnosisCC] [1] [1] [0] [L_CC]",
        "TriggerAndRulesToHrg.csv.enc row 2 stored: [Core1] [OPCS] [A+B] [R] [H1] [] [S] []",
        "TriggerAndRulesToHrg.csv.enc row 3 stored: [EM] [Combination] [X] [R] [H2] [] [S] [2nd]",
        "Combination.csv.enc row 2 stored: [C] [R] [A+B]",
        "Code.csv.enc row 1 stored: [HRG6] [] [UZ01Z] [text]",
    };
    EXPECT_EQ(observer.stored, expected);
}

}  // namespace
}  // namespace velmar
