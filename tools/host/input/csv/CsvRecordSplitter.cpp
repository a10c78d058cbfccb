#include "host/input/csv/CsvRecordSplitter.h"

#include "host/HostErrors.h"

#include <cstring>
#include <utility>

namespace velmar::host {

namespace {

constexpr std::size_t readBlockSize = 1 << 20;

}  // namespace

CsvRecordSplitter::CsvRecordSplitter(std::istream& in, std::string sourceName, std::int64_t lines)
    : input(in), name(std::move(sourceName)), started(lines != 0), linesBefore(lines) {}

bool CsvRecordSplitter::fill() {
    if (ended) return false;
    dropped += position;
    data.erase(0, position);
    position = 0;
    const std::size_t kept = data.size();
    data.resize(kept + readBlockSize);
    input.read(data.data() + kept, static_cast<std::streamsize>(readBlockSize));
    data.resize(kept + static_cast<std::size_t>(input.gcount()));
    if (input.bad()) throw InputOutputError("cannot read " + name);
    if (!input) ended = true;
    if (!started) {
        started = true;
        if (data.size() >= 3 && std::memcmp(data.data(), "\xEF\xBB\xBF", 3) == 0) position = 3;
    }
    return data.size() > kept;
}

bool CsvRecordSplitter::next(Record& record) {
    // The record runs from `position`; `scan` is where its next line begins,
    // relative to `position` (a refill moves the data), and `quoted` whether
    // that line begins inside quotes.
    std::size_t scan = 0;
    std::int64_t lineEnds = 0;
    bool quoted = false;
    for (;;) {
        const char* begin = data.data() + position;
        const std::size_t available = data.size() - position;
        const char* from = begin + scan;
        const std::size_t rest = available - scan;
        const char* lineEnd = static_cast<const char*>(std::memchr(from, '\n', rest));
        if (lineEnd == nullptr && !ended) {
            fill();
            continue;
        }
        if (lineEnd == nullptr && rest == 0) {
            if (available == 0) return false;
            record.text = std::string_view(begin, available);  // ends inside quotes
            break;
        }
        // One line, whole, or the last of the text without a line end.
        const char* lineStop = lineEnd != nullptr ? lineEnd : from + rest;
        const std::size_t length = static_cast<std::size_t>(lineStop - from);
        // Each quote toggles quoting, the quotes found a search at a time.
        for (const char* quote = static_cast<const char*>(std::memchr(from, '"', length)); quote != nullptr;
             quote = static_cast<const char*>(
                 std::memchr(quote + 1, '"', static_cast<std::size_t>(lineStop - quote - 1)))) {
            quoted = !quoted;
        }
        if (lineEnd == nullptr) {
            record.text = std::string_view(begin, available);  // the text ends without a line end
            break;
        }
        ++lineEnds;
        if (quoted) {  // the record goes on past this line end
            scan = static_cast<std::size_t>(lineEnd + 1 - begin);
            continue;
        }
        record.text = std::string_view(begin, static_cast<std::size_t>(lineEnd + 1 - begin));
        break;
    }
    record.line = linesBefore + 1;
    record.offset = dropped + position;
    std::string_view content = record.text;
    if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    record.blank = content.empty();
    linesBefore += lineEnds;
    position += record.text.size();
    return true;
}

}  // namespace velmar::host
