// Cutting CSV text into records without parsing it: on every dialect of a
// well-formed extract the pieces, each parsed on its own, are exactly the
// records (and lines) the whole-text reader gives, however the text falls
// across read blocks.
#include "host/input/csv/CsvRecordReader.h"
#include "host/input/csv/CsvRecordSplitter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace velmar::host {
namespace {

struct Cut {
    std::vector<std::string> texts;
    std::vector<std::int64_t> lines;
    std::vector<bool> blanks;
};

Cut cut(const std::string& text) {
    std::istringstream input(text);
    CsvRecordSplitter splitter(input, "x.csv");
    Cut result;
    CsvRecordSplitter::Record record;
    while (splitter.next(record)) {
        result.texts.emplace_back(record.text);
        result.lines.push_back(record.line);
        result.blanks.push_back(record.blank);
    }
    return result;
}

// The records of the whole text, read at once, and of its cut pieces, each
// read on its own from its line on.
void expectSameRecords(const std::string& text, const std::string& name) {
    std::istringstream whole(text);
    CsvRecordReader reader(whole, "x.csv");
    std::vector<std::vector<std::string>> expected;
    std::vector<std::int64_t> expectedLines;
    CsvRecord record;
    while (reader.next(record)) {
        expected.push_back(record.fields);
        expectedLines.push_back(record.line);
    }
    Cut pieces = cut(text);
    std::vector<std::vector<std::string>> got;
    std::vector<std::int64_t> gotLines;
    std::string rejoined;
    for (std::size_t at = 0; at < pieces.texts.size(); ++at) {
        rejoined += pieces.texts[at];
        CsvRecordReader pieceReader(pieces.texts[at], "x.csv", ',', pieces.lines[at] - 1);
        while (pieceReader.next(record)) {
            got.push_back(record.fields);
            gotLines.push_back(record.line);
        }
    }
    EXPECT_EQ(got, expected) << name;
    EXPECT_EQ(gotLines, expectedLines) << name;
    const std::string withoutMark = text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text;
    EXPECT_EQ(rejoined, withoutMark) << name << ": the pieces are the text";
}

TEST(CsvRecordSplitter, CutsAtRecordEndsOutsideQuotes) {
    Cut result = cut("a,b\n\"x\ny\",\"say \"\"hi\"\"\"\r\n\nlast,\"one\"");
    EXPECT_EQ(result.texts, (std::vector<std::string>{"a,b\n", "\"x\ny\",\"say \"\"hi\"\"\"\r\n", "\n", "last,\"one\""}));
    EXPECT_EQ(result.lines, (std::vector<std::int64_t>{1, 2, 4, 5}));
    EXPECT_EQ(result.blanks, (std::vector<bool>{false, false, true, false}));
}

TEST(CsvRecordSplitter, PiecesReadAsTheWholeTextOnEveryDialect) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"LF", "SpellId,Age\nA,1\nA,2\nB,3\n"},
        {"CRLF and a byte-order mark", "\xEF\xBB\xBFSpellId,Age\r\nA,1\r\nB,2\r\n"},
        {"no line end at the end", "SpellId,Age\nA,1\nB,2"},
        {"blank lines", "SpellId,Age\n\nA,1\n\r\n\nB,2\n\n"},
        {"quoted line ends, delimiters and quotes", "K,N\n\"A\",\"x\r\ny\"\n\"B,C\",\"\"\"q\"\"\"\n\"\",\"\n\n\"\n"},
        {"a CR within quotes", "K,N\nB,\"x\ry\"\nC,3\n"},
        {"a CR that ends the text", "K,N\nA,1\r"},
        {"empty fields", ",,\n,,\n"},
    };
    for (const auto& c : cases) expectSameRecords(c.text, c.name);
}

TEST(CsvRecordSplitter, RecordsAcrossReadBlocksAndLongerThanABlock) {
    // Quoted fields with line ends fall on every offset of the 1 MiB read
    // blocks; one field is longer than a block.
    std::string text = "SpellId,Note,Age\n";
    for (int row = 0; text.size() < 3u * 1024 * 1024; ++row) {
        text += "S" + std::to_string(row) + ",\"line\r\nof " + std::string(static_cast<std::size_t>(row % 97), 'x') +
                " \"\"quoted\"\"\"," + std::to_string(row % 90) + (row % 3 == 0 ? "\r\n" : "\n");
        if (row == 5000) text += "BIG,\"" + std::string(1536 * 1024, 'y') + "\",1\n";
    }
    expectSameRecords(text, "large text");
}

TEST(CsvRecordSplitter, AnOpenQuoteRunsToTheEndOfTheText) {
    Cut result = cut("K,N\nA,\"1\nB,2\n");
    EXPECT_EQ(result.texts, (std::vector<std::string>{"K,N\n", "A,\"1\nB,2\n"}));
    EXPECT_EQ(result.lines, (std::vector<std::int64_t>{1, 2}));
}

}  // namespace
}  // namespace velmar::host
