/*
 * Checks the reference file cipher at two levels. encipherText fills the plain text up to whole
 * 8-byte blocks with quote characters and decipherText undoes this, while encipherFile and
 * decipherFile do the same from path to path. A file written this way is also read through
 * EncryptedCsvReader, where the padding must not appear as an extra row or field. One key serves
 * both directions.
 */
#include "refdata/ReferenceFileCodec.h"

#include "support/ReferenceFiles.h"
#include "refdata/EncryptedCsvReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velmar {
namespace {

const std::string key = "QX_8157tarnhill";

std::vector<std::vector<std::string>> readAllRows(const std::string& path) {
    EncryptedCsvReader reader;
    // A failed open is recorded with EXPECT, because ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(reader.open(path, key, referenceCsvOptions));
    std::vector<std::vector<std::string>> rows;
    while (reader.readRow() > 0) rows.emplace_back(reader.fields().begin(), reader.fields().end());
    return rows;
}

std::string fileContent(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

TEST(ReferenceFileCodec, WritesWholeBlocksAndRoundTrips) {
    struct Case {
        std::string plain;
        std::size_t cipherSize;
    };
    // The cipher size is the plain length rounded up to a multiple of 8, so 8 bytes stay 8 with no
    // extra block and 9 bytes become 16.
    const Case cases[] = {
        {"", 0},
        {"a,b\n", 8},
        {"1234567\n", 8},
        {"12345678\n", 16},
        {"x,y\nz\n", 8},
        {"quoted,\"a,b\"\n", 16},
    };
    for (const Case& c : cases) {
        const std::string cipher = encipherText(c.plain, key);
        EXPECT_EQ(cipher.size(), c.cipherSize) << c.plain;
        EXPECT_EQ(decipherText(cipher, key), c.plain) << c.plain;
    }
}

// Three bytes such as "a,b" take five quotes to fill a block.
TEST(ReferenceFileCodec, DecipherStripsOnlyQuotePaddingAfterTheLastLineEnd) {
    // A text that does not end in LF keeps its padding: it is part of the last row.
    EXPECT_EQ(decipherText(encipherText("a,b", key), key), "a,b\"\"\"\"\"");
    // Quotes inside the last line are data, not padding.
    EXPECT_EQ(decipherText(encipherText("r\n\"x\"\n", key), key), "r\n\"x\"\n");
    // A wrong key gives other bytes, never a failure.
    EXPECT_NE(decipherText(encipherText("a,b\n", key), "other key value"), "a,b\n");
}

TEST(ReferenceFileCodec, PaddedFileReadsAsExactlyThePlainRows) {
    test::TemporaryDirectory directory;
    const std::filesystem::path plainPath = directory.path() / "Lists.csv";
    const std::filesystem::path cipherPath = directory.path() / "Lists.csv.enc";
    const std::filesystem::path backPath = directory.path() / "Lists.back.csv";
    {
        // The inner block closes the stream, so the text is written out before encipherFile opens
        // the path.
        std::ofstream plain(plainPath, std::ios::binary);
        plain << "L1,A01,3\nL1,\"B,02\",\n";  // 22 bytes: two bytes of padding follow
    }
    ASSERT_TRUE(encipherFile(plainPath, cipherPath, key));
    EXPECT_EQ(std::filesystem::file_size(cipherPath), 24u);
    // The quoted comma stays inside a field, and the comma before the line end gives an empty
    // third one.
    const std::vector<std::vector<std::string>> expected = {{"L1", "A01", "3"}, {"L1", "B,02", ""}};
    EXPECT_EQ(readAllRows(cipherPath.string()), expected);

    ASSERT_TRUE(decipherFile(cipherPath, backPath, key));
    EXPECT_EQ(fileContent(backPath), fileContent(plainPath));
}

TEST(ReferenceFileCodec, FileVariantsFailOnUnreadableInputOrUnwritableOutput) {
    test::TemporaryDirectory directory;
    const std::filesystem::path missing = directory.path() / "missing.csv";
    const std::filesystem::path present = directory.path() / "present.csv";
    std::ofstream(present) << "a\n";
    EXPECT_FALSE(encipherFile(missing, directory.path() / "out.enc", key));
    EXPECT_FALSE(decipherFile(missing, directory.path() / "out.csv", key));
    // The input is readable here, so only the missing output directory can cause the failure.
    EXPECT_FALSE(encipherFile(present, directory.path() / "no-such-dir" / "out.enc", key));
}

}  // namespace
}  // namespace velmar
