#pragma once

#include "refdata/BlowfishCipher.h"
#include "refdata/CsvOptions.h"
#include "refdata/SharedFileInput.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// Reads an enciphered comma-separated reference file row by row. The file is
// streamed in 4,096-byte chunks, each deciphered in place; a quote byte
// toggles quoting anywhere and is never stored, and only an unquoted LF ends
// a row (CR is data). A last row without LF is returned unless its last field
// is empty. Wrong keys and damaged files never fail: they yield meaningless
// rows, which the loaders reject by their field counts.
class EncryptedCsvReader {
public:
    static constexpr std::int32_t chunkSize = 4096;

    // Runs the key schedule, opens the file and, with skipHeader, discards the
    // first line. False when the file cannot be opened.
    bool open(const std::string& path, std::string_view key, const CsvOptions& options);

    // Reads the next row; returns its number of fields, 0 when no row is left.
    std::int32_t readRow();

    // The fields of the last row, valid until the next readRow.
    std::span<const std::string> fields() const { return {fieldStorage.data(), fieldCount}; }

private:
    void readChunk();
    std::string& appendField();

    BlowfishCipher cipher;
    SharedFileInput input;
    std::array<std::uint8_t, chunkSize> buffer{};
    std::int32_t position = 0;
    std::int32_t count = 0;
    // Field strings are kept from row to row so that their storage is reused.
    std::vector<std::string> fieldStorage;
    std::size_t fieldCount = 0;
    CsvOptions options{};
};

}  // namespace velmar
