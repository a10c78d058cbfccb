/*
 * Hands out the lines of one input from either of two sources, a std::istream or a BlockInput,
 * depending on which pointer the constructor set. Both forms of `next` go through `readLine`,
 * which hides the difference and turns read errors into InputOutputError. The view form does the
 * counting, drops the byte-order mark and refuses an input without line feeds; the string form
 * builds on it. Views point into `lineRead` or the BlockInput's memory, so the next call
 * invalidates them.
 */
#include "host/input/lines/InputLineReader.h"

#include "host/CommandErrors.h"
#include "host/input/lines/BlockInput.h"

#include <cstring>
#include <ios>

namespace velmar::host {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

}  // namespace

InputLineReader::InputLineReader(std::istream& input, std::string sourceName)
    : stream(&input), name(std::move(sourceName)) {}

InputLineReader::InputLineReader(BlockInput& input, std::string sourceName)
    : blocks(&input), name(std::move(sourceName)) {}

bool holdsLoneCarriageReturn(std::string_view line) {
    const char* found = static_cast<const char*>(std::memchr(line.data(), '\r', line.size()));
    // Looking at the first carriage return is enough: "a\r" gives false, while "a\rb" and "a\r\r"
    // give true.
    return found != nullptr && found + 1 < line.data() + line.size();
}

std::string oldMacLineEndsMessage(const std::string& sourceName) {
    return sourceName + " has carriage returns but no line feeds (old Mac line ends); velmar reads one request per "
                        "line ending in a line feed: convert it first, e.g. tr '\\r' '\\n'";
}

bool InputLineReader::readLine(std::string_view& line, bool& endedByLineFeed) {
    if (blocks != nullptr) {
        try {
            return blocks->nextLine(line, endedByLineFeed);
        } catch (const std::ios_base::failure&) {
            throw InputOutputError("cannot read " + name);
        }
    }
    if (!std::getline(*stream, lineRead)) {
        if (stream->bad()) throw InputOutputError("cannot read " + name);
        return false;
    }
    line = lineRead;
    // getline sets eof only when it meets the end before a line feed: for "a\nb" this is true for
    // "a" and false for "b".
    endedByLineFeed = !stream->eof();
    return true;
}

bool InputLineReader::next(std::string_view& line) {
    bool endedByLineFeed = false;
    if (!readLine(line, endedByLineFeed)) return false;
    ++lines;
    // Counted before the mark is removed, so a mark followed by "{}" and a line feed adds 3 + 2 +
    // 1 = 6 bytes.
    bytes += line.size() + (endedByLineFeed ? 1 : 0);
    if (lines == 1 && line.substr(0, byteOrderMark.size()) == byteOrderMark) line.remove_prefix(byteOrderMark.size());
    // The first line reaching the end of the input is the whole input: no
    // line feed anywhere.
    if (lines == 1 && !endedByLineFeed && holdsLoneCarriageReturn(line)) {
        throw InputOutputError(oldMacLineEndsMessage(name));
    }
    return true;
}

bool InputLineReader::next(std::string& line) {
    std::string_view view;
    if (!next(view)) return false;
    if (blocks != nullptr) {
        line.assign(view);
    } else {
        // The view is the end of the line read: that string is handed over.
        const auto dropped = static_cast<std::size_t>(view.data() - lineRead.data());
        // The swap leaves the caller's old string in `lineRead`, where the next getline overwrites
        // it. `dropped` had to be worked out before, while the view still pointed into `lineRead`;
        // it is 3 after a byte-order mark, otherwise 0.
        line.swap(lineRead);
        line.erase(0, dropped);
    }
    return true;
}

}  // namespace velmar::host
