#include "host/tables/ResponseTableWriter.h"

#include "host/JsonAllocation.h"
#include "host/output/Utf8Text.h"
#include "plugin/InProcessCore.h"

#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <charconv>
#include <cstring>

namespace velmar::host {

namespace {

// The plug-in's responses nest five levels at most; a text nested deeper is
// no response (as GroupingFigures reads it).
constexpr std::size_t deepestResponse = 256;

// The bytes that make a CSV cell quoted.
struct QuotedBytes {
    bool of[256] = {};
    constexpr QuotedBytes() {
        for (const char byte : {',', '"', '\r', '\n'}) of[static_cast<unsigned char>(byte)] = true;
    }
};
constexpr QuotedBytes quoted;

// One CSV row written straight into the memory of its table's text: room for
// the most the row can take is made first (every cell quoted, its quotes
// doubled), and the text is cut to what was written when the row ends.
class RowWriter {
public:
    RowWriter(std::string& text, std::size_t bound) : out(text), start(text.size()) {
        out.resize(start + bound + 2);
        at = out.data() + start;
    }
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;
    ~RowWriter() {
        *at++ = '\r';
        *at++ = '\n';
        out.resize(static_cast<std::size_t>(at - out.data()));
    }

    // The most a cell of `size` bytes takes, its comma included.
    static std::size_t bound(std::size_t size) { return 2 * size + 3; }

    // A cell as CsvTableWriter writes it: quoted when it holds a comma, a
    // quote, a CR or an LF.
    void cell(std::string_view text) {
        separate();
        for (const char byte : text) {
            if (!quoted.of[static_cast<unsigned char>(byte)]) continue;
            *at++ = '"';
            for (const char c : text) {
                if (c == '"') *at++ = '"';
                *at++ = c;
            }
            *at++ = '"';
            return;
        }
        copy(text);
    }
    // A cell that needs no quoting (a number, "true").
    void plain(std::string_view text) {
        separate();
        copy(text);
    }
    void number(std::size_t value) {
        separate();
        at = std::to_chars(at, at + 20, value).ptr;
    }

private:
    void copy(std::string_view text) {
        if (text.empty()) return;  // an empty view may have no bytes at all
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    }
    void separate() {
        if (!first) *at++ = ',';
        first = false;
    }

    std::string& out;
    std::size_t start;
    char* at;
    bool first = true;
};

// Whether `text` holds a byte below 0x20, eight bytes at a time.
bool holdsControlBytes(const char* text, std::size_t size) {
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + at, sizeof word);
        if (((word - 0x2020202020202020ULL) & ~word & 0x8080808080808080ULL) != 0) return true;
    }
    for (; at < size; ++at) {
        if (static_cast<unsigned char>(text[at]) < 0x20) return true;
    }
    return false;
}

// One row written as cells: each cell's bytes end to end in its table's text
// (unquoted), and where each ends.
class CellWriter {
public:
    CellWriter(TableCells::Table& into, std::size_t) : table(into) {}
    CellWriter(const CellWriter&) = delete;
    CellWriter& operator=(const CellWriter&) = delete;

    void cell(std::string_view text) { append(text); }
    void plain(std::string_view text) { append(text); }
    void number(std::size_t value) {
        char digits[24];
        const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }

private:
    void append(std::string_view text) {
        table.text.append(text);
        table.ends.push_back(table.text.size());
    }
    TableCells::Table& table;
};

// Where the rows of each table go: as CSV text or as cells.
struct CsvRows {
    using Row = RowWriter;
    TableTexts& tables;
    std::string& into(std::size_t table) { return tables.text[table]; }
    void counted(std::size_t table) { ++tables.rows[table]; }
};
struct CellRows {
    using Row = CellWriter;
    TableCells& tables;
    TableCells::Table& into(std::size_t table) { return tables.tables[table]; }
    void counted(std::size_t table) { ++tables.tables[table].rows; }
};

// The members a record's reading looks for by name, besides its columns.
enum class Special : std::uint8_t { none, id, hrg, success, errors, unbundled, episodes, field, message };

Special specialOf(ResponseTableWriter::Kind kind, std::string_view name) {
    using Kind = ResponseTableWriter::Kind;
    switch (name.size()) {
        case 2:
            return kind == Kind::spell && name == "Id" ? Special::id : Special::none;
        case 3:
            return kind == Kind::episode && name == "HRG" ? Special::hrg : Special::none;
        case 5:
            return kind == Kind::error && name == "Field" ? Special::field : Special::none;
        case 6:
            return kind != Kind::error && name == "Errors" ? Special::errors : Special::none;
        case 7:
            if (kind != Kind::error && name == "Success") return Special::success;
            return kind == Kind::error && name == "Message" ? Special::message : Special::none;
        case 8:
            return kind == Kind::spell && name == "Episodes" ? Special::episodes : Special::none;
        case 12:
            return kind != Kind::error && name == "UnbundledHRG" ? Special::unbundled : Special::none;
        default:
            return Special::none;
    }
}

}  // namespace

void TableTexts::clear() {
    for (std::string& table : text) table.clear();
    rows = {};
}

std::string_view TableCells::Table::cell(std::size_t index) const {
    const std::size_t start = index == 0 ? 0 : ends[index - 1];
    return std::string_view(text).substr(start, ends[index] - start);
}

void TableCells::clear() {
    for (Table& table : tables) {
        table.text.clear();
        table.ends.clear();
        table.rows = 0;
    }
}

std::size_t ResponseTableWriter::MemberColumns::hashOf(std::string_view name) {
    // Member names are a few dozen short words: their length and three of
    // their bytes tell them apart well enough, for a fraction of a full hash.
    if (name.empty()) return 0;
    const auto byte = [&name](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(name[at]));
    };
    return name.size() * 0x9E3779B1u ^ byte(0) * 0x85EBCA77u ^ byte(name.size() - 1) * 0xC2B2AE3Du ^
           byte(name.size() / 2) * 0x27D4EB2Fu;
}

void ResponseTableWriter::MemberColumns::add(const std::string& name, std::size_t column) {
    if (slots.empty()) slots.resize(256);
    if ((columnCount + 1) * 2 > slots.size()) {
        std::vector<Slot> old(slots.size() * 2);
        old.swap(slots);
        columnCount = 0;
        for (Slot& slot : old) {
            if (slot.column >= 0) add(slot.name, static_cast<std::size_t>(slot.column));
        }
    }
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = hashOf(name) & mask;; at = (at + 1) & mask) {
        if (slots[at].column < 0) {
            slots[at] = {name, static_cast<int>(column)};
            ++columnCount;
            return;
        }
        if (slots[at].name == name) return;  // a column of that name already: the first counts
    }
}

int ResponseTableWriter::MemberColumns::find(std::string_view name) const {
    if (slots.empty()) return -1;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = hashOf(name) & mask;; at = (at + 1) & mask) {
        if (slots[at].column < 0) return -1;
        if (slots[at].name == name) return slots[at].column;
    }
}

// One record of a response as read: the spell, an episode or an error.
struct ResponseTableWriter::Record {
    Kind kind = Kind::spell;
    std::vector<std::string_view> cells;  // by member column of the kind
    std::vector<char> seen;               // the column's member was met (the first counts)
    std::size_t owner = 0;                // errors: the record whose "Errors" holds it
    std::size_t position = 0;             // episodes: among the entries of "Episodes", from 1
    // What its members named apart hold; each flag says its first member was met.
    bool idSeen = false, successSeen = false, success = false, errorsSeen = false, errorsArray = false,
         unbundledSeen = false, hrgSeen = false, errorHrg = false, episodesSeen = false, episodesArray = false,
         fieldSeen = false, messageSeen = false, messageIsString = false;
    std::string_view id;
    std::string_view field;
    std::string_view message;
    std::size_t errorEntries = 0;
    std::size_t episodeEntries = 0;                        // the spell's "Episodes", objects or not
    std::size_t firstError = 0, errorRecords = 0;          // its error records, which stand together
    std::size_t firstUnbundled = 0, unbundledEntries = 0;  // its unbundled HRGs in `Reading::unbundled`

    void reset(Kind recordKind, std::size_t columns) {
        kind = recordKind;
        cells.assign(columns, std::string_view());
        seen.assign(columns, 0);
        owner = position = errorEntries = episodeEntries = firstError = errorRecords = firstUnbundled =
            unbundledEntries = 0;
        idSeen = successSeen = success = errorsSeen = errorsArray = unbundledSeen = hrgSeen = errorHrg = episodesSeen =
            episodesArray = fieldSeen = messageSeen = messageIsString = false;
        id = field = message = {};
    }
};

// The events of one response turned into its records. A stack of levels
// follows the nesting: a record, one of the arrays a record's reading looks
// into (its "Episodes", "Errors" or "UnbundledHRG", or a list that is a
// column's), or a value that counts for nothing, skipped whole.
struct ResponseTableWriter::Reading : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Reading> {
    enum class Level : std::uint8_t { record, episodes, errors, unbundled, list, skip };
    struct Frame {
        Level level;
        std::size_t record;
        int column;               // a list's column, or -1
        std::size_t start = 0;    // a list's text in `joined`
        std::size_t entries = 0;  // an array's entries so far
        bool joinedAny = false;
    };
    struct Unbundled {
        std::size_t position;
        std::string_view hrg;
    };

    Reading(const std::array<MemberColumns, 3>& memberColumns, std::vector<Record>& recordPool, std::string& joinedText)
        : members(memberColumns), pool(recordPool), joined(joinedText) {}

    // Reads `text` (terminated; its strings are decoded in place); false
    // when it is not one well-formed JSON value.
    // Reads `text` (terminated; a NUL byte within it ends it); false when it
    // is not one well-formed JSON value. The plug-in's responses are read
    // by readPlain; any text it does not take whole is read again from the
    // start by the JSON library, which decodes escapes in place and has the
    // last word on what is well formed.
    bool read(char* text) {
        reset();
        if (readPlain(text)) return true;
        reset();
        rapidjson::InsituStringStream input(text);
        return !reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag>(input, *this).IsError();
    }

    void reset() {
        recordCount = 0;
        frames.clear();
        unbundled.clear();
        joined.clear();
        rootIsObject = false;
        pendingColumn = -1;
        pendingSpecial = Special::none;
    }

    // The events of `text` when it is JSON of the plain kind the plug-in
    // writes: objects, arrays, strings without escapes or control bytes,
    // true, false and null, with whitespace between; false, with the events
    // so far to be dropped, at the first thing it holds beside these (a
    // number, an escape, anything not well formed). A string's bytes are
    // handed on where they lie, unchanged.
    bool readPlain(const char* text) {
        // The plug-in writes its responses compact: a text with no backslash
        // and no byte below 0x20 (whitespace included) has only plain
        // strings, each ending at the next quote.
        const std::size_t size = std::strlen(text);
        if (std::memchr(text, '\\', size) != nullptr || holdsControlBytes(text, size)) return false;
        const char* at = text;
        // A string at `at` (its opening quote): its bytes, or false when it
        // runs to the end.
        auto string = [&at](const char*& start, std::size_t& length) {
            start = at + 1;
            const char* close = start;
            while (*close != '"' && *close != '\0') ++close;
            if (*close != '"') return false;
            length = static_cast<std::size_t>(close - start);
            at = close + 1;
            return true;
        };
        auto literal = [&at](const char* word, std::size_t letters) {
            if (std::strncmp(at, word, letters) != 0) return false;
            at += letters;
            return true;
        };
        // The open containers: true for an object. After a value, a comma
        // or the container's end; at the start of a member, its key.
        std::vector<bool>& open = plainOpen;
        open.clear();
        for (;;) {
            // A value.
            const char* start = nullptr;
            std::size_t length = 0;
            switch (*at) {
                case '{':
                    ++at;
                    if (!StartObject()) return false;
                    if (*at == '}') {
                        ++at;
                        if (!EndObject(0)) return false;
                        break;
                    }
                    open.push_back(true);
                    if (*at != '"' || !string(start, length) ||
                        !Key(start, static_cast<rapidjson::SizeType>(length), false)) {
                        return false;
                    }
                    if (*at++ != ':') return false;
                    continue;
                case '[':
                    ++at;
                    if (!StartArray()) return false;
                    if (*at == ']') {
                        ++at;
                        if (!EndArray(0)) return false;
                        break;
                    }
                    open.push_back(false);
                    continue;
                case '"':
                    if (!string(start, length) || !String(start, static_cast<rapidjson::SizeType>(length), false)) {
                        return false;
                    }
                    break;
                case 't':
                    if (!literal("true", 4) || !Bool(true)) return false;
                    break;
                case 'f':
                    if (!literal("false", 5) || !Bool(false)) return false;
                    break;
                case 'n':
                    if (!literal("null", 4) || !Null()) return false;
                    break;
                default:
                    return false;  // a number, or not JSON
            }
            // After a value: on in its container, or out of it.
            for (;;) {
                if (open.empty()) return *at == '\0';
                const bool object = open.back();
                if (*at == ',') {
                    ++at;
                    if (object) {
                        if (*at != '"' || !string(start, length) ||
                            !Key(start, static_cast<rapidjson::SizeType>(length), false)) {
                            return false;
                        }
                        if (*at++ != ':') return false;
                    }
                    break;  // the next value
                }
                if (*at != (object ? '}' : ']')) return false;
                ++at;
                open.pop_back();
                // The member or element counts are not used.
                if (!(object ? EndObject(0) : EndArray(0))) return false;
            }
        }
    }

    const std::array<MemberColumns, 3>& members;
    std::vector<Record>& pool;
    std::string& joined;
    std::size_t recordCount = 0;
    std::vector<Frame> frames;
    std::vector<Unbundled> unbundled;
    bool rootIsObject = false;
    HostJsonReader reader;  // its stack kept from one response to the next
    std::vector<bool> plainOpen;

    // The member whose value comes next, in a record: its column and what else it is.
    int pendingColumn = -1;
    Special pendingSpecial = Special::none;

    std::size_t newRecord(Kind kind) {
        if (recordCount == pool.size()) pool.emplace_back();
        pool[recordCount].reset(kind, members[static_cast<std::size_t>(kind)].size());
        return recordCount++;
    }
    Record& record(std::size_t index) { return pool[index]; }

    // A member's value that is not a string, an array or an object: its
    // column stays empty and its special member counts as met.
    void markSeen(Record& owner) {
        if (pendingColumn >= 0) owner.seen[static_cast<std::size_t>(pendingColumn)] = 1;
        switch (pendingSpecial) {
            case Special::id:
                owner.idSeen = true;
                break;
            case Special::hrg:
                owner.hrgSeen = true;
                break;
            case Special::success:
                owner.successSeen = true;
                break;
            case Special::errors:
                owner.errorsSeen = true;
                break;
            case Special::unbundled:
                owner.unbundledSeen = true;
                break;
            case Special::episodes:
                owner.episodesSeen = true;
                break;
            case Special::field:
                owner.fieldSeen = true;
                break;
            case Special::message:
                owner.messageSeen = true;
                break;
            case Special::none:
                break;
        }
    }

    // The entry of an array frame that begins now (any value).
    void countEntry(Frame& frame) { ++frame.entries; }

    bool scalar(const char* text, std::size_t length, bool isString, bool isBool, bool value) {
        if (frames.empty()) return true;  // the root is not an object
        Frame& frame = frames.back();
        switch (frame.level) {
            case Level::record: {
                Record& owner = record(frame.record);
                const Special special = pendingSpecial;
                const int column = pendingColumn;
                if (isString) {
                    const std::string_view string(text, length);
                    if (column >= 0 && !owner.seen[static_cast<std::size_t>(column)]) {
                        owner.cells[static_cast<std::size_t>(column)] = string;
                    }
                    if (special == Special::id && !owner.idSeen) owner.id = string;
                    if (special == Special::hrg && !owner.hrgSeen) {
                        owner.errorHrg = isErrorHrg(string.substr(0, string.find('\0')));
                    }
                    if (special == Special::field && !owner.fieldSeen) owner.field = string;
                    if (special == Special::message && !owner.messageSeen) {
                        owner.message = string;
                        owner.messageIsString = true;
                    }
                }
                if (isBool && special == Special::success && !owner.successSeen) owner.success = value;
                markSeen(owner);
                pendingColumn = -1;
                pendingSpecial = Special::none;
                return true;
            }
            case Level::episodes:
            case Level::errors:
                countEntry(frame);
                return true;
            case Level::unbundled:
                countEntry(frame);
                if (isString) unbundled.push_back({frame.entries, std::string_view(text, length)});
                return true;
            case Level::list:
                countEntry(frame);
                if (isString) {
                    if (frame.joinedAny) joined.push_back(';');
                    joined.append(text, length);
                    frame.joinedAny = true;
                }
                return true;
            case Level::skip:
                return true;
        }
        return true;
    }

    bool Null() { return scalar(nullptr, 0, false, false, false); }
    bool Bool(bool value) { return scalar(nullptr, 0, false, true, value); }
    bool Int(int) { return Null(); }
    bool Uint(unsigned) { return Null(); }
    bool Int64(std::int64_t) { return Null(); }
    bool Uint64(std::uint64_t) { return Null(); }
    bool Double(double) { return Null(); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return Null(); }
    bool String(const char* text, rapidjson::SizeType length, bool) { return scalar(text, length, true, false, false); }

    bool Key(const char* text, rapidjson::SizeType length, bool) {
        const Frame& frame = frames.back();
        if (frame.level != Level::record) return true;
        const std::string_view name(text, length);
        const Kind kind = pool[frame.record].kind;
        pendingColumn = members[static_cast<std::size_t>(kind)].find(name);
        pendingSpecial = specialOf(kind, name);
        return true;
    }

    bool StartObject() {
        if (frames.size() >= deepestResponse) return false;
        if (frames.empty()) {
            rootIsObject = true;
            frames.push_back({Level::record, newRecord(Kind::spell), -1});
            return true;
        }
        Frame& frame = frames.back();
        switch (frame.level) {
            case Level::record:
                markSeen(record(frame.record));
                pendingColumn = -1;
                pendingSpecial = Special::none;
                break;
            case Level::episodes: {
                countEntry(frame);
                const std::size_t episode = newRecord(Kind::episode);
                record(episode).position = frame.entries;
                frames.push_back({Level::record, episode, -1});
                return true;
            }
            case Level::errors: {
                countEntry(frame);
                const std::size_t owner = frame.record;
                const std::size_t error = newRecord(Kind::error);
                record(error).owner = owner;
                Record& holder = record(owner);
                if (holder.errorRecords++ == 0) holder.firstError = error;
                frames.push_back({Level::record, error, -1});
                return true;
            }
            case Level::unbundled:
            case Level::list:
                countEntry(frame);
                break;
            case Level::skip:
                break;
        }
        frames.push_back({Level::skip, 0, -1});
        return true;
    }

    bool StartArray() {
        if (frames.size() >= deepestResponse) return false;
        if (frames.empty()) {
            frames.push_back({Level::skip, 0, -1});  // the root is not an object
            return true;
        }
        Frame& frame = frames.back();
        if (frame.level != Level::record) {
            if (frame.level != Level::skip) countEntry(frame);
            frames.push_back({Level::skip, 0, -1});
            return true;
        }
        const std::size_t index = frame.record;
        Record& owner = record(index);
        const int column =
            pendingColumn >= 0 && !owner.seen[static_cast<std::size_t>(pendingColumn)] ? pendingColumn : -1;
        Level level = column >= 0 ? Level::list : Level::skip;
        if (pendingSpecial == Special::episodes && !owner.episodesSeen) {
            owner.episodesArray = true;
            level = Level::episodes;
        } else if (pendingSpecial == Special::errors && !owner.errorsSeen) {
            owner.errorsArray = true;
            level = Level::errors;
        } else if (pendingSpecial == Special::unbundled && !owner.unbundledSeen) {
            owner.firstUnbundled = unbundled.size();
            level = Level::unbundled;
        }
        markSeen(owner);
        pendingColumn = -1;
        pendingSpecial = Special::none;
        frames.push_back({level, index, column, joined.size()});
        return true;
    }

    bool EndObject(rapidjson::SizeType) {
        frames.pop_back();
        return true;
    }

    bool EndArray(rapidjson::SizeType) {
        const Frame frame = frames.back();
        frames.pop_back();
        Record& owner = record(frame.record);
        // A list's strings joined (its column's, and, an edge the layout
        // allows, that of a special array whose name is a column too).
        if (frame.column >= 0) {
            owner.cells[static_cast<std::size_t>(frame.column)] =
                std::string_view(joined).substr(frame.start, joined.size() - frame.start);
        }
        if (frame.level == Level::errors) owner.errorEntries = frame.entries;
        if (frame.level == Level::episodes) owner.episodeEntries = frame.entries;
        if (frame.level == Level::unbundled) owner.unbundledEntries = unbundled.size() - owner.firstUnbundled;
        return true;
    }
};

ResponseTableWriter::~ResponseTableWriter() = default;

ResponseTableWriter::ResponseTableWriter(const TableLayout& tableLayout) : layout(tableLayout) {
    const std::vector<TableColumn>* tables[3] = {&layout.spellColumns(), &layout.episodeColumns(),
                                                 &layout.errorColumns()};
    for (std::size_t kind = 0; kind < 3; ++kind) {
        std::size_t next = 0;
        for (const TableColumn& column : *tables[kind]) {
            if (column.source != CellSource::member) continue;
            if (members[kind].find(column.header) < 0) members[kind].add(column.header, next++);
        }
    }
    events = std::make_unique<Reading>(members, records, joined);
}

bool ResponseTableWriter::read(std::string_view response, ResponseCounts& counts) {
    counts.object = counts.spell = false;
    counts.episodes = counts.errorHrgEpisodes = 0;
    counts.errors.clear();
    // Read in place in a copy, which stops where its terminating NUL (or a
    // NUL within the text, as for the plain readings) is. Lists are joined in
    // `joined`, never longer than the text, so that its views hold.
    copy.assign(response);
    joined.clear();
    joined.reserve(response.size() + 1);
    Reading& reading = *events;
    if (!reading.read(copy.data()) || !reading.rootIsObject) return false;
    const Record& spell = records[0];
    counts.object = true;
    if (spell.episodesArray) {
        counts.spell = true;
        counts.episodes = static_cast<std::int64_t>(spell.episodeEntries);
    }
    for (std::size_t index = 0; index < reading.recordCount; ++index) {
        const Record& record = records[index];
        if (record.kind == Kind::episode && record.errorHrg) ++counts.errorHrgEpisodes;
        if (record.kind == Kind::error && record.messageIsString)
            counts.errors.emplace_back(record.field, record.message);
    }
    return spell.episodesArray;
}

bool ResponseTableWriter::write(std::string_view response, std::optional<std::string_view> spellKey, TableTexts& tables,
                                ResponseCounts& counts) {
    if (!read(response, counts)) return false;
    CsvRows rows{tables};
    writeRows(*events, spellKey ? *spellKey : records[0].id, rows);
    return true;
}

bool ResponseTableWriter::write(std::string_view response, std::optional<std::string_view> spellKey, TableCells& cells,
                                ResponseCounts& counts) {
    if (!read(response, counts)) return false;
    CellRows rows{cells};
    writeRows(*events, spellKey ? *spellKey : records[0].id, rows);
    return true;
}

template <typename Rows>
void ResponseTableWriter::writeRows(const Reading& reading, std::string_view key, Rows& tables) const {
    using Row = typename Rows::Row;
    char positionDigits[24];
    std::string_view position;  // the episode's, empty for the spell's own rows
    auto writeRecord = [&](const Record& record, std::size_t table, const std::vector<TableColumn>& columns) {
        std::size_t bound = 0;
        std::size_t member = 0;
        for (const TableColumn& column : columns) {
            bound += column.source == CellSource::member     ? RowWriter::bound(record.cells[member++].size())
                     : column.source == CellSource::spellKey ? RowWriter::bound(key.size())
                                                             : RowWriter::bound(24);
        }
        Row row(tables.into(table), bound);
        member = 0;
        for (const TableColumn& column : columns) {
            switch (column.source) {
                case CellSource::spellKey:
                    row.cell(key);
                    break;
                case CellSource::episodePosition:
                    row.plain(position);
                    break;
                case CellSource::member:
                    row.cell(record.cells[member++]);
                    break;
                case CellSource::success:
                    row.plain(record.success ? "true" : "false");
                    break;
                case CellSource::errorCount:
                    row.number(record.errorsArray ? record.errorEntries : 0);
                    break;
                case CellSource::position:
                case CellSource::unbundledHrg:
                    row.plain({});
                    break;
            }
        }
    };
    auto writeParts = [&](const Record& owner) {
        for (std::size_t at = owner.firstUnbundled; at < owner.firstUnbundled + owner.unbundledEntries; ++at) {
            const Reading::Unbundled& entry = reading.unbundled[at];
            const std::vector<TableColumn>& columns = layout.unbundledColumns();
            Row row(tables.into(TableTexts::unbundled), columns.size() * RowWriter::bound(24) +
                                                            RowWriter::bound(key.size()) +
                                                            RowWriter::bound(entry.hrg.size()));
            for (const TableColumn& column : columns) {
                switch (column.source) {
                    case CellSource::spellKey:
                        row.cell(key);
                        break;
                    case CellSource::episodePosition:
                        row.plain(position);
                        break;
                    case CellSource::position:
                        row.number(entry.position);
                        break;
                    case CellSource::unbundledHrg:
                        row.cell(entry.hrg);
                        break;
                    default:
                        row.plain({});
                        break;
                }
            }
            tables.counted(TableTexts::unbundled);
        }
        for (std::size_t at = owner.firstError; at < owner.firstError + owner.errorRecords; ++at) {
            if (records[at].kind != Kind::error) continue;
            writeRecord(records[at], TableTexts::errors, layout.errorColumns());
            tables.counted(TableTexts::errors);
        }
    };
    const Record& spell = records[0];
    writeRecord(spell, TableTexts::spells, layout.spellColumns());
    tables.counted(TableTexts::spells);
    writeParts(spell);
    for (std::size_t index = 1; index < reading.recordCount; ++index) {
        const Record& episode = records[index];
        if (episode.kind != Kind::episode) continue;
        const char* end = std::to_chars(positionDigits, positionDigits + sizeof positionDigits, episode.position).ptr;
        position = std::string_view(positionDigits, static_cast<std::size_t>(end - positionDigits));
        writeRecord(episode, TableTexts::episodes, layout.episodeColumns());
        tables.counted(TableTexts::episodes);
        writeParts(episode);
    }
}

template <typename Rows>
void ResponseTableWriter::writeInputErrorRow(Rows& tables, std::string_view spellKey, std::string_view message,
                                             std::string_view value) const {
    const std::string key = withInvalidUtf8Replaced(spellKey);
    const std::string messageText = withInvalidUtf8Replaced(message);
    const std::string valueText = withInvalidUtf8Replaced(value);
    const std::vector<TableColumn>& columns = layout.errorColumns();
    typename Rows::Row row(tables.into(TableTexts::errors),
                           columns.size() * RowWriter::bound(8) + RowWriter::bound(key.size()) +
                               RowWriter::bound(messageText.size()) + RowWriter::bound(valueText.size()));
    for (const TableColumn& column : columns) {
        if (column.source == CellSource::spellKey) {
            row.cell(key);
        } else if (column.source == CellSource::member && column.header == "Field") {
            row.plain("INPUT");
        } else if (column.source == CellSource::member && column.header == "Message") {
            row.cell(messageText);
        } else if (column.source == CellSource::member && column.header == "Value") {
            row.cell(valueText);
        } else {
            row.plain({});
        }
    }
    tables.counted(TableTexts::errors);
}

void ResponseTableWriter::writeInputError(TableTexts& tables, std::string_view spellKey, std::string_view message,
                                          std::string_view value) const {
    CsvRows rows{tables};
    writeInputErrorRow(rows, spellKey, message, value);
}

void ResponseTableWriter::writeInputError(TableCells& cells, std::string_view spellKey, std::string_view message,
                                          std::string_view value) const {
    CellRows rows{cells};
    writeInputErrorRow(rows, spellKey, message, value);
}

}  // namespace velmar::host
