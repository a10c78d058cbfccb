/*
 * Hands out the lines of a text stream without their line feeds, counting lines and bytes as it
 * goes. A read failure, or a whole input that uses only carriage returns as line ends, becomes an
 * InputOutputError.
 */
#include "host/InputLineReader.h"

#include "host/CommandErrors.h"

#include <cstring>

namespace velmar::host {

namespace {

constexpr char byteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t byteOrderMarkSize = 3;

}  // namespace

InputLineReader::InputLineReader(std::istream& stream, std::string sourceName)
    : input(stream), name(std::move(sourceName)) {}

bool holdsLoneCarriageReturn(const std::string& line) {
    const char* found = static_cast<const char*>(std::memchr(line.data(), '\r', line.size()));
    // A carriage return in last place belongs to a CRLF ending and is accepted: "a\r" gives false,
    // "a\rb" true.
    return found != nullptr && found + 1 < line.data() + line.size();
}

bool InputLineReader::next(std::string& line) {
    if (!std::getline(input, line)) {
        if (input.bad()) throw InputOutputError("cannot read " + name);
        return false;
    }
    ++lines;
    // getline reaches eof only when no line feed closed the line, so "abc" counts 3 bytes and
    // "abc\n" 4.
    const bool endedByLineFeed = !input.eof();
    bytes += line.size() + (endedByLineFeed ? 1 : 0);
    if (lines == 1 && line.compare(0, byteOrderMarkSize, byteOrderMark) == 0) line.erase(0, byteOrderMarkSize);
    // The first line reaching the end of the input is the whole input: no
    // line feed anywhere.
    if (lines == 1 && !endedByLineFeed && holdsLoneCarriageReturn(line)) {
        throw InputOutputError(name + " has carriage returns but no line feeds (old Mac line ends); velmar reads "
                               "one request per line ending in a line feed: convert it first, e.g. tr '\\r' '\\n'");
    }
    return true;
}

}  // namespace velmar::host
