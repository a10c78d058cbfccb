#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace velmar::host {

class ByteSource;

// A run of consecutive whole lines of one input, as the reading thread hands
// it to a grouping thread: the bytes as they were read, every line ending in
// a line feed but the input's last, which may run to the end. The run owns
// its bytes, with room for one more, so that each line can be ended with a
// NUL byte where it lies and handed to the plug-in without a copy.
class LineRun {
public:
    LineRun() = default;
    LineRun(LineRun&&) noexcept = default;
    LineRun& operator=(LineRun&&) noexcept = default;

    std::string_view text() const { return {bytes.get(), length}; }
    std::size_t size() const { return length; }
    // The bytes it has room for.
    std::size_t capacity() const { return room; }

    // The number of the run's first line in its input (from 1) and how many
    // lines it holds.
    std::int64_t firstLine = 0;
    std::int64_t lineCount = 0;
    // Its first line is the input's first, which may begin with a byte-order mark.
    bool startsInput = false;

    // Calls `visit(line, number)` for each line in order, without its line
    // feed and with the line feed's byte (or, for a last line without one,
    // the byte after it) made a NUL: `line.data()` is a terminated string.
    // The lines are the InputLineReader's: a leading byte-order mark of the
    // input's first line dropped, a carriage return before a line feed kept.
    template <typename Visit>
    void forEachLine(Visit&& visit);

private:
    friend class LineRunReader;
    void reserve(std::size_t capacity);

    std::unique_ptr<char[]> bytes;
    std::size_t length = 0;
    std::size_t room = 0;  // bytes allocated: at least length + 1
};

// Cuts one input of JSON Lines into runs of whole lines of about `runBytes`
// bytes, reading straight into each run's own memory: the only work done per
// byte is finding the line feeds (to cut and to number the lines). A line
// longer than `runBytes` makes a run of its own, however long. From a pipe or
// a terminal, a run is passed on as soon as nothing more is waiting to be
// read, so that a slow writer's lines are grouped as they come.
//
// The lines the runs hold are exactly those InputLineReader reads (the plain
// reading, line by line, that this one is tested against), and an input with
// carriage returns but no line feed at all is refused in the same words,
// before any of it is handed on.
class LineRunReader {
public:
    // Reads `input` (a BlockInput, say); `sourceName` names it in messages.
    LineRunReader(ByteSource& input, std::string sourceName, std::size_t runBytes = 64 * 1024);

    // The next run; false at the end of the input. Throws InputOutputError
    // when the input cannot be read or is refused.
    bool next(LineRun& run);

    // Bytes read so far (the byte-order mark and line feeds included).
    std::uint64_t bytesRead() const { return consumed; }

private:
    ByteSource& input;
    std::string name;
    std::size_t target;
    std::string tail;  // the start of a line read beyond the last run's end
    std::int64_t lines = 0;
    std::uint64_t consumed = 0;
    bool ended = false;
    bool started = false;
};

template <typename Visit>
void LineRun::forEachLine(Visit&& visit) {
    char* position = bytes.get();
    char* const end = position + length;
    if (startsInput && length >= 3 && std::string_view(position, 3) == "\xEF\xBB\xBF") position += 3;
    for (std::int64_t index = 0; index < lineCount; ++index) {
        char* feed = static_cast<char*>(std::memchr(position, '\n', static_cast<std::size_t>(end - position)));
        char* stop = feed != nullptr ? feed : end;
        *stop = '\0';
        visit(std::string_view(position, static_cast<std::size_t>(stop - position)), firstLine + index);
        position = stop + 1;
    }
}

}  // namespace velmar::host
