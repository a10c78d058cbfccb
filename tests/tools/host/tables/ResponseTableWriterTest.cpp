// The fast table writer against its plain twins: for every response, the
// rows ResponseFlattener gives written by CsvTableWriter, and the figures
// GroupingFigures::addResponse counts, byte for byte. The responses are
// every recorded example, those of generated requests, and hand-made texts
// at the edges of the flattening rules (members met twice or of another type,
// the spell's members after its episodes, entries that are not objects or
// not strings, text that is not JSON or not a response).

#include "RequestGenerator.h"
#include "VelmarProcess.h"

#include "host/plugin/PluginLibrary.h"
#include "host/plugin/SchemaFields.h"
#include "host/runs/GroupingFigures.h"
#include "host/session/PluginSession.h"
#include "host/tables/CsvTableWriter.h"
#include "host/tables/ResponseFlattener.h"
#include "host/tables/ResponseTableWriter.h"
#include "host/tables/TableLayout.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

namespace fs = std::filesystem;

// Puts all the figures into one string, so that one comparison covers them and a failure shows
// both sides whole. One request with one spell, two episodes and one error reads "1 1 2 0|Age:is
// invalid=1".
std::string figuresText(const host::GroupingFigures& figures) {
    std::ostringstream out;
    out << figures.requests << " " << figures.spells << " " << figures.episodes << " " << figures.errorHrgEpisodes;
    for (const auto& [kind, count] : figures.errorsByFieldAndMessage) {
        out << "|" << kind.first << ":" << kind.second << "=" << count;
    }
    return out.str();
}

// What both ways make of one response: the tables' text, and their cells
// one a line.
struct Flattened {
    // What flatten() or write() returned; it is compared along with the tables, so both ways must
    // also agree on which responses they take.
    bool flattened = false;
    // The arrays are indexed spells, episodes, unbundled HRGs, errors, as plain() fills them.
    // fast() copies by the same number, so the writer's own numbering of its tables has to keep
    // this order.
    std::string tables[4];
    std::int64_t rows[4] = {};
    std::string cells[4];
    std::string figures;
};

// Builds a new flattener and new tables for each call, so nothing of an earlier response can reach
// the expected result.
Flattened plain(const host::TableLayout& layout, std::string_view response, std::optional<std::string_view> key) {
    Flattened result;
    host::ResponseFlattener flattener(layout);
    host::FlatTables tables(layout);
    result.flattened = flattener.flatten(response, key, tables);
    // This order gives the table numbers used in every comparison and in the "table N" failure
    // messages.
    const host::TableRows* rows[4] = {&tables.spells, &tables.episodes, &tables.unbundled, &tables.errors};
    for (int table = 0; table < 4; ++table) {
        host::CsvTableWriter::appendRows(result.tables[table], *rows[table]);
        result.rows[table] = static_cast<std::int64_t>(rows[table]->rows());
        // The line break after each cell keeps empty cells visible: the cells "a" and "" become
        // "a", a break and another break.
        for (const std::string& cell : rows[table]->cells) result.cells[table] += cell + "\n";
    }
    host::GroupingFigures figures;
    // Counted from the response text whatever flatten() returned, so a response that gives no rows
    // is still compared by its figures.
    figures.addResponse(response);
    result.figures = figuresText(figures);
    return result;
}

// Runs the writer twice over the same response, once into CSV text and once into cells, each time
// into fresh targets. The writer itself comes from the caller and is used for many responses, so
// state left over from an earlier one would show as a difference.
Flattened fast(host::ResponseTableWriter& writer, std::string_view response, std::optional<std::string_view> key) {
    Flattened result;
    host::TableTexts tables;
    host::ResponseCounts counts;
    host::GroupingFigures figures;
    result.flattened = writer.write(response, key, tables, counts);
    // Takes the counts write() filled in along the way, where plain() hands over the response
    // text; the two overloads must end in the same figures.
    figures.addResponse(counts);
    for (int table = 0; table < 4; ++table) {
        result.tables[table] = tables.text[table];
        result.rows[table] = tables.rows[table];
    }
    result.figures = figuresText(figures);
    // The same rows as cells.
    host::TableCells cells;
    // Only the counts of the first pass go into the figures; these merely satisfy the second call.
    host::ResponseCounts cellCounts;
    EXPECT_EQ(writer.write(response, key, cells, cellCounts), result.flattened);
    for (int table = 0; table < 4; ++table) {
        const host::TableCells::Table& part = cells.tables[table];
        // There is one entry in ends for each cell, so its size serves as the number of cells
        // across all rows of the table.
        for (std::size_t cell = 0; cell < part.ends.size(); ++cell)
            result.cells[table] += std::string(part.cell(cell)) + "\n";
        EXPECT_EQ(part.rows, result.rows[table]);
    }
    return result;
}

// Compares both ways with a key and without one. The key "k,1" holds a comma, so the key's cell
// needs quoting in the CSV text but must stay bare among the cells.
void expectSame(const host::TableLayout& layout, host::ResponseTableWriter& writer, const std::string& response) {
    for (const std::optional<std::string_view> key :
         {std::optional<std::string_view>("k,1"), std::optional<std::string_view>()}) {
        const Flattened expected = plain(layout, response, key);
        const Flattened got = fast(writer, response, key);
        // Names the response in the failures reported below, cut to 300 characters because some
        // spells are very long.
        SCOPED_TRACE(response.substr(0, 300));
        EXPECT_EQ(got.flattened, expected.flattened);
        for (int table = 0; table < 4; ++table) {
            EXPECT_EQ(got.tables[table], expected.tables[table]) << "table " << table;
            EXPECT_EQ(got.rows[table], expected.rows[table]) << "table " << table;
            EXPECT_EQ(got.cells[table], expected.cells[table]) << "table " << table;
        }
        EXPECT_EQ(got.figures, expected.figures);
    }
}

// Opens the plug-in once for the whole suite. The tests share the session and the schema and build
// their own layout and writer from them.
class ResponseTableWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The plug-in library is looked for in the directory that holds the velmar program.
        session = new host::PluginSession((velmarPath().parent_path() / host::pluginFileName()).string(),
                                          demoDataDirectory());
        // Needs the open session, because the schema text comes from the plug-in.
        schema = new host::SchemaFields(session->host().schema());
    }
    static void TearDownTestSuite() {
        // Torn down in the reverse order of creation, the schema before the session it was read
        // from.
        delete schema;
        delete session;
    }
    static host::PluginSession* session;
    static host::SchemaFields* schema;
};

host::PluginSession* ResponseTableWriterTest::session = nullptr;
host::SchemaFields* ResponseTableWriterTest::schema = nullptr;

TEST_F(ResponseTableWriterTest, RecordedAndGeneratedResponsesGiveThePlainRowsAndFigures) {
    const host::TableLayout layout(*schema, {}, "SpellKey");
    // One writer serves every response of the test, which is what brings out anything it fails to
    // reset.
    host::ResponseTableWriter writer(layout);
    std::size_t count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(sourceDir) / "examples")) {
        const std::string name = entry.path().filename().string();
        // The suffix is 16 characters long. The size test comes first because the subtraction
        // would wrap round for a shorter name; "apc.responses.jsonl" has 19 characters and is
        // compared from position 3.
        if (name.size() < 16 || name.substr(name.size() - 16) != ".responses.jsonl") continue;
        for (const std::string& response : splitLines(readFile(entry.path()))) {
            expectSame(layout, writer, response);
            ++count;
        }
    }
    RequestGenerator generator(20250105);
    host::ResponseBuffer buffer(1 << 16);
    for (int index = 0; index < 3000; ++index) {
        // Every hundredth request is an APC spell, 30 in all. Their argument alternates between 1
        // and 21, since index 0 gives 1 + 0, index 100 gives 1 + 20 and index 200 gives 1 + 0
        // again.
        const std::string request = index % 100 == 0 ? generator.apcSpell(1 + index % 40) : generator.next();
        // The answer is copied into a string of its own before the buffer is used for the next
        // request.
        expectSame(layout, writer, std::string(session->host().process(request.c_str(), buffer)));
        ++count;
    }
    // 3000 of these are generated, so at least 51 must be recorded ones; a directory without
    // examples cannot pass unnoticed.
    EXPECT_GT(count, 3050u);
}

TEST_F(ResponseTableWriterTest, ResponsesAtTheEdgesOfTheRulesGiveThePlainRowsAndFigures) {
    const host::TableLayout layout(*schema, {"APC", "EM"}, "SpellKey");
    host::ResponseTableWriter writer(layout);
    // Literals with no comma between them form one response, so the first four lines are a single
    // text. In the raw literals a backslash belongs to the JSON. The text with a NUL byte is
    // joined from std::string parts, because a plain literal would end at that byte.
    const std::vector<std::string> responses = {
        // The spell's members after its episodes; members met twice; values of other types.
        R"({"Episodes":[{"HRG":"UZ01Z","HRG":"AB12C","Errors":[{"Message":"m","Field":"F"}]},7,[1],{"Id":2}],)"
        R"("Id":"S1","Id":"S2","HRG":["a","b",3,["c"],{"d":"e"}],"Success":true,"Success":false,)"
        R"("Errors":[{"Field":"X","Message":"first"},"not an error",{"Message":5},{"Field":["a"],"Message":"m2"}],)"
        R"("UnbundledHRG":["U1",2,"U3",null],"UnbundledHRG":["ignored"]})",
        // "Episodes" not an array first; then one.
        R"({"Episodes":{},"Episodes":[{"Id":"1"}],"Id":"S"})",
        // No episodes: figures of the errors, no rows.
        R"({"Success":false,"Errors":[{"Field":"Group","Message":"is invalid"}]})",
        // Strings that need escaping in JSON and quoting in CSV; NUL escapes.
        R"({"Id":"a,\"b\"\n\u00e9","Episodes":[{"Id":"x\r\ny","HRG":"UZ01Z\u0000tail","Errors":[{"Message":"a\u0000b"}]}]})",
        // "Errors" and "UnbundledHRG" of other types; empty arrays; a "Success" that is not a bool.
        R"({"Errors":"none","UnbundledHRG":{},"Success":"true","Episodes":[{"Errors":[],"UnbundledHRG":[]}]})",
        // Not a response.
        "{}",
        "[]",
        "\"text\"",
        "not json",
        "",
        R"({"Episodes":[]} trailing)",
        R"({"Episodes":[1,2,3]})",
        std::string(R"({"Id":"before NUL","Episodes":[]})") + std::string(1, '\0') + "after",
        std::string(300, '[') + std::string(300, ']'),
        R"({"Episodes":[)" + std::string(250, '[') + std::string(250, ']') + "]}",
    };
    // The texts go through the same writer in turn, so whatever a refused text left behind would
    // spoil the rows of the next one.
    for (const std::string& response : responses) expectSame(layout, writer, response);
}

TEST_F(ResponseTableWriterTest, AnInputErrorIsThePlainRow) {
    const host::TableLayout layout(*schema, {}, "SpellKey");
    host::ResponseTableWriter writer(layout);
    host::ResponseFlattener flattener(layout);
    host::FlatTables tables(layout);
    // The byte E9 followed by "y" is not valid UTF-8, and the message holds a comma and quotes, so
    // both ways must treat bad bytes and CSV quoting alike.
    flattener.addInputError(tables, "k\xE9y", "the row has 2 fields, \"3\" in the header", "x.csv:4");
    std::string expected;
    host::CsvTableWriter::appendRows(expected, tables.errors);
    host::TableTexts texts;
    writer.writeInputError(texts, "k\xE9y", "the row has 2 fields, \"3\" in the header", "x.csv:4");
    EXPECT_EQ(texts.text[host::TableTexts::errors], expected);
    EXPECT_EQ(texts.rows[host::TableTexts::errors], 1);
    host::TableCells cells;
    writer.writeInputError(cells, "k\xE9y", "the row has 2 fields, \"3\" in the header", "x.csv:4");
    const host::TableCells::Table& errors = cells.tables[host::TableTexts::errors];
    // Has to hold before the loop, which reads both lists with the same index.
    ASSERT_EQ(errors.ends.size(), tables.errors.cells.size());
    for (std::size_t cell = 0; cell < errors.ends.size(); ++cell)
        EXPECT_EQ(errors.cell(cell), tables.errors.cells[cell]);
}

}  // namespace
}  // namespace velmar::test
