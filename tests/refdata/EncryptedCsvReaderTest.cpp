/*
 * Enciphers small CSV texts into files and checks the rows that EncryptedCsvReader hands back. The
 * fixture's write creates a new file, readFile opens it with the shared key, and readAll drains
 * it, copying each row because the next readRow replaces the fields. The expected rows pin down
 * the quoting and line rules, the skipping of a header and what happens where a text meets the
 * 4,096-byte chunks. The remaining tests cover files that are missing, cut short or read with
 * another key.
 */
#include "refdata/EncryptedCsvReader.h"

#include "refdata/ReferenceFileCodec.h"
#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace velmar {
namespace {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

const std::string key = "QX_8157tarnhill";
// The leading 1 asks the reader to discard the first line; the separator and the quote character
// follow.
constexpr CsvOptions withHeader{1, ',', '"'};

class EncryptedCsvReaderTest : public ::testing::Test {
protected:
    // Writes the enciphered bytes of `plain` (padded to whole blocks), cut to
    // `keepBytes` when given, and returns the path.
    std::string write(const std::string& plain, std::size_t keepBytes = std::string::npos) {
        // The text is enciphered whole and cut afterwards, so a cut can leave a partial last
        // block, which enciphering alone would not produce.
        std::string cipher = encipherText(plain, key);
        if (keepBytes != std::string::npos) cipher.resize(keepBytes);
        // The running number gives each call its own file, so one test can write many without
        // overwriting an earlier one.
        const std::filesystem::path path = directory.path() / ("file" + std::to_string(fileNumber++) + ".csv.enc");
        // The stream is a temporary and closes at the end of this statement, so the bytes are in
        // the file before a reader opens it.
        std::ofstream(path, std::ios::binary).write(cipher.data(), static_cast<std::streamsize>(cipher.size()));
        return path.string();
    }

    // Every row until readRow returns 0, then checks that it stays 0.
    static Rows readAll(EncryptedCsvReader& reader) {
        Rows rows;
        // A blank line is a row with one empty field and counts 1, so 0 can only mean the end.
        for (std::int32_t count; (count = reader.readRow()) > 0;) {
            EXPECT_EQ(static_cast<std::size_t>(count), reader.fields().size());
            rows.emplace_back(reader.fields().begin(), reader.fields().end());
        }
        EXPECT_EQ(reader.readRow(), 0);
        EXPECT_EQ(reader.readRow(), 0);
        return rows;
    }

    Rows readFile(const std::string& plain, const CsvOptions& options = referenceCsvOptions) {
        EncryptedCsvReader reader;
        // An ASSERT would not compile here, since it returns without a value and this method
        // returns rows.
        EXPECT_TRUE(reader.open(write(plain), key, options));
        return readAll(reader);
    }

    test::TemporaryDirectory directory;
    int fileNumber = 0;
};

TEST_F(EncryptedCsvReaderTest, SplitsRowsByTheQuotingAndLineRules) {
    struct Case {
        const char* name;
        std::string plain;
        Rows rows;
    };
    // The quote rows fit a simple switch: each quote turns quoting on or off and is itself
    // dropped. In a"b,"c,d the first comma falls inside quotes and is data, which gives "ab,c" and
    // "d". An unfinished last row is kept when it ends in data, like x,y, but dropped when it ends
    // in a separator.
    const Case cases[] = {
        {"empty file", "", {}},
        {"empty middle field", "a,,b\n", {{"a", "", "b"}}},
        {"trailing separator", "a,b,\n", {{"a", "b", ""}}},
        {"quoted separator and LF", "\"x,\ny\",z\n", {{"x,\ny", "z"}}},
        {"doubled quote yields nothing", "\"a\"\"b\"\n", {{"ab"}}},
        {"quotes anywhere in a field", "a\"b,\"c,d\n", {{"ab,c", "d"}}},
        {"CR is data", "a,b\r\nc\r\n", {{"a", "b\r"}, {"c\r"}}},
        {"blank lines are one-field rows", "\n\nx\n", {{""}, {""}, {"x"}}},
        {"last line without LF", "r\nx,y", {{"r"}, {"x", "y"}}},
        {"unfinished last row ending in separator is dropped", "r\nx,", {{"r"}}},
        {"bytes are kept as they are", " a ,\t\\n,\xC3\xA9\n", {{" a ", "\t\\n", "\xC3\xA9"}}},
        {"NUL is data", std::string("a\0b\n", 4), {{std::string("a\0b", 3)}}},
    };
    for (const Case& c : cases) EXPECT_EQ(readFile(c.plain), c.rows) << c.name;
}

// Files of whole chunks end with one more read that yields nothing; rows and
// headers that cross a chunk boundary come back whole.
TEST_F(EncryptedCsvReaderTest, HandlesChunkBoundaries) {
    const std::string row8 = "abc,efg\n";  // 8 bytes
    auto repeat = [](const std::string& text, int times) {
        std::string result;
        for (int i = 0; i < times; ++i) result += text;
        return result;
    };
    {
        const Rows rows = readFile(repeat(row8, 512));  // exactly 4,096 bytes
        ASSERT_EQ(rows.size(), 512u);
        EXPECT_EQ(rows.back(), (Row{"abc", "efg"}));
    }
    {
        // Exactly 8,192 bytes whose last row has no LF.
        const Rows rows = readFile(repeat(row8, 1023) + "lastrow!");
        ASSERT_EQ(rows.size(), 1024u);
        EXPECT_EQ(rows.back(), Row{"lastrow!"});
    }
    {
        // A row from byte 4,090 to 4,105 spans the first two chunks.
        const std::string spanning = "spanning,row,1\n";
        // The 4,089 letters and their LF fill 4,090 bytes, so "spanni" ends the first chunk and
        // the other nine bytes of the row start the next.
        const Rows rows = readFile(std::string(4089, 'p') + "\n" + spanning + "tail\n");
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[1], (Row{"spanning", "row", "1"}));
        EXPECT_EQ(rows[2], Row{"tail"});
    }
    {
        // A quoted field that holds a whole chunk of separators and LFs.
        const std::string quoted(5000, ',');
        // The quoted state has to carry over into the second chunk, or the commas there would
        // split the field.
        const Rows rows = readFile("\"" + quoted + "\",end\n");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], (Row{quoted, "end"}));
    }
}

TEST_F(EncryptedCsvReaderTest, SkipHeaderDiscardsTheWholeFirstLine) {
    struct Case {
        const char* name;
        std::string plain;
        Rows rows;
    };
    // Skipping looks for the first LF and ignores quotes. The 9,000-byte header reaches into the
    // third chunk, while 4,095 letters and an LF fill the first one exactly, so the first row
    // starts the second chunk. Without any LF the whole file counts as header and no rows remain.
    const Case cases[] = {
        {"short header", "h1,h2\nr,1\n", {{"r", "1"}}},
        {"header longer than a chunk", std::string(9000, 'h') + "\nr,1\n", {{"r", "1"}}},
        {"header ends at the chunk end", std::string(4095, 'h') + "\nr,1\n", {{"r", "1"}}},
        {"quote in a header does not hide its LF", "h\"x\nr,1\n", {{"r", "1"}}},
        {"header only", "h1,h2\n", {}},
        {"file without LF", std::string(5000, 'h'), {}},
        {"empty file", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(readFile(c.plain, withHeader), c.rows) << c.name;
}

TEST_F(EncryptedCsvReaderTest, MissingFileFailsToOpen) {
    EncryptedCsvReader reader;
    EXPECT_FALSE(reader.open((directory.path() / "absent.csv.enc").string(), key, referenceCsvOptions));
    // Reading after a failed open is allowed and reports the end at once.
    EXPECT_EQ(reader.readRow(), 0);
    EncryptedCsvReader withHeaderReader;
    // A directory is not a readable file.
    EXPECT_FALSE(withHeaderReader.open(directory.path().string(), key, withHeader));
}

TEST_F(EncryptedCsvReaderTest, PartialFinalBlockAndTruncationDoNotFail) {
    // The first block is whole; the second is cut to 5 bytes. What the cut
    // block yields is unspecified, but reading ends and never fails.
    {
        EncryptedCsvReader reader;
        // "a,b" and "cd," with their line feeds fill the first 8 bytes, so 13 bytes keep that
        // block and 5 of the next. Only the first row is compared.
        ASSERT_TRUE(reader.open(write("a,b\ncd,\n12345,78\n", 13), key, referenceCsvOptions));
        const Rows rows = readAll(reader);
        ASSERT_GE(rows.size(), 1u);
        EXPECT_EQ(rows[0], (Row{"a", "b"}));
    }
    {
        // Cut a few bytes into the second chunk.
        std::string plain;
        for (int i = 0; i < 600; ++i) plain += "row" + std::to_string(1000 + i) + "\n";
        EncryptedCsvReader reader;
        // Each row takes 8 bytes, so the first chunk holds exactly 512 of them, the last being
        // "row1511". The three bytes after it may or may not add a row, hence the lower bound
        // below.
        ASSERT_TRUE(reader.open(write(plain, 4096 + 3), key, referenceCsvOptions));
        const Rows rows = readAll(reader);
        ASSERT_GE(rows.size(), 512u);
        EXPECT_EQ(rows[511], Row{"row1511"});
    }
}

TEST_F(EncryptedCsvReaderTest, WrongKeyYieldsMeaninglessRowsWithoutFailing) {
    std::string plain;
    for (int i = 0; i < 1000; ++i) plain += "List,Code" + std::to_string(i) + ",1\n";
    EncryptedCsvReader reader;
    // Opening succeeds because deciphering with another key still yields bytes, merely different
    // ones.
    ASSERT_TRUE(reader.open(write(plain), "wrongkeywrongke", referenceCsvOptions));
    const Rows rows = readAll(reader);
    // Such bytes need not contain a single LF or separator, so neither the number of rows nor
    // their content is fixed; only the true first row is ruled out.
    EXPECT_TRUE(rows.empty() || rows[0] != (Row{"List", "Code0", "1"}));
}

TEST_F(EncryptedCsvReaderTest, FieldsAreReplacedByEachRow) {
    EncryptedCsvReader reader;
    ASSERT_TRUE(reader.open(write("long,row,with,fields\nshort\n"), key, referenceCsvOptions));
    // The longer row comes first, so fields left over from it would show up after the shorter one.
    EXPECT_EQ(reader.readRow(), 4);
    EXPECT_EQ(reader.readRow(), 1);
    ASSERT_EQ(reader.fields().size(), 1u);
    EXPECT_EQ(reader.fields()[0], "short");
    EXPECT_EQ(reader.readRow(), 0);
    // Reaching the end clears the fields as well, so the last row must be copied before the read
    // that returns 0.
    EXPECT_TRUE(reader.fields().empty());
}

}  // namespace
}  // namespace velmar
