#include "host/input/csv/CsvRecordReader.h"

#include "host/text/InputKindHint.h"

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

// libcsv's parser and the records its callbacks complete. A record's fields
// are kept end to end in one string, with the end of each, and the storage
// of records is recycled.
struct CsvRecordReader::Parser {
    struct FlatRecord {
        std::string bytes;
        std::vector<std::size_t> ends;
        std::int64_t line = 0;
    };
    csv_parser state{};
    FlatRecord current;
    bool atBoundary = true;  // the last record ended (or none began yet)
    std::deque<FlatRecord> ready;
    FlatRecord taken;  // the record handed out last
    std::vector<FlatRecord> spare;

    static void endField(void* text, std::size_t size, void* data) {
        auto& self = *static_cast<Parser*>(data);
        self.current.bytes.append(static_cast<const char*>(text), size);
        self.current.ends.push_back(self.current.bytes.size());
    }
    static void endRecord(int, void* data) {
        auto& self = *static_cast<Parser*>(data);
        const std::int64_t line = self.current.line;
        self.ready.push_back(std::move(self.current));
        if (self.spare.empty()) {
            self.current = FlatRecord();
        } else {
            self.current = std::move(self.spare.back());
            self.spare.pop_back();
            self.current.bytes.clear();
            self.current.ends.clear();
        }
        self.current.line = line;  // for a record that starts on the same line (a lone CR)
        self.atBoundary = true;
    }
    // Hands out the first ready record.
    const FlatRecord& take() {
        spare.push_back(std::move(taken));
        taken = std::move(ready.front());
        ready.pop_front();
        return taken;
    }
};

CsvRecordReader::CsvRecordReader(std::istream& in, std::string sourceName, char delimiter)
    : input(&in), name(std::move(sourceName)), parser(std::make_unique<Parser>()) {
    if (csv_init(&parser->state, CSV_STRICT | CSV_STRICT_FINI) != 0) throw std::bad_alloc();
    csv_set_delim(&parser->state, static_cast<unsigned char>(delimiter));
    csv_set_space_func(&parser->state, &noSpace);
}

CsvRecordReader::CsvRecordReader(std::string text, std::string sourceName, char delimiter, std::int64_t linesBefore)
    : input(nullptr),
      name(std::move(sourceName)),
      parser(std::make_unique<Parser>()),
      chunk(std::move(text)),
      inputEnded(true),
      firstLine(linesBefore == 0),
      lineNumber(linesBefore) {
    if (csv_init(&parser->state, CSV_STRICT | CSV_STRICT_FINI) != 0) throw std::bad_alloc();
    csv_set_delim(&parser->state, static_cast<unsigned char>(delimiter));
    csv_set_space_func(&parser->state, &noSpace);
}

std::optional<std::vector<std::string>> parseCsvRecord(std::string_view text, char delimiter) {
    struct Fields {
        std::vector<std::string> fields;
        int records = 0;
    } found;
    csv_parser state{};
    if (csv_init(&state, CSV_STRICT | CSV_STRICT_FINI) != 0) throw std::bad_alloc();
    csv_set_delim(&state, static_cast<unsigned char>(delimiter));
    csv_set_space_func(&state, &noSpace);
    auto endField = [](void* field, std::size_t size, void* data) {
        static_cast<Fields*>(data)->fields.emplace_back(static_cast<const char*>(field), size);
    };
    auto endRecord = [](int, void* data) { ++static_cast<Fields*>(data)->records; };
    const bool parsed = std::memchr(text.data(), '\0', text.size()) == nullptr &&
                        csv_parse(&state, text.data(), text.size(), endField, endRecord, &found) == text.size() &&
                        csv_fini(&state, endField, endRecord, &found) == 0;
    csv_free(&state);
    if (!parsed || found.records != 1) return std::nullopt;
    return std::move(found.fields);
}

CsvRecordReader::~CsvRecordReader() { csv_free(&parser->state); }

void CsvRecordReader::fail(const std::string& cause, std::int64_t line) const {
    throw CsvSyntaxError(name + ":" + std::to_string(line) + ": " + cause);
}

// A record ends at a line feed, with or without a carriage return before it,
// as a line of JSON Lines does. A carriage return elsewhere outside quotes
// (an old Mac line end) would end a record where no line ends: refused,
// naming the line, rather than read as a record end that splits rows.
void CsvRecordReader::refuseLoneCarriageReturn(const char* text, std::size_t content, std::int64_t line) const {
    const char* end = text + content;
    const char* carriage = static_cast<const char*>(std::memchr(text, '\r', content));
    if (carriage == nullptr || carriage == end - 1) return;
    // A line that begins within a record begins within quotes.
    bool quoted = !parser->atBoundary;
    const char* at = text;
    for (; carriage != nullptr && carriage != end - 1;
         carriage =
             static_cast<const char*>(std::memchr(carriage + 1, '\r', static_cast<std::size_t>(end - carriage - 1)))) {
        for (; at < carriage; ++at) {
            if (*at == '"') quoted = !quoted;
        }
        if (!quoted) {
            fail(
                "a carriage return outside quotes ends no line (old Mac line ends): records end in a line feed, "
                "LF or CRLF; convert the file first, e.g. tr '\\r' '\\n'",
                line);
        }
    }
}

void CsvRecordReader::feedLine(const char* text, std::size_t size) {
    ++lineNumber;
    consumedBytes += size;
    if (firstLine) {
        firstLine = false;
        if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
            text += 3;
            size -= 3;
        }
        if (std::string kind = likelyEncodedKind({text, size}, "velmar group --format csv"); !kind.empty()) {
            fail("not CSV text: it looks like " + kind, lineNumber);
        }
    }
    if (std::memchr(text, '\0', size) != nullptr) fail("not CSV text: the line holds a NUL byte", lineNumber);
    std::size_t content = size;
    if (content > 0 && text[content - 1] == '\n') --content;
    refuseLoneCarriageReturn(text, content, lineNumber);
    if (parser->atBoundary && !isBlankLine(text, content)) {
        parser->current.line = lineNumber;
        parser->atBoundary = false;
    }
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
        if (const void* end = std::memchr(begin, '\n', available)) {
            const std::size_t size = static_cast<const char*>(end) - begin + 1;
            chunkPosition += size;
            feedLine(begin, size);
            return true;
        }
        if (inputEnded) {
            if (available == 0) return false;
            chunkPosition = chunk.size();
            feedLine(begin, available);
            return true;
        }
        // A line that runs on past a read block: refused now if it already
        // holds a lone carriage return, so that a file of old Mac line ends
        // is not held whole.
        refuseLoneCarriageReturn(begin, available, lineNumber + 1);
        chunk.erase(0, chunkPosition);
        chunkPosition = 0;
        const std::size_t kept = chunk.size();
        chunk.resize(kept + readBlockSize);
        input->read(chunk.data() + kept, static_cast<std::streamsize>(readBlockSize));
        chunk.resize(kept + static_cast<std::size_t>(input->gcount()));
        if (input->bad()) throw CsvSyntaxError("cannot read " + name);
        if (!*input) inputEnded = true;
    }
}

bool CsvRecordReader::next(CsvRecordView& record) {
    while (parser->ready.empty()) {
        if (finished) return false;
        if (!readLine()) {
            finished = true;
            if (csv_fini(&parser->state, &Parser::endField, &Parser::endRecord, parser.get()) != 0) {
                fail("a quoted field is not closed at the end of the text (the record starts on line " +
                         std::to_string(parser->current.line) + ")",
                     lineNumber);
            }
        }
    }
    const Parser::FlatRecord& flat = parser->take();
    record.line = flat.line;
    record.fields.resize(flat.ends.size());
    std::size_t start = 0;
    for (std::size_t at = 0; at < flat.ends.size(); ++at) {
        record.fields[at] = std::string_view(flat.bytes).substr(start, flat.ends[at] - start);
        start = flat.ends[at];
    }
    return true;
}

bool CsvRecordReader::next(CsvRecord& record) {
    CsvRecordView view;
    if (!next(view)) return false;
    record.line = view.line;
    record.fields.assign(view.fields.begin(), view.fields.end());
    return true;
}

}  // namespace velmar::host
