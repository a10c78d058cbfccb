/*
 * Takes the header off a CSV stream and then gathers the raw records after it into pieces that end
 * where the spell key changes. Both steps draw on one splitter, so `header` has to run before the
 * first `next`, or the header row lands in a piece. The record that shows a piece is over has
 * already been read, so it waits in `held` and opens the following piece.
 */
#include "host/input/csv/ExtractCutter.h"

#include "host/HostErrors.h"

#include <utility>
#include <vector>

namespace velmar::host {

bool mayCutBetween(std::string_view last, std::string_view next, std::optional<std::size_t> key, char delimiter) {
    if (!key) return true;
    const std::optional<std::vector<std::string>> lastFields = parseCsvRecord(last, delimiter);
    if (!lastFields) return true;
    if (*key >= lastFields->size()) return false;
    // The assembler makes each row with an empty key its own spell, so two of them in a row may be
    // parted.
    if ((*lastFields)[*key].empty()) return true;  // a spell of its own
    const std::optional<std::vector<std::string>> nextFields = parseCsvRecord(next, delimiter);
    if (!nextFields) return true;
    return *key < nextFields->size() && (*nextFields)[*key] != (*lastFields)[*key];
}

ExtractCutter::ExtractCutter(std::istream& input, std::string sourceName, char fieldDelimiter, std::int64_t linesBefore,
                             std::uint64_t offset)
    : splitter(input, sourceName, linesBefore),
      name(std::move(sourceName)),
      delimiter(fieldDelimiter),
      baseOffset(offset) {}

CsvRecord ExtractCutter::header() {
    CsvRecordSplitter::Record first;
    bool found = false;
    while ((found = splitter.next(first)) && first.blank) {
    }
    CsvRecord header;
    if (found) {
        // The reader starts one line back, so a syntax error in the header names its true line.
        CsvRecordReader reader(std::string(first.text), name, delimiter, first.line - 1);
        found = reader.next(header);
    }
    if (!found) throw InputOutputError(name + ": the file is empty: there is no header row");
    return header;
}

bool ExtractCutter::next(Piece& piece, std::int64_t rows, std::uint64_t bytes, bool keepText) {
    // Pieces of a few hundred kilobytes are filled without growing; a larger
    // one grows as it fills.
    constexpr std::uint64_t largestReserved = 4 << 20;
    piece = Piece();
    if (keepText && bytes <= largestReserved) piece.text.reserve(bytes + bytes / 4);
    bool first = true;
    // Where the piece's last record stands in its text (when it is kept).
    std::size_t lastStart = 0;
    std::size_t lastSize = 0;
    auto take = [&](std::string_view text, std::int64_t line, bool blank, std::uint64_t offset) {
        if (first) {
            piece.linesBefore = line - 1;
            piece.offset = baseOffset + offset;
            first = false;
        }
        if (!blank) {
            if (keepText) {
                lastStart = piece.text.size();
                lastSize = text.size();
            } else {
                last.assign(text);
            }
            ++piece.rows;
        }
        if (keepText) piece.text.append(text);
        piece.length += text.size();
    };
    // The last record is found by position, because appending to the piece's text may move it and
    // a stored view would dangle.
    auto lastRecord = [&]() -> std::string_view {
        return keepText ? std::string_view(piece.text).substr(lastStart, lastSize) : std::string_view(last);
    };
    if (held) {
        take(held->text, held->line, false, held->offset);
        held.reset();
    }
    CsvRecordSplitter::Record cut;
    while (splitter.next(cut)) {
        // With `rows` 2 and keys A, A, A, B, the third A is past the limit but shares the key and
        // is taken; B is held, and the piece has 3 rows. Blank lines never start a piece here, so
        // those after a full piece stay with it.
        if (!cut.blank && piece.rows > 0 && (piece.rows >= rows || piece.length >= bytes) &&
            mayCutBetween(lastRecord(), cut.text, keyColumn, delimiter)) {
            held = Held{std::string(cut.text), cut.line, cut.offset};
            break;
        }
        take(cut.text, cut.line, cut.blank, cut.offset);
    }
    return !first;
}

}  // namespace velmar::host
