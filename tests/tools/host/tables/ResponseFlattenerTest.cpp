// The one flattening of responses into tables, and the CSV text of those
// tables. (Every example response flattened through `velmar group` is
// checked against an independent reading in GroupCsvTest.)
#include "host/tables/CsvTableWriter.h"
#include "host/tables/ResponseFlattener.h"
#include "host/tables/TableLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar::host {
namespace {

// Two methods whose fields overlap: "Flag" is known only to ACC, and the spell's "HRG" and
// "SpellSSC" only to APC, so a layout shows which methods it was built from.
const std::string schemaText = R"({"SpellEpisode":{"Modes":[
 {"Name":"APC","InputSpellFields":[],"InputEpisodeFields":[],
  "OutputSpellFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"},{"Name":"HRG","Type":"string"},
   {"Name":"UnbundledHRG","Type":"stringarray"},{"Name":"SpellSSC","Type":"stringarray"}],
  "OutputEpisodeFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"},{"Name":"HRG","Type":"string"},
   {"Name":"UnbundledHRG","Type":"stringarray"}]},
 {"Name":"ACC","InputSpellFields":[],"InputEpisodeFields":[],
  "OutputSpellFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"}],
  "OutputEpisodeFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"},{"Name":"HRG","Type":"string"},
   {"Name":"Flag","Type":"string"}]}]}})";

using Cells = std::vector<std::string>;

// The key column comes first, and Success and ErrorCount are added last. "Errors" and
// "UnbundledHRG" get no column here, since their entries become rows of tables of their own, while
// the string array "SpellSSC" stays as a column.
TEST(TableLayout, TakesTheUnionOfTheMethodsFieldsInSchemaOrder) {
    SchemaFields schema(schemaText);
    // An empty list of methods stands for all methods of the schema.
    TableLayout all(schema, {}, "SpellId");
    EXPECT_EQ(all.spellHeader(), (Cells{"SpellId", "Id", "HRG", "SpellSSC", "Success", "ErrorCount"}));
    EXPECT_EQ(all.episodeHeader(), (Cells{"SpellId", "EpisodePosition", "Id", "HRG", "Flag", "Success", "ErrorCount"}));
    TableLayout acc(schema, {"ACC"}, "K");
    EXPECT_EQ(acc.spellHeader(), (Cells{"K", "Id", "Success", "ErrorCount"}));
    EXPECT_EQ(acc.episodeHeader(), (Cells{"K", "EpisodePosition", "Id", "HRG", "Flag", "Success", "ErrorCount"}));
    // A method that the schema lacks is refused when the layout is built, not passed over.
    EXPECT_THROW(TableLayout(schema, {"XYZ"}, "K"), std::invalid_argument);
}

TEST(ResponseFlattener, FlattensEveryPartOfAResponse) {
    SchemaFields schema(schemaText);
    TableLayout layout(schema, {}, "SpellId");
    ResponseFlattener flattener(layout);
    FlatTables tables(layout);
    const std::string response =
        R"({"Success":false,"Errors":[{"Field":"PLUGIN","Message":"m1","Value":"","Index":"","Section":"episode"}],)"
        R"("Id":"S1","HRG":"AB12C","HRG":"ignored","UnbundledHRG":["XA01","XB02"],"SpellSSC":["1","2"],)"
        R"("Episodes":[{"Id":"1","Success":true,"HRG":"AB12C","UnbundledHRG":["XC03"],"Flag":7},)"
        R"({"Id":"2","Success":false,"Errors":[{"Field":"Age","Message":"m2","Value":"a,\"b\"","Index":"3"},)"
        R"({"Field":"SEX","Message":"m3","Value":"9","Index":""}],"HRG":"UZ01Z","UnbundledHRG":[]}]})";
    ASSERT_TRUE(flattener.flatten(response, "k1", tables));
    // The first "HRG" wins over the repeated one, and the two "SpellSSC" values share a cell,
    // joined by a semicolon. ErrorCount is 1 because it covers the spell's own errors and not the
    // two of its second episode.
    EXPECT_EQ(tables.spells.cells, (Cells{"k1", "S1", "AB12C", "1;2", "false", "1"}));
    // Cells lie in one flat list, seven to a row here. The position counts from 1 and is separate
    // from the "Id" beside it. "Flag" is empty in the first row because its value 7 is a number
    // and not a string.
    EXPECT_EQ(tables.episodes.cells, (Cells{"k1", "1", "1", "AB12C", "", "true", "0",  //
                                            "k1", "2", "2", "UZ01Z", "", "false", "2"}));
    // Four cells to a row: key, episode position, place in the list, code. The position is empty
    // for the spell's own codes, and the place starts again at 1 for each list, as XC03 shows.
    EXPECT_EQ(tables.unbundled.cells, (Cells{"k1", "", "1", "XA01", "k1", "", "2", "XB02", "k1", "1", "1", "XC03"}));
    // The second cell is the episode's position, empty for an error of the spell. A member that an
    // error lacks, such as "Section" in the last two, gives an empty cell. Values are kept as they
    // are, with their commas and quotes; quoting is left to the CSV writer.
    EXPECT_EQ(tables.errors.cells, (Cells{"k1", "", "PLUGIN", "m1", "", "", "episode",  //
                                          "k1", "2", "Age", "m2", "a,\"b\"", "3", "",   //
                                          "k1", "2", "SEX", "m3", "9", "", ""}));

    // Without a key given, the spell's "Id" is the key.
    FlatTables byId(layout);
    // The "Id" then appears twice, as the key and in its own column.
    ASSERT_TRUE(flattener.flatten(R"({"Success":true,"Id":"S9","Episodes":[]})", std::nullopt, byId));
    EXPECT_EQ(byId.spells.cells, (Cells{"S9", "S9", "", "", "true", "0"}));

    // Not a grouped spell: nothing is appended.
    FlatTables none(layout);
    EXPECT_FALSE(flattener.flatten("{}", "k2", none));
    EXPECT_FALSE(flattener.flatten("not json", "k2", none));
    EXPECT_EQ(none.spells.rows() + none.episodes.rows() + none.errors.rows(), 0u);
    // A row that never reached grouping is reported in the same errors table: "INPUT" takes the
    // field's cell, and the place in the input takes the value's.
    flattener.addInputError(none, "k3", "the row has 2 fields", "x.csv:4");
    EXPECT_EQ(none.errors.cells, (Cells{"k3", "", "INPUT", "the row has 2 fields", "x.csv:4", "", ""}));

    std::string text;
    // Rows only, without a header line. The cell a,"b" is put in quotes and its inner quotes are
    // doubled, which gives "a,""b""".
    CsvTableWriter::appendRows(text, tables.errors);
    EXPECT_EQ(text, "k1,,PLUGIN,m1,,,episode\r\nk1,2,Age,m2,\"a,\"\"b\"\"\",3,\r\nk1,2,SEX,m3,9,,\r\n");
}

// A comma, a quote, a line feed or a carriage return calls for quotes; outer spaces and empty
// cells do not. The line break inside a cell is kept as it is, and the row itself ends with CR LF.
TEST(CsvTableWriter, QuotesOnlyCellsThatNeedIt) {
    std::string text;
    CsvTableWriter::appendRow(text, Cells{"plain", "", " spaced ", "a,b", "say \"x\"", "two\nlines", "cr\r"});
    EXPECT_EQ(text, "plain,, spaced ,\"a,b\",\"say \"\"x\"\"\",\"two\nlines\",\"cr\r\"\r\n");
}

}  // namespace
}  // namespace velmar::host
