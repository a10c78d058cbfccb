/*
 * Reads the header once, then hands out the records chunk by chunk. Both public calls go through
 * nextPiece, which has the cutter choose the next piece and copies its position into the chunk;
 * nextRows then parses the piece's text, while nextPart stops at the position. They share one
 * cutter and one running row count, so a chunk taken by either call is passed over for the other.
 */
#include "ExtractReading.h"

#include "host/input/csv/ColumnMapping.h"
#include "host/input/csv/CsvPieceReader.h"
#include "host/output/Utf8Text.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace velmar::host {

ExtractFileReader::ExtractFileReader(const std::string& path, std::string sourceName, char fieldDelimiter,
                                     const std::string& spellKey, std::optional<Part> part)
    : name(std::move(sourceName)), delimiter(fieldDelimiter) {
    input = std::make_unique<BlockInput>(path);
    cutter = std::make_unique<ExtractCutter>(input->stream(), name, delimiter);
    CsvRecord header = cutter->header();
    if (part) {
        // The cutter works on the input's stream, so it must go before the input under it is
        // replaced.
        cutter.reset();
        input = std::make_unique<BlockInput>(path, part->offset, part->length);
        cutter = std::make_unique<ExtractCutter>(input->stream(), name, delimiter, part->linesBefore, part->offset);
        rowsRead = part->rowsBefore;
    }
    refuseRepeatedColumns(header.fields, name);
    headerFields = std::move(header.fields);
    headerRecordLine = header.line;
    if (!spellKey.empty()) {
        auto found = std::find(headerFields.begin(), headerFields.end(), spellKey);
        if (found != headerFields.end()) keyColumn = static_cast<std::size_t>(found - headerFields.begin());
    }
    cutter->cutAtSpellKey(keyColumn);
}

bool ExtractFileReader::nextPiece(ExtractCutter::Piece& piece, ReadRows& chunk, std::int64_t rows, std::uint64_t bytes,
                                  bool keepText) {
    chunk = ReadRows();
    chunk.width = headerFields.size();
    if (!cutter->next(piece, rows, bytes, keepText)) return false;
    chunk.offset = piece.offset;
    chunk.length = piece.length;
    chunk.linesBefore = piece.linesBefore;
    // Taken before the count moves on: pieces of 100 and 50 rows from the file's start get 0 and
    // 100.
    chunk.rowsBefore = rowsRead;
    chunk.rowCount = piece.rows;
    rowsRead += piece.rows;
    return true;
}

bool ExtractFileReader::nextPart(ReadRows& chunk, std::uint64_t bytes) {
    ExtractCutter::Piece piece;
    return nextPiece(piece, chunk, std::numeric_limits<std::int64_t>::max(), bytes, false);
}

bool ExtractFileReader::nextRows(ReadRows& chunk, std::int64_t rows, std::uint64_t bytes) {
    ExtractCutter::Piece piece;
    if (!nextPiece(piece, chunk, rows, bytes, true)) return false;
    const std::size_t width = chunk.width;
    chunk.cells.reserve(static_cast<std::size_t>(piece.rows) * width);
    chunk.lines.reserve(static_cast<std::size_t>(piece.rows));
    // One check of the whole piece spares the check of each row; it must come before the text is
    // moved into the reader.
    const bool allUtf8 = isValidUtf8(piece.text);
    CsvPieceReader reader(std::move(piece.text), name, delimiter, piece.linesBefore);
    reader.read([&chunk, width, allUtf8](const std::vector<std::string_view>& fields, std::int64_t line) {
        // The row's index is the number of lines stored so far, so its own line is pushed last.
        if (fields.size() != width) chunk.fieldCounts.emplace_back(chunk.lines.size(), fields.size());
        if (!allUtf8 && !std::all_of(fields.begin(), fields.end(), isValidUtf8)) chunk.invalidUtf8Lines.push_back(line);
        const std::size_t kept = std::min(fields.size(), width);
        chunk.cells.insert(chunk.cells.end(), fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(kept));
        // With a width of 3, a row of 2 fields gains one empty cell and a row of 5 keeps its first
        // 3, so row r always starts at cell r * width.
        chunk.cells.resize(chunk.cells.size() + (width - kept));
        chunk.lines.push_back(line);
    });
    return true;
}

}  // namespace velmar::host
