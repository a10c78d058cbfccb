#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

namespace velmar::host {

class BlockInput;

// Reads one input of JSON Lines line by line, as `group` hands lines to the
// plug-in: a line ends at a line feed (a carriage return before it stays, as
// JSON whitespace); a UTF-8 byte-order mark at the start of the input is
// dropped, since editors and database exports write one that no JSON reader
// takes; lines are numbered from 1.
//
// An input that holds carriage returns but no line feed at all (old Mac line
// ends) would reach the plug-in as one giant line: it is refused with
// InputOutputError naming the input, before any of it is grouped.
class InputLineReader {
public:
    // `sourceName` names the input in messages ("stdin" or the file name).
    InputLineReader(std::istream& input, std::string sourceName);
    // Reads lines where the input's blocks hold them, without copying them.
    InputLineReader(BlockInput& input, std::string sourceName);

    // Reads the next line into `line`; false at the end of the input. Throws
    // InputOutputError when the input cannot be read or is refused.
    bool next(std::string& line);
    // The same, as a view that holds until the next call.
    bool next(std::string_view& line);

    // The number of the line `next` gave last.
    std::int64_t lineNumber() const { return lines; }
    // Bytes consumed so far, line feeds and the byte-order mark included.
    std::uint64_t bytesRead() const { return bytes; }

private:
    // Reads the next line as it stands in the input; false at the end.
    bool readLine(std::string_view& line, bool& endedByLineFeed);

    std::istream* stream = nullptr;
    BlockInput* blocks = nullptr;
    std::string name;
    std::string lineRead;  // the line in hand, when read from a stream
    std::int64_t lines = 0;
    std::uint64_t bytes = 0;
};

// True when a line (without its line feed) holds a carriage return other than
// as its last byte, that is one that ends no line.
bool holdsLoneCarriageReturn(std::string_view line);

// Why the input `sourceName`, with carriage returns but no line feed, is refused.
std::string oldMacLineEndsMessage(const std::string& sourceName);

}  // namespace velmar::host
