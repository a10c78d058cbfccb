/*
 * Turns a stream of CSV text into records, one per call of next(). Input is read in blocks and cut
 * into physical lines, which go to libcsv one at a time so that errors and records can carry line
 * numbers. The parser's callbacks gather fields and queue finished records, and next() reads
 * further only when that queue is empty.
 */
#include "host/CsvRecordReader.h"

#include <csv.h>

#include <cstring>
#include <utility>

namespace velmar::host {

namespace {

constexpr std::size_t readBlockSize = 256 * 1024;

// Spaces are part of a field (RFC 4180); libcsv would otherwise trim them.
int noSpace(unsigned char) { return 0; }

bool isBlankLine(const char* text, std::size_t size) {
    return size == 0 || (size == 1 && text[0] == '\r');
}

}  // namespace

// libcsv's parser and the records its callbacks complete.
struct CsvRecordReader::Parser {
    csv_parser state{};
    CsvRecord current;
    std::size_t currentFields = 0;
    bool atBoundary = true;  // the last record ended (or none began yet)
    // A queue, because libcsv also ends a record at a lone carriage return: the single line
    // "a\rb\n" completes two records before next() takes the first.
    std::deque<CsvRecord> ready;

    static void endField(void* text, std::size_t size, void* data) {
        auto& self = *static_cast<Parser*>(data);
        if (self.currentFields == self.current.fields.size()) self.current.fields.emplace_back();
        self.current.fields[self.currentFields++].assign(static_cast<const char*>(text), size);
    }
    static void endRecord(int, void* data) {
        auto& self = *static_cast<Parser*>(data);
        self.current.fields.resize(self.currentFields);
        const std::int64_t line = self.current.line;
        self.ready.push_back(std::move(self.current));
        self.current = CsvRecord();
        self.current.line = line;  // for a record that starts on the same line (a lone CR)
        self.currentFields = 0;
        self.atBoundary = true;
    }
};

CsvRecordReader::CsvRecordReader(std::istream& in, std::string sourceName, char delimiter)
    : input(in), name(std::move(sourceName)), parser(std::make_unique<Parser>()) {
    // CSV_STRICT makes misplaced quotes an error; CSV_STRICT_FINI makes csv_fini fail on a quoted
    // field left open.
    if (csv_init(&parser->state, CSV_STRICT | CSV_STRICT_FINI) != 0) throw std::bad_alloc();
    csv_set_delim(&parser->state, static_cast<unsigned char>(delimiter));
    csv_set_space_func(&parser->state, &noSpace);
}

CsvRecordReader::~CsvRecordReader() { csv_free(&parser->state); }

void CsvRecordReader::fail(const std::string& cause, std::int64_t line) const {
    throw CsvSyntaxError(name + ":" + std::to_string(line) + ": " + cause);
}

void CsvRecordReader::feedLine(const char* text, std::size_t size) {
    ++lineNumber;
    // Counted before the byte order mark is dropped, so the total matches the raw input.
    consumedBytes += size;
    if (firstLine) {
        firstLine = false;
        if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
            text += 3;
            size -= 3;
        }
    }
    if (std::memchr(text, '\0', size) != nullptr) fail("not CSV text: the line holds a NUL byte", lineNumber);
    std::size_t content = size;
    if (content > 0 && text[content - 1] == '\n') --content;
    if (parser->atBoundary && !isBlankLine(text, content)) {
        parser->current.line = lineNumber;
        parser->atBoundary = false;
    }
    // libcsv keeps an unfinished field between calls, which lets a quoted field run over several
    // lines.
    std::size_t parsed = csv_parse(&parser->state, text, size, &Parser::endField, &Parser::endRecord, parser.get());
    if (parsed != size) {
        if (csv_error(&parser->state) == CSV_EPARSE) {
            fail("not CSV: a quote inside an unquoted field, or text after a closing quote (at byte " +
                     std::to_string(parsed + 1) + " of the line)",
                 lineNumber);
        }
        throw std::bad_alloc();
    }
}

// Feeds the next physical line to the parser; false when the input has ended.
bool CsvRecordReader::readLine() {
    for (;;) {
        const char* begin = chunk.data() + chunkPosition;
        const std::size_t available = chunk.size() - chunkPosition;
        // The line feed is passed on with the line, since libcsv needs it to end the record.
        if (const void* end = std::memchr(begin, '\n', available)) {
            const std::size_t size = static_cast<const char*>(end) - begin + 1;
            chunkPosition += size;
            feedLine(begin, size);
            return true;
        }
        // What remains after the last line feed is a final, unterminated line.
        if (inputEnded) {
            if (available == 0) return false;
            chunkPosition = chunk.size();
            feedLine(begin, available);
            return true;
        }
        // No whole line is left: move the partial one to the front and append a block. A line
        // longer than readBlockSize just makes the chunk grow over several rounds.
        chunk.erase(0, chunkPosition);
        chunkPosition = 0;
        const std::size_t kept = chunk.size();
        chunk.resize(kept + readBlockSize);
        input.read(chunk.data() + kept, static_cast<std::streamsize>(readBlockSize));
        chunk.resize(kept + static_cast<std::size_t>(input.gcount()));
        if (input.bad()) throw CsvSyntaxError("cannot read " + name);
        // A short read sets eof and fail, yet its bytes are in the chunk, so the loop goes round
        // again before reporting the end.
        if (!input) inputEnded = true;
    }
}

bool CsvRecordReader::next(CsvRecord& record) {
    while (parser->ready.empty()) {
        if (finished) return false;
        if (!readLine()) {
            finished = true;
            // Completes a last record that lacks a line end; the loop then finds it in the queue.
            if (csv_fini(&parser->state, &Parser::endField, &Parser::endRecord, parser.get()) != 0) {
                fail("a quoted field is not closed at the end of the text (the record starts on line " +
                         std::to_string(parser->current.line) + ")",
                     lineNumber);
            }
        }
    }
    record = std::move(parser->ready.front());
    parser->ready.pop_front();
    return true;
}

}  // namespace velmar::host
