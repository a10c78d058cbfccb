#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

namespace velmar::host {

// Cuts CSV text into the text of its records without reading their fields,
// so that the records can be parsed elsewhere (on the grouping threads) and
// the text can be handed out in pieces that begin and end at record
// boundaries. A record ends at a line feed (LF or CRLF) outside quotes; a
// quote toggles quoting, so doubled quotes inside a quoted field keep it
// open. A carriage return that ends no line stays in its record, for the
// parser to refuse. A UTF-8 byte-order mark at the start is dropped. On
// well-formed CSV the records are exactly those CsvRecordReader reads; on
// malformed text the cuts may differ, and parsing the pieces reports the
// fault. Memory is bounded by the read block and the longest record.
class CsvRecordSplitter {
public:
    struct Record {
        std::string_view text;  // with its line end; valid until the next call of `next`
        std::int64_t line = 0;  // the physical line it starts on, 1-based
        bool blank = false;     // an empty line, which CSV readers skip
        std::uint64_t offset = 0;  // its first byte's place in the input (a byte-order mark counted)
    };

    // `linesBefore` physical lines come before the input (a part of a longer
    // text, which begins at a record boundary): line numbers continue from
    // there, and no byte-order mark is looked for when that is not 0.
    CsvRecordSplitter(std::istream& input, std::string sourceName, std::int64_t linesBefore = 0);

    // The next record; false at the end of the text. Throws InputOutputError
    // when the input cannot be read.
    bool next(Record& record);

private:
    bool fill();  // reads more input; false at its end

    std::istream& input;
    std::string name;
    std::string data;
    std::size_t position = 0;
    bool ended = false;
    bool started = false;
    std::int64_t linesBefore = 0;  // line ends before `position`
    std::uint64_t dropped = 0;     // input bytes before `data`
};

}  // namespace velmar::host
