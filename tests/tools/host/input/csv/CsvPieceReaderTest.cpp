// The in-place reading of extract pieces against libcsv: on every text,
// well formed or not, the records, their lines and the fault reported are
// those CsvRecordReader gives on the same text.
#include "host/input/csv/CsvPieceReader.h"
#include "host/input/csv/CsvRecordReader.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace velmar::host {
namespace {

struct Reading {
    std::vector<std::vector<std::string>> records;
    std::vector<std::int64_t> lines;
    std::optional<std::string> fault;
};

constexpr std::int64_t linesBefore = 7;

Reading byLibcsv(const std::string& text, char delimiter) {
    Reading reading;
    try {
        CsvRecordReader reader(text, "x.csv", delimiter, linesBefore);
        CsvRecordView record;
        while (reader.next(record)) {
            reading.records.emplace_back(record.fields.begin(), record.fields.end());
            reading.lines.push_back(record.line);
        }
    } catch (const CsvSyntaxError& error) {
        reading.fault = error.what();
    }
    return reading;
}

Reading byPieceReader(const std::string& text, char delimiter) {
    Reading reading;
    try {
        CsvPieceReader reader(text, "x.csv", delimiter, linesBefore);
        reader.read([&](const std::vector<std::string_view>& fields, std::int64_t line) {
            reading.records.emplace_back(fields.begin(), fields.end());
            reading.lines.push_back(line);
        });
    } catch (const CsvSyntaxError& error) {
        reading.fault = error.what();
    }
    return reading;
}

void expectSameReading(const std::string& text, char delimiter) {
    const Reading expected = byLibcsv(text, delimiter);
    const Reading got = byPieceReader(text, delimiter);
    EXPECT_EQ(got.fault, expected.fault) << "text: " << text;
    if (!expected.fault) {
        EXPECT_EQ(got.records, expected.records) << "text: " << text;
        EXPECT_EQ(got.lines, expected.lines) << "text: " << text;
    }
}

TEST(CsvPieceReader, ReadsWhatLibcsvReadsOnChosenTexts) {
    const char* const texts[] = {
        "A,1\nA,2\n",
        "A,1\r\nB,\"x, \"\"y\"\"\"\r\n\r\n\nC,\"\"\n",
        "A,\"line\nend\",3\nB,,\n,\n",
        "A,1\rB,2\r\rC,\"x\ry\"\r",
        "no line end",
        "A,\"\"\"\",\"a\"\"\"\n",
        "A,\"\"\",still open\"\nB\n",
        "A,1\nB,x\"y\nC\n",
        "A,\"x\"y\nB\n",
        "A,\"open\nB,2\n",
        "A,1\nB,\0,2\n",
        "\"\n",
        "",
    };
    for (const char* text : texts) expectSameReading(text, ',');
    expectSameReading(std::string("A,1\nB,\0,2\n", 10), ',');
    expectSameReading("A;\"b;c\";d\nE;f\n", ';');
    expectSameReading("A\t\"b\tc\"\t\nE\t\tf\n", '\t');
}

TEST(CsvPieceReader, ReadsWhatLibcsvReadsOnRandomTexts) {
    // Texts of short fields of letters, delimiters, quotes, line ends and
    // spaces, mostly quoted as CSV writers do, sometimes broken; CR only in
    // CRLF (after a lone CR libcsv counts a fault's byte from the CR).
    std::mt19937 random(20240401);
    const std::string alphabet = "ab ,\"\n;";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int records = 1 + static_cast<int>(random() % 6);
        for (int record = 0; record < records; ++record) {
            const int fields = 1 + static_cast<int>(random() % 5);
            for (int field = 0; field < fields; ++field) {
                if (field > 0) text += ',';
                std::string value;
                const int length = static_cast<int>(random() % 5);
                for (int at = 0; at < length; ++at) value += alphabet[random() % alphabet.size()];
                const unsigned style = random() % 10;
                if (style < 6) {  // quoted as a writer quotes
                    std::string quoted = "\"";
                    for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
                    text += quoted + "\"";
                } else if (style < 9) {  // bare, broken if it holds a quote or a delimiter
                    text += value;
                } else {  // a stray quote
                    text += "\"" + value;
                }
            }
            const unsigned end = random() % 8;
            text += end == 0 ? "\r\n" : end == 1 ? "\n\n" : end == 2 && record == records - 1 ? "" : "\n";
        }
        expectSameReading(text, ',');
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace velmar::host
