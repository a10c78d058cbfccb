#include "host/input/lines/LineRunReader.h"

#include "host/CommandErrors.h"
#include "host/input/lines/ByteSource.h"
#include "host/input/lines/InputLineReader.h"

#include <algorithm>
#include <cstring>
#include <ios>

namespace velmar::host {

namespace {

// The least a read asks for: a pipe gives at most its buffer (64 KiB on
// Linux) a read anyway.
constexpr std::size_t smallestRead = 64 * 1024;

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// The last line feed of `text`, or null.
const char* lastLineFeed(const char* text, std::size_t size) {
#if defined(__GLIBC__)
    return static_cast<const char*>(memrchr(text, '\n', size));
#else
    for (const char* at = text + size; at > text;) {
        --at;
        if (*at == '\n') return at;
    }
    return nullptr;
#endif
}

std::int64_t lineFeedsIn(const char* text, std::size_t size) {
    std::int64_t count = 0;
    const char* const end = text + size;
    while (text < end) {
        const void* feed = std::memchr(text, '\n', static_cast<std::size_t>(end - text));
        if (feed == nullptr) break;
        ++count;
        text = static_cast<const char*>(feed) + 1;
    }
    return count;
}

}  // namespace

void LineRun::reserve(std::size_t capacity) {
    if (capacity <= room) return;
    auto larger = std::make_unique_for_overwrite<char[]>(capacity);
    if (length > 0) std::memcpy(larger.get(), bytes.get(), length);
    bytes = std::move(larger);
    room = capacity;
}

LineRunReader::LineRunReader(ByteSource& in, std::string sourceName, std::size_t runBytes)
    : input(in), name(std::move(sourceName)), target(std::max<std::size_t>(runBytes, 1)) {}

bool LineRunReader::next(LineRun& run) {
    if (ended && tail.empty()) return false;
    run.length = 0;
    run.reserve(std::max(target, tail.size() + smallestRead) + 1);
    std::memcpy(run.bytes.get(), tail.data(), tail.size());
    run.length = tail.size();
    tail.clear();
    // Where the run's last line feed is, and how far the run was searched for it.
    const char* lastFeed = nullptr;
    std::size_t searched = 0;
    for (;;) {
        if (const char* feed = lastLineFeed(run.bytes.get() + searched, run.length - searched)) lastFeed = feed;
        searched = run.length;
        if (ended) break;
        const std::size_t room = run.room - run.length - 1;
        if (lastFeed != nullptr && (run.length >= target || room < smallestRead || !input.moreAtHand())) break;
        // A line longer than the room: twice the room, so that a long line is
        // read in a number of steps that grows with the log of its length.
        if (room < smallestRead) run.reserve(2 * run.room);
        std::size_t got = 0;
        try {
            got = input.readInto(run.bytes.get() + run.length, run.room - run.length - 1);
        } catch (const std::ios_base::failure&) {
            throw InputOutputError("cannot read " + name);
        }
        if (got == 0) ended = true;
        run.length += got;
    }
    // The run ends after its last line feed; at the end of the input, with it.
    std::size_t cut = run.length;
    if (!ended) {
        cut = static_cast<std::size_t>(lastFeed + 1 - run.bytes.get());
        tail.assign(run.bytes.get() + cut, run.length - cut);
    }
    run.length = cut;
    if (cut == 0) return false;
    consumed += cut;
    run.startsInput = !started;
    started = true;
    run.firstLine = lines + 1;
    const bool lastLineUnended = ended && (lastFeed == nullptr || lastFeed + 1 < run.bytes.get() + cut);
    run.lineCount = lineFeedsIn(run.bytes.get(), cut) + (lastLineUnended ? 1 : 0);
    // The whole input is one line, with no line feed at all: old Mac line
    // ends, refused before anything is grouped.
    if (lines == 0 && lastFeed == nullptr) {
        std::string_view whole = run.text();
        if (whole.substr(0, byteOrderMark.size()) == byteOrderMark) whole.remove_prefix(byteOrderMark.size());
        if (holdsLoneCarriageReturn(whole)) {
            throw InputOutputError(oldMacLineEndsMessage(name));
        }
    }
    lines += run.lineCount;
    return true;
}

}  // namespace velmar::host
