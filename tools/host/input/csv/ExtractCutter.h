#pragma once

#include "host/input/csv/CsvRecordReader.h"
#include "host/input/csv/CsvRecordSplitter.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace velmar::host {

// Whether a piece of an extract may end with the record `last` and the next
// begin with `next`, both given as their text: whether `next` starts a spell
// of its own. Without a spell-key column every record does. A record too
// short to hold the spell key joins the spell in hand; text that does not
// parse is left to the reader of the piece to report.
bool mayCutBetween(std::string_view last, std::string_view next, std::optional<std::size_t> spellKeyColumn,
                   char delimiter);

// Cuts a CSV extract into pieces of whole spells without parsing them, as
// the reading thread of a grouping run does: its header first, then pieces
// of at least a number of rows or bytes, each running on to the end of the
// spell in hand (records are compared only by their spell-key field, where
// the piece could end). A piece holds whole records, the blank lines among
// them too, so that parsing it alone gives the records, lines and faults
// that parsing the whole text gives. Memory is bounded by the piece.
class ExtractCutter {
public:
    struct Piece {
        std::string text;              // its records as they stand (empty when the text is not kept)
        std::uint64_t offset = 0;      // where its first byte stands in the input
        std::uint64_t length = 0;      // its bytes
        std::int64_t linesBefore = 0;  // physical lines of the input before it
        std::int64_t rows = 0;         // its records, blank lines aside
    };

    // `input` begins at `offset` of a longer text, after `linesBefore`
    // physical lines (0: it is the whole text, and may begin with a
    // byte-order mark).
    ExtractCutter(std::istream& input, std::string sourceName, char delimiter, std::int64_t linesBefore = 0,
                  std::uint64_t offset = 0);

    // The first record that is not blank, parsed. Throws InputOutputError
    // "NAME: the file is empty: there is no header row", or CsvSyntaxError.
    CsvRecord header();
    // Pieces end only where the value of this field changes (none: anywhere).
    void cutAtSpellKey(std::optional<std::size_t> column) { keyColumn = column; }
    // The next piece: at least `rows` rows or `bytes` bytes, then on to the
    // end of the spell in hand; false when the input has ended.
    bool next(Piece& piece, std::int64_t rows, std::uint64_t bytes, bool keepText = true);

private:
    struct Held {
        std::string text;
        std::int64_t line = 0;
        std::uint64_t offset = 0;
    };

    CsvRecordSplitter splitter;
    std::string name;
    char delimiter;
    std::uint64_t baseOffset;
    std::optional<std::size_t> keyColumn;
    std::optional<Held> held;  // the first record of the next piece
    std::string last;          // the text of the last record taken, when the pieces' texts are not kept
};

}  // namespace velmar::host
