#pragma once

#include "host/input/csv/ExtractCutter.h"
#include "host/input/lines/BlockInput.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmar::host {

// Rows of an extract as read, each with its cells in header order: what a
// frame is made from.
struct ReadRows {
    std::vector<std::string> cells;  // row by row, `width` cells a row ("" past the end of a short row)
    std::size_t width = 0;
    std::vector<std::int64_t> lines;  // the physical line each row begins on
    // The rows whose field count is not the header's, by their index in the
    // chunk, with the count they had: a frame cannot hold such a row as it
    // stands, so it keeps the count beside it for the grouping to judge.
    std::vector<std::pair<std::size_t, std::size_t>> fieldCounts;
    // The lines of the rows holding bytes that are not UTF-8.
    std::vector<std::int64_t> invalidUtf8Lines;
    std::int64_t rowsBefore = 0;  // rows of the file before the chunk
    std::uint64_t offset = 0;     // where the chunk begins in the file, and its bytes
    std::uint64_t length = 0;
    std::int64_t linesBefore = 0;
    std::int64_t rowCount = 0;  // its rows, blank lines aside
};

// A CSV extract read as `velmar group` reads it, for readers other than a
// grouping run (a frame, or the plan of a distributed run): the header
// parsed and checked (a column named twice is refused), then the records in
// chunks of whole spells, cut where a grouping run may cut its pieces (the
// rows of one spell key, standing together, are never split), parsed by the
// same reader with the same faults, each fault named by file and line.
class ExtractFileReader {
public:
    // A part of the file, read alone: `length` bytes from `offset` (a record
    // boundary after the header), after `linesBefore` lines and `rowsBefore`
    // rows, as nextPart gave it.
    struct Part {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::int64_t linesBefore = 0;
        std::int64_t rowsBefore = 0;
    };

    // `spellKey`: the column whose changes may end a chunk (absent from the
    // header, or empty: any record may end one). With `part`, the header is
    // read from the start of the file and the records from the part only.
    ExtractFileReader(const std::string& path, std::string sourceName, char delimiter, const std::string& spellKey,
                      std::optional<Part> part = std::nullopt);

    const std::vector<std::string>& header() const { return headerFields; }
    std::int64_t headerLine() const { return headerRecordLine; }
    std::optional<std::size_t> spellKeyColumn() const { return keyColumn; }

    // The next chunk, parsed: at least `rows` rows or `bytes` bytes, then on
    // to the end of its last spell; false at the end of the file. Throws
    // CsvSyntaxError naming the file and line.
    bool nextRows(ReadRows& chunk, std::int64_t rows, std::uint64_t bytes);
    // Where the next chunk lies, without reading its fields: its offset,
    // length, lines and rows before, and rows (in `chunk`, whose cells stay
    // empty).
    bool nextPart(ReadRows& chunk, std::uint64_t bytes);

private:
    bool nextPiece(ExtractCutter::Piece& piece, ReadRows& chunk, std::int64_t rows, std::uint64_t bytes, bool keepText);

    std::string name;
    char delimiter;
    std::unique_ptr<BlockInput> input;
    std::unique_ptr<ExtractCutter> cutter;
    std::vector<std::string> headerFields;
    std::int64_t headerRecordLine = 0;
    std::optional<std::size_t> keyColumn;
    std::int64_t rowsRead = 0;
};

}  // namespace velmar::host
