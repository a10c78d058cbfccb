#pragma once

#include "host/HostErrors.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::host {

// A CSV text that cannot be read as CSV: the message names the source, the
// line and the cause.
class CsvSyntaxError : public InputOutputError {
public:
    using InputOutputError::InputOutputError;
};

// One record of a CSV text: its fields, unquoted, and the physical line it
// starts on (1-based; a quoted field with line ends spans several lines).
struct CsvRecord {
    std::vector<std::string> fields;
    std::int64_t line = 0;
};

// One record as views of the reader's storage, valid until the reader's next
// call: what the spell assembler needs, without a string per field.
struct CsvRecordView {
    std::vector<std::string_view> fields;
    std::int64_t line = 0;
};

// Reads RFC 4180 CSV text record by record, with libcsv in strict mode:
// fields may be quoted, quoted fields may hold the delimiter, doubled quotes
// and line ends; records end with LF or CRLF; a UTF-8 byte-order mark at the
// start is skipped; blank lines between records are skipped; spaces are part
// of a field. A quote inside an unquoted field, text after a closing quote,
// a NUL byte, a carriage return outside quotes that is not followed by a line
// feed (old Mac line ends, which JSON Lines input refuses too), a quoted
// field still open at the end of the text, or a first line that is a
// compressed file or UTF-16 text, is a CsvSyntaxError naming the source and
// line (and the likely cause). Memory is bounded by the longest record,
// however long the text.
// The fields of one record given as its text (with or without its line
// end); null when the text is not one well-formed record.
std::optional<std::vector<std::string>> parseCsvRecord(std::string_view text, char delimiter);

class CsvRecordReader {
public:
    // `delimiter` is one of ',', ';', '\t', '|' (any byte but the quote and
    // line ends works). `sourceName` is used in messages.
    CsvRecordReader(std::istream& input, std::string sourceName, char delimiter = ',');
    // Reads the records of `text`, a part of a source that begins at a record
    // boundary after `linesBefore` physical lines (no byte-order mark is
    // looked for when that is not 0); line numbers continue from there.
    CsvRecordReader(std::string text, std::string sourceName, char delimiter, std::int64_t linesBefore);
    ~CsvRecordReader();
    CsvRecordReader(const CsvRecordReader&) = delete;
    CsvRecordReader& operator=(const CsvRecordReader&) = delete;

    // Reads the next record into `record` (reusing its storage); false at the
    // end of the text.
    bool next(CsvRecord& record);
    // The same, as views that stay valid until the next call of either.
    bool next(CsvRecordView& record);

    // Physical lines read so far, the last one counted even without a line end.
    std::int64_t linesRead() const { return lineNumber; }
    // Bytes of input consumed so far.
    std::uint64_t bytesRead() const { return consumedBytes; }
    const std::string& sourceName() const { return name; }

private:
    struct Parser;
    void feedLine(const char* text, std::size_t size);
    void refuseLoneCarriageReturn(const char* text, std::size_t content, std::int64_t line) const;
    bool readLine();
    [[noreturn]] void fail(const std::string& cause, std::int64_t line) const;

    std::istream* input;  // null when the whole text was given
    std::string name;
    std::unique_ptr<Parser> parser;
    std::string chunk;            // input bytes read but not yet fed
    std::size_t chunkPosition = 0;
    bool inputEnded = false;
    bool finished = false;
    bool firstLine = true;
    std::int64_t lineNumber = 0;
    std::uint64_t consumedBytes = 0;
};

}  // namespace velmar::host
