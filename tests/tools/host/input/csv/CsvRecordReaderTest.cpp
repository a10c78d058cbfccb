// CSV text to records: the dialects an extract comes in, and the texts that
// are not CSV, each refused with the source, the line and the cause.
#include "host/input/csv/CsvRecordReader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace velmar::host {
namespace {

// The two vectors run in parallel: `lines[i]` is the line on which `records[i]` starts.
struct Read {
    std::vector<std::vector<std::string>> records;
    std::vector<std::int64_t> lines;
};

// A `CsvSyntaxError` passes straight through and the records read so far are lost with it, so a
// test that wants those must drive the reader itself.
Read readAll(const std::string& text, char delimiter = ',') {
    std::istringstream input(text);
    CsvRecordReader reader(input, "x.csv", delimiter);
    Read read;
    CsvRecord record;
    while (reader.next(record)) {
        // Copied, not moved, as the same `record` is handed to the next call.
        read.records.push_back(record.fields);
        read.lines.push_back(record.line);
    }
    return read;
}

using Records = std::vector<std::vector<std::string>>;

TEST(CsvRecordReader, ReadsTheDialectsOfAnExtract) {
    struct Case {
        const char* name;
        std::string text;
        char delimiter;
        Records records;
        std::vector<std::int64_t> lines;
    };
    const Case cases[] = {
        {"LF, last line without a line end", "a,b\n1,2\n3,", ',', {{"a", "b"}, {"1", "2"}, {"3", ""}}, {1, 2, 3}},
        {"CRLF and a byte-order mark", "\xEF\xBB\xBFId,Age\r\n1,45\r\n", ',', {{"Id", "Age"}, {"1", "45"}}, {1, 2}},
        {"quoted delimiter, doubled quote and a line end in a field",
         "a,b\n\"x,y\",\"say \"\"hi\"\"\"\n\"two\r\nlines\",z\nlast,1\n", ',',
         {{"a", "b"}, {"x,y", "say \"hi\""}, {"two\r\nlines", "z"}, {"last", "1"}}, {1, 2, 3, 5}},
        {"blank lines between records are skipped, spaces are kept", "a,b\n\n\r\n a , b \n", ',',
         {{"a", "b"}, {" a ", " b "}}, {1, 4}},
        {"semicolon", "a;b\n1,5;2\n", ';', {{"a", "b"}, {"1,5", "2"}}, {1, 2}},
        {"tab", "a\tb\n\"1\t2\"\t3\n", '\t', {{"a", "b"}, {"1\t2", "3"}}, {1, 2}},
        {"pipe", "a|b\n|x\n", '|', {{"a", "b"}, {"", "x"}}, {1, 2}},
        {"an empty quoted field", "a,b\n\"\",\n", ',', {{"a", "b"}, {"", ""}}, {1, 2}},
        {"empty text", "", ',', {}, {}},
    };
    for (const Case& c : cases) {
        Read read = readAll(c.text, c.delimiter);
        EXPECT_EQ(read.records, c.records) << c.name;
        EXPECT_EQ(read.lines, c.lines) << c.name;
    }
}

TEST(CsvRecordReader, ReadsRecordsLongerThanItsReadBlock) {
    std::string big(600 * 1024, 'x');
    std::string text = "a,b\n\"" + big + "\n" + big + "\",1\n2,3\n";
    Read read = readAll(text);
    // Stops the test here on a wrong count, since `records[1]` is read below.
    ASSERT_EQ(read.records.size(), 3u);
    EXPECT_EQ(read.records[1][0], big + "\n" + big);
    EXPECT_EQ(read.lines, (std::vector<std::int64_t>{1, 2, 4}));
}

TEST(CsvRecordReader, RefusesTextThatIsNotCsvNamingTheLine) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"a quote inside an unquoted field (a JSON Lines file)", "{\"Group\":\"APC\"}\n", "x.csv:1: not CSV"},
        {"text after a closing quote", "a,b\n1,2\n\"x\"y,2\n", "x.csv:3: not CSV"},
        {"an unterminated quote at the end", "a,b\n1,\"open\nstill open\n", "x.csv:3: a quoted field is not closed"},
        {"a NUL byte", std::string("a,b\n1,\0002\n", 9), "x.csv:2: not CSV text: the line holds a NUL byte"},
        {"UTF-16 text after a UTF-8 byte-order mark",
         std::string("\xEF\xBB\xBF\xFF\xFE"
                     "a\0,\0b\0\n\0",
                     14),
         "x.csv:1: not CSV text: it looks like UTF-16 text"},
        {"a carriage return that ends no line", "a,b\n\"1\r\",2\n3\r,4\n", "x.csv:3: a carriage return outside quotes"},
    };
    for (const Case& c : cases) {
        try {
            readAll(c.text);
            ADD_FAILURE() << c.name << ": read without an error";
        } catch (const CsvSyntaxError& error) {
            // `rfind` from position 0 finds the message only at the very start, so whatever detail
            // follows it is left open.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << c.name << ": " << error.what();
        }
    }
    // The records before the fault are all delivered first.
    std::istringstream input("a,b\n1,2\n3,\"open\n");
    CsvRecordReader reader(input, "x.csv");
    CsvRecord record;
    EXPECT_TRUE(reader.next(record));
    EXPECT_TRUE(reader.next(record));
    EXPECT_EQ(record.fields, (std::vector<std::string>{"1", "2"}));
    // The third record has a complete field "3" before the open quote, but the call throws and
    // does not deliver a partial record.
    EXPECT_THROW(reader.next(record), CsvSyntaxError);
}

}  // namespace
}  // namespace velmar::host
