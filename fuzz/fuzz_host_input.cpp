// Arbitrary bytes as an input file of `velmar group`, through the host's own
// reading and parsing: the line reader (byte-order mark, line ends, the
// refusal of carriage returns without line feeds) and the runs of whole lines
// that velmar group cuts the input into (the same lines, whatever the run
// size and however the bytes arrive), the UTF-8 check, the
// request-shape check with the "Group" it supplies for --method, the
// summary's reading of a response, and the tables' fast writer of a
// response against the flattening it stands for. Each is checked against a plain reference
// (a document parse, a code-point decoder), and deep nesting must not
// exhaust the stack: run it with -max_len far above the default 4 KB.
#include "host/CommandErrors.h"
#include "host/input/lines/ByteSource.h"
#include "host/input/lines/InputLineReader.h"
#include "host/input/lines/LineRunReader.h"
#include "host/input/lines/RequestDates.h"
#include "host/input/lines/RequestShape.h"
#include "host/output/Utf8Text.h"
#include "host/plugin/SchemaFields.h"
#include "host/runs/GroupingFigures.h"
#include "host/tables/CsvTableWriter.h"
#include "host/tables/ResponseFlattener.h"
#include "host/tables/ResponseTableWriter.h"
#include "host/tables/TableLayout.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Decodes code point by code point, the slow way.
bool referenceUtf8(const std::string& text) {
    std::size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || index + length > text.size()) return false;
        std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t next = 1; next < length; ++next) {
            const auto byte = static_cast<unsigned char>(text[index + next]);
            if ((byte & 0xC0) != 0x80) return false;
            point = point << 6 | (byte & 0x3F);
        }
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        index += length;
    }
    return true;
}

void check(bool condition) {
    if (!condition) std::abort();
}

// A layout with columns of every kind, some named as the members the
// flattening looks for.
const velmar::host::TableLayout& fuzzLayout() {
    static const velmar::host::SchemaFields schema(
        R"({"SpellEpisode":{"Modes":[{"Name":"APC",)"
        R"("InputSpellFields":[],"InputEpisodeFields":[],)"
        R"("OutputSpellFields":[{"Name":"Id","Type":"string"},)"
        R"({"Name":"HRG","Type":"string"},{"Name":"a","Type":"string"}],)"
        R"("OutputEpisodeFields":[{"Name":"Id","Type":"string"},)"
        R"({"Name":"HRG","Type":"string"},{"Name":"Success","Type":"string"}]}]}})");
    static const velmar::host::TableLayout layout(schema, {}, "K");
    return layout;
}

// The fast table writer against the flattening and the CSV writer it stands
// for, and against the figures of the same text. The plain flattening
// parses recursively, so only texts of few brackets are compared.
void checkTables(const std::string& line, const velmar::host::GroupingFigures& expected) {
    if (std::count(line.begin(), line.end(), '[') + std::count(line.begin(), line.end(), '{') > 200) return;
    const velmar::host::TableLayout& layout = fuzzLayout();
    static velmar::host::ResponseTableWriter writer(layout);
    for (const std::optional<std::string_view> key :
         {std::optional<std::string_view>("k"), std::optional<std::string_view>()}) {
        velmar::host::ResponseFlattener flattener(layout);
        velmar::host::FlatTables tables(layout);
        const bool flattened = flattener.flatten(line, key, tables);
        velmar::host::TableTexts texts;
        velmar::host::ResponseCounts counts;
        check(writer.write(line, key, texts, counts) == flattened);
        const velmar::host::TableRows* rows[4] = {&tables.spells, &tables.episodes, &tables.unbundled, &tables.errors};
        for (int table = 0; table < 4; ++table) {
            std::string text;
            velmar::host::CsvTableWriter::appendRows(text, *rows[table]);
            check(text == texts.text[table]);
            check(static_cast<std::int64_t>(rows[table]->rows()) == texts.rows[table]);
        }
        velmar::host::GroupingFigures figures;
        figures.addResponse(counts);
        check(figures.spells == expected.spells && figures.episodes == expected.episodes &&
              figures.errorHrgEpisodes == expected.errorHrgEpisodes &&
              figures.errorsByFieldAndMessage == expected.errorsByFieldAndMessage);
    }
}

// The date items of requests: a date at the spell level and two in episodes,
// with names that end alike ("te") and otherwise ("TE").
const velmar::host::RequestDates& fuzzDates() {
    static const velmar::host::SchemaFields schema(R"({"SpellEpisode":{"Modes":[{"Name":"PCC",
        "InputSpellFields":[{"Name":"DISDATE","Type":"string","date":"true"}],
        "InputEpisodeFields":[{"Name":"CCDate","Type":"string","date":"true"},{"Name":"CC_Start_Date"},
                              {"Name":"D","Type":"string"}]}]}})");
    static const velmar::host::RequestDates dates(schema, velmar::host::DateConversion::parse("iso,dmy"));
    return dates;
}

// Both looks against the parse: a line either passes over has no date value
// for the parse to count or convert, nor a number or boolean the shape's scan
// would find; a converted line is as well-formed as the line was.
void checkDates(const std::string& line, bool parsed) {
    const velmar::host::RequestDates& dates = fuzzDates();
    const velmar::host::RequestLineLook look = dates.look(line);
    velmar::host::DateValueCounts counts;
    std::string rewritten;
    const std::string_view given = dates.apply(line, "fuzz", 1, counts, rewritten);
    if (!look.mayHoldOtherDates || !dates.mayHoldOtherDates(line)) check(counts.empty() && given.data() == line.data());
    check(!velmar::host::mayHoldNumbersOrBooleans(line) || look.mayHoldNumbersOrBooleans);
    if (given.data() != line.data()) {
        velmar::host::RequestShape shape;
        check(parsed && shape.parse(given) && counts.convertedValues() > 0);
    }
}

void checkLine(const std::string& line) {
    check(velmar::host::isValidUtf8(line) == referenceUtf8(line));

    velmar::host::RequestShape shape;
    const bool parsed = shape.parse(line);
    // The reference reads the bytes as they are, like the plug-in: a NUL ends
    // the text and no byte-order mark is skipped (Document::Parse of a pointer
    // and a length would skip leading mark bytes, which neither does).
    rapidjson::Document document;
    rapidjson::MemoryStream bytes(line.data(), line.size());
    document.ParseStream<rapidjson::kParseIterativeFlag>(bytes);
    check(parsed == !document.HasParseError());
    if (parsed && document.IsObject()) {
        check(shape.rootIsObject());
        check(shape.rootMembers() == document.MemberCount());
        check(shape.rootHasGroup() == document.HasMember("Group"));
        if (!shape.rootHasGroup()) {
            const std::string request = shape.withFirstMember(line, "\"Group\":\"APC\"");
            rapidjson::Document supplied;
            supplied.Parse<rapidjson::kParseIterativeFlag>(request.data(), request.size());
            check(!supplied.HasParseError() && supplied.IsObject());
            check(supplied.MemberCount() == document.MemberCount() + 1);
            check(supplied.MemberBegin()->value == "APC");
        }
    } else if (parsed) {
        check(!shape.rootIsObject());
    }
    checkDates(line, parsed);

    // Responses come from the plug-in, but the summary must survive any text.
    velmar::host::GroupingFigures figures;
    figures.addResponse(line);
    check(figures.requests == 1 && figures.episodes >= 0);
    checkTables(line, figures);
}

// The input handed over a few bytes at a time, sometimes saying that nothing
// more is waiting, as a pipe does.
class BytesInPieces : public velmar::host::ByteSource {
public:
    BytesInPieces(std::string_view text, std::size_t piece) : bytes(text), pieceSize(piece) {}
    std::size_t readInto(char* out, std::size_t size) override {
        const std::size_t count = std::min({size, pieceSize, bytes.size() - position});
        std::memcpy(out, bytes.data() + position, count);
        position += count;
        ++reads;
        return count;
    }
    bool moreAtHand() const override { return reads % 2 == 0; }

private:
    std::string_view bytes;
    std::size_t pieceSize;
    std::size_t position = 0;
    std::size_t reads = 0;
};

// The lines of the runs, with their numbers, against the plain reader's;
// true when the runs' reader refused the input.
bool checkRuns(std::string_view text, const std::vector<std::pair<std::string, std::int64_t>>& plain) {
    const std::size_t runBytes = text.empty() ? 1 : static_cast<unsigned char>(text.back()) % 64 + 1;
    const std::size_t piece = text.empty() ? 1 : static_cast<unsigned char>(text.front()) % 32 + 1;
    BytesInPieces input(text, piece);
    velmar::host::LineRunReader reader(input, "fuzz", runBytes);
    velmar::host::LineRun run;
    std::size_t index = 0;
    std::string joined;
    try {
        while (reader.next(run)) {
            joined.append(run.text());
            run.forEachLine([&](std::string_view line, std::int64_t number) {
                check(index < plain.size() && line == plain[index].first && number == plain[index].second);
                ++index;
            });
        }
    } catch (const velmar::host::InputOutputError&) {
        check(index == 0);
        return true;
    }
    check(index == plain.size() && joined == text);
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::istringstream input{std::string(text)};
    velmar::host::InputLineReader reader(input, "fuzz");
    std::string line;
    std::vector<std::pair<std::string, std::int64_t>> lines;
    try {
        while (reader.next(line)) {
            check(line.find('\n') == std::string::npos);
            checkLine(line);
            lines.emplace_back(line, reader.lineNumber());
        }
        check(reader.bytesRead() == size);
        check(!checkRuns(text, lines));
    } catch (const velmar::host::InputOutputError&) {
        check(checkRuns(text, {}));
        // Refused: the first line ran to the end of the input (no line feed
        // anywhere) holding a carriage return before its last byte.
        std::string_view whole(reinterpret_cast<const char*>(data), size);
        if (whole.substr(0, 3) == "\xEF\xBB\xBF") whole.remove_prefix(3);
        check(reader.lineNumber() == 1 && whole.find('\n') == std::string_view::npos &&
              velmar::host::holdsLoneCarriageReturn(whole));
    }
    return 0;
}
