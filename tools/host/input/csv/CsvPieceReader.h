#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::host {

// Reads the records of a piece of a CSV extract (text that begins at a
// record boundary, after the header) for the grouping threads. Well-formed
// records, quoted fields included, are split in place into views of the text
// (a field with doubled quotes is unquoted into scratch storage); this costs
// a fraction of libcsv's byte-by-byte state machine, which measured alone at
// a tenth of a whole grouping run. At the first record that is not plainly
// well formed (a quote inside an unquoted field, text after a closing quote,
// a quoted field still open, a NUL byte) the rest of the piece goes to
// CsvRecordReader, so every fault is found and reported by libcsv exactly as
// when the whole text is read: the records, their lines and the messages are
// the same as CsvRecordReader's on the same text.
class CsvPieceReader {
public:
    using RecordSink = std::function<void(const std::vector<std::string_view>& fields, std::int64_t line)>;

    // `linesBefore` physical lines of the source come before `text`.
    CsvPieceReader(std::string text, std::string sourceName, char delimiter, std::int64_t linesBefore);

    // Gives every record to `sink`, in order; throws CsvSyntaxError as
    // CsvRecordReader does.
    void read(const RecordSink& sink);

private:
    enum class Outcome { record, blank, end, irregular };
    // Splits the record at `position`, moving `position` past it and adding
    // the line ends it holds to `lineEnds`.
    Outcome split(std::size_t& position, std::int64_t& lineEnds);

    std::string text;
    std::string name;
    char delimiter;
    std::int64_t linesBefore;
    std::vector<std::string_view> fields;
    std::string unquoted;  // fields with doubled quotes, unquoted; reserved so that views stay valid
    std::array<bool, 256> fieldEnds{};  // the bytes that end an unquoted field, and the quote
};

}  // namespace velmar::host
