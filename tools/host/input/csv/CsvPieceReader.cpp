/*
 * Cuts a piece of CSV text into records by scanning for delimiters, quotes and line ends, and
 * passes each to a callback with the line it starts on. read() drives split() record by record,
 * keeping the byte position and line number in step, until the text ends or a record is irregular;
 * from there CsvRecordReader takes over. The views handed out point into the object's own text or
 * its scratch string, and the next split() clears both lists, so a sink must copy what it wants to
 * keep.
 */
#include "host/input/csv/CsvPieceReader.h"

#include "host/input/csv/CsvRecordReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace velmar::host {

CsvPieceReader::CsvPieceReader(std::string pieceText, std::string sourceName, char fieldDelimiter,
                               std::int64_t lines)
    : text(std::move(pieceText)), name(std::move(sourceName)), delimiter(fieldDelimiter), linesBefore(lines) {
    // Unquoting only shortens text, so one record's unquoted bytes fit in this capacity. Without
    // it, a push_back could reallocate and leave earlier views in the same record dangling.
    unquoted.reserve(text.size());
    // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
    for (const char end : {delimiter, '\n', '\r', '"'}) fieldEnds[static_cast<unsigned char>(end)] = true;
}

CsvPieceReader::Outcome CsvPieceReader::split(std::size_t& position, std::int64_t& lineEnds) {
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t at = position;
    fields.clear();
    unquoted.clear();
    if (at >= size) return Outcome::end;
    // A line end ends a record: LF, CRLF, or a CR that ends the text. A
    // carriage return elsewhere is left to libcsv's reader, which refuses it.
    auto loneCarriageReturn = [&](std::size_t lineEnd) {
        return data[lineEnd] == '\r' && lineEnd + 1 < size && data[lineEnd + 1] != '\n';
    };
    auto endRecord = [&](std::size_t lineEnd) {
        if (data[lineEnd] == '\n') {
            ++lineEnds;
            position = lineEnd + 1;
        } else if (lineEnd + 1 < size && data[lineEnd + 1] == '\n') {
            ++lineEnds;
            position = lineEnd + 2;
        } else {
            // A carriage return as the last byte ends the record but counts no line, since no line
            // feed follows.
            position = lineEnd + 1;
        }
    };
    if (data[at] == '\n' || data[at] == '\r') {
        if (loneCarriageReturn(at)) return Outcome::irregular;
        endRecord(at);
        return Outcome::blank;
    }
    // Each turn reads one field. After a trailing delimiter, at may equal size, and the unquoted
    // branch then adds an empty field: "a," gives "a" and "".
    for (;;) {
        std::size_t after;  // just past the field
        if (at < size && data[at] == '"') {
            const std::size_t start = at + 1;
            std::size_t scan = start;
            bool doubled = false;
            std::size_t closing;
            for (;;) {
                const void* quote = std::memchr(data + scan, '"', size - scan);
                if (quote == nullptr) return Outcome::irregular;  // still open at the end
                closing = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
                if (closing + 1 < size && data[closing + 1] == '"') {
                    doubled = true;
                    scan = closing + 2;
                    continue;
                }
                break;
            }
            lineEnds += std::count(data + start, data + closing, '\n');
            if (doubled) {
                const std::size_t from = unquoted.size();
                for (std::size_t byte = start; byte < closing; ++byte) {
                    unquoted.push_back(data[byte]);
                    // Keeps the first quote of a pair and skips the second: a""b becomes a"b.
                    if (data[byte] == '"') ++byte;
                }
                fields.emplace_back(unquoted.data() + from, unquoted.size() - from);
            } else {
                fields.emplace_back(data + start, closing - start);
            }
            after = closing + 1;
            if (after < size && data[after] != delimiter && data[after] != '\n' && data[after] != '\r') {
                return Outcome::irregular;  // text after a closing quote
            }
        } else {
            const std::size_t start = at;
            while (at < size && !fieldEnds[static_cast<unsigned char>(data[at])]) ++at;
            if (at < size && data[at] == '"') return Outcome::irregular;  // a quote inside an unquoted field
            fields.emplace_back(data + start, at - start);
            after = at;
        }
        if (after == size) {
            position = size;
            return Outcome::record;
        }
        if (data[after] == delimiter) {
            at = after + 1;
            continue;
        }
        if (loneCarriageReturn(after)) return Outcome::irregular;
        endRecord(after);
        return Outcome::record;
    }
}

void CsvPieceReader::read(const RecordSink& sink) {
    std::size_t position = 0;
    std::int64_t line = linesBefore + 1;  // the line the next record starts on
    // One NUL anywhere sends the whole piece to libcsv, from its first record.
    if (std::memchr(text.data(), '\0', text.size()) == nullptr) {
        for (;;) {
            const std::size_t start = position;
            std::int64_t lineEnds = 0;
            const Outcome outcome = split(position, lineEnds);
            if (outcome == Outcome::end) return;
            if (outcome == Outcome::irregular) {
                // The line ends counted in the abandoned attempt are dropped as well, so line
                // still names this record's start.
                position = start;
                break;
            }
            if (outcome == Outcome::record) sink(fields, line);
            line += lineEnds;
        }
    }
    // From the first record that is not plainly well formed on, libcsv reads.
    CsvRecordReader reader(text.substr(position), name, delimiter, line - 1);
    // Earlier records have already reached the sink, so if next() throws, the sink keeps them.
    CsvRecordView record;
    while (reader.next(record)) sink(record.fields, record.line);
}

}  // namespace velmar::host
