// Columns to data items and rows to spells: the default column names, the
// mapping file, the spell key (adjacent, returning, gathered), the episode
// order, and the rows that reject their spell without stopping the run.
#include "host/HostErrors.h"
#include "host/input/csv/ColumnMapping.h"
#include "host/input/csv/CsvRecordReader.h"
#include "host/input/csv/SpellAssembler.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace velmar::host {
namespace {

// Two methods, as a plug-in's schema lists them.
const std::string schemaText = R"({"SpellEpisode":{"Modes":[
 {"Name":"APC","InputSpellFields":[{"Name":"Id","Type":"string"}],
  "InputEpisodeFields":[{"Name":"Id","Type":"string"},{"Name":"Age","Type":"string"},
   {"Name":"Diagnosis","Type":"stringarray"},{"Name":"Procedure","Type":"stringarray"}],
  "OutputSpellFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"},{"Name":"HRG","Type":"string"}],
  "OutputEpisodeFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"},{"Name":"HRG","Type":"string"}]},
 {"Name":"EM","InputSpellFields":[{"Name":"Id","Type":"string"}],
  "InputEpisodeFields":[{"Name":"Id","Type":"string"},{"Name":"Age","Type":"string"},{"Name":"Invest","Type":"stringarray"}],
  "OutputSpellFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"}],
  "OutputEpisodeFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"},{"Name":"HRG","Type":"string"}]}]}})";

struct Extract {
    std::string rules;
    SpellColumnNames names;
    SpellAssemblyOptions options = {std::string("APC")};
};

struct Outcome {
    std::vector<AssembledSpell> spells;
    std::vector<std::string> unknown;
};

Outcome assemble(const std::string& csv, const Extract& setup = {}) {
    SchemaFields schema(schemaText);
    std::istringstream rulesText(setup.rules);
    ColumnRules rules = ColumnRules::parse(rulesText, "map.csv", schema);
    std::istringstream input(csv);
    CsvRecordReader reader(input, "x.csv");
    CsvRecord header;
    EXPECT_TRUE(reader.next(header));
    ColumnMapping mapping(header.fields, schema, rules, setup.names, "x.csv");
    SpellAssembler assembler(setup.options);
    assembler.beginSource(mapping, "x.csv");
    Outcome outcome{{}, mapping.unknownColumns()};
    AssembledSpell spell;
    CsvRecord record;
    while (reader.next(record)) {
        assembler.addRecord(record.fields, record.line);
        while (assembler.nextSpell(spell)) outcome.spells.push_back(spell);
    }
    assembler.finish();
    while (assembler.nextSpell(spell)) outcome.spells.push_back(spell);
    return outcome;
}

std::vector<std::string> requests(const Outcome& outcome) {
    std::vector<std::string> texts;
    for (const AssembledSpell& spell : outcome.spells) texts.push_back(spell.rejected() ? "rejected" : spell.request);
    return texts;
}

TEST(ColumnMapping, FeedsItemsFromTheirDefaultColumnNames) {
    struct Case {
        const char* name;
        std::string csv;
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {"exact names; empty scalar cells stay; numbered runs in number order keep inner gaps, drop trailing ones",
         "SpellId,Age,Diagnosis_2,Diagnosis_10,Diagnosis_1,Diagnosis_3\nS1,,B,,A,\nS1,70,,,A,C\n",
         {R"({"Group":"APC","Spell":{"Id":"S1","Episodes":[{"Id":"1","Age":"","Diagnosis":["A","B"]},)"
          R"({"Id":"2","Age":"70","Diagnosis":["A","","C"]}]}})"}},
        {"zero-padded numbers, a ';'-list column, spell items and the method from a Group column",
         "Group,SpellId,spell.Id,Id,Procedure_01,Procedure_02,Invest\nEM,7,Visit 7,E1,X1,,A;;B;\n",
         {R"({"Group":"EM","Spell":{"Id":"Visit 7","Episodes":[{"Id":"E1","Invest":["A","","B"],"Procedure":["X1"]}]}})"}},
        {"no spell key column: every row is a spell, keyed by its row number; quotes and controls escaped",
         "Age,Diagnosis\n\"4\"\"5\",\n\"a\tb\\\",X;Y\n",
         {R"({"Group":"APC","Spell":{"Id":"1","Episodes":[{"Id":"1","Age":"4\"5","Diagnosis":[]}]}})",
          R"({"Group":"APC","Spell":{"Id":"2","Episodes":[{"Id":"1","Age":"a\tb\\","Diagnosis":["X","Y"]}]}})"}},
    };
    for (const Case& c : cases) EXPECT_EQ(requests(assemble(c.csv)), c.requests) << c.name;

    Outcome outcome = assemble("SpellId,Age,AGE,Diagnosis_x,Age_1,,spell.Age\nS,1,2,3,4,5,6\n");
    EXPECT_EQ(outcome.unknown,
              (std::vector<std::string>{"AGE", "Diagnosis_x", "Age_1", "(column 6, no name)", "spell.Age"}));
}

TEST(ColumnMapping, RenamesColumnsThroughAMappingFile) {
    Extract setup;
    setup.rules =
        "# the warehouse's names\n"
        "PROVSPNO,spell.Id\n"
        "\n"
        "EPIORDER, \n"
        "AGE_YEARS,Age\n"
        "PRIMARY_DIAG,Diagnosis\n"
        "DIAG_01..DIAG_03,Diagnosis\n"
        "OPER_1..OPER_2,Procedure\n"
        "OPDATE_1..OPDATE_2,\n"
        "MISSING_COLUMN,Age\n";
    setup.names.spellKey = "PROVSPNO";
    Outcome outcome = assemble(
        "PROVSPNO,EPIORDER,AGE_YEARS,PRIMARY_DIAG,DIAG_01,DIAG_02,DIAG_03,OPER_1,OPDATE_1,OPER_2,OPDATE_2,NOTE\n"
        "P9,1,61,I219,,E119,,K634,20230401,,,x\n",
        setup);
    EXPECT_EQ(requests(outcome),
              (std::vector<std::string>{R"({"Group":"APC","Spell":{"Id":"P9","Episodes":[{"Id":"1","Age":"61",)"
                                        R"("Diagnosis":["I219","","E119"],"Procedure":["K634"]}]}})"}));
    EXPECT_EQ(outcome.unknown, (std::vector<std::string>{"NOTE"}));
}

TEST(ColumnMapping, RefusesAMappingThatIsWrongOrAmbiguous) {
    struct Case {
        const char* name;
        std::string rules;
        std::string csv;
        std::string message;
    };
    const Case cases[] = {
        {"an item no method has", "X,Agee\n", "SpellId,X\n", "map.csv:1: no method takes the item Agee"},
        {"a spell item no method has", "X,spell.Age\n", "SpellId,X\n", "map.csv:1: no method takes the spell item Age"},
        {"a range on a scalar item", "A1..A3,Age\n", "SpellId\n", "map.csv:1: Age holds one value"},
        {"a range with two prefixes", "A1..B3,Diagnosis\n", "SpellId\n", "map.csv:1: a range is written"},
        {"a line without a comma", "# fine\nAge\n", "SpellId\n", "map.csv:2: a rule is written COLUMN,ITEM"},
        {"a scalar item fed twice", "A,Age\nB,Age\n", "SpellId,A,B\n", "map.csv:2: Age is fed by two columns"},
        {"a rule and a default column for one item", "D1..D2,Diagnosis\n", "SpellId,D1,Diagnosis\n",
         "x.csv: Diagnosis is fed by the column Diagnosis"},
        {"a rule and a default numbered run for one item", "D,Diagnosis\n", "SpellId,D,Diagnosis_1\n",
         "x.csv: Diagnosis is fed by the numbered columns Diagnosis_1"},
        {"two columns of one number", "", "SpellId,Diagnosis_1,Diagnosis_01\n", "x.csv: the columns Diagnosis_1 and"},
    };
    for (const Case& c : cases) {
        Extract setup;
        setup.rules = c.rules;
        try {
            assemble(c.csv, setup);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const UsageError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << c.name << ": " << error.what();
        }
    }
    try {
        assemble("SpellId,Age,Diagnosis,Age\n");
        ADD_FAILURE() << "a duplicate header column was accepted";
    } catch (const InputOutputError& error) {
        EXPECT_STREQ(error.what(), "x.csv:1: the header names the column \"Age\" twice (columns 2 and 4)");
    }
    Extract named;
    named.names.spellKey = "PROVSPNO";
    named.names.spellKeyRequired = true;
    EXPECT_THROW(assemble("SpellId,Age\n", named), UsageError);
    named = Extract();
    named.names.episodeOrder = "EPIORDER";
    EXPECT_THROW(assemble("SpellId,Age\n", named), UsageError);
}

TEST(SpellAssembler, FormsSpellsOfAdjacentRowsAndStopsAtAKeyThatComesBack) {
    Outcome adjacent = assemble("SpellId,Id,Age\nA,1,10\nA,2,11\nB,1,20\nC,1,30\nC,2,31\nC,3,32\n");
    ASSERT_EQ(adjacent.spells.size(), 3u);
    EXPECT_EQ(adjacent.spells[0].request,
              R"({"Group":"APC","Spell":{"Id":"A","Episodes":[{"Id":"1","Age":"10"},{"Id":"2","Age":"11"}]}})");
    EXPECT_EQ(adjacent.spells[1].rows, 1);
    EXPECT_EQ(adjacent.spells[2].key, "C");
    EXPECT_EQ(adjacent.spells[2].rows, 3);
    EXPECT_EQ(adjacent.spells[2].firstLine, 5);

    try {
        assemble("SpellId,Age\nA,1\nB,2\nA,3\n");
        ADD_FAILURE() << "a returning key was merged or split";
    } catch (const InputOutputError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("x.csv:4: the spell key \"A\" comes back after other keys (its "
                                                  "spell began on line 2)",
                                                  0),
                  0u)
            << error.what();
    }
}

TEST(SpellAssembler, GathersScatteredRowsInTheOrderOfTheirFirstRowsWithinItsLimit) {
    Extract setup;
    setup.options.gatherScattered = true;
    Outcome outcome = assemble("SpellId,Age\nA,1\nB,2\nA,3\nC,4\nB,5\n", setup);
    EXPECT_EQ(requests(outcome),
              (std::vector<std::string>{
                  R"({"Group":"APC","Spell":{"Id":"A","Episodes":[{"Id":"1","Age":"1"},{"Id":"2","Age":"3"}]}})",
                  R"({"Group":"APC","Spell":{"Id":"B","Episodes":[{"Id":"1","Age":"2"},{"Id":"2","Age":"5"}]}})",
                  R"({"Group":"APC","Spell":{"Id":"C","Episodes":[{"Id":"1","Age":"4"}]}})"}));
    setup.options.gatherLimit = 4;
    EXPECT_THROW(assemble("SpellId,Age\nA,1\nB,2\nA,3\nC,4\nB,5\n", setup), InputOutputError);
}

TEST(SpellAssembler, OrdersEpisodesNumericallyAndStably) {
    Extract setup;
    setup.names.episodeOrder = "EPIORDER";
    Outcome outcome = assemble("SpellId,EPIORDER,Age\nA,10,a\nA,2,b\nA,2.5,c\nA,2,d\nB,x,e\nC,,f\n", setup);
    ASSERT_EQ(outcome.spells.size(), 3u);
    EXPECT_EQ(outcome.spells[0].request, R"({"Group":"APC","Spell":{"Id":"A","Episodes":[{"Id":"1","Age":"b"},)"
                                         R"({"Id":"2","Age":"d"},{"Id":"3","Age":"c"},{"Id":"4","Age":"a"}]}})");
    EXPECT_EQ(outcome.spells[1].problems, (std::vector<InputProblem>{{"x.csv:6", "the episode order \"x\" is not a number"}}));
    EXPECT_TRUE(outcome.spells[2].rejected());
}

TEST(SpellAssembler, RejectsTheSpellOfABadRowAndGoesOn) {
    Extract setup;
    setup.options.method = std::nullopt;
    Outcome outcome = assemble(
        "SpellId,Group,Age\n"
        "A,APC,1\n"
        "A,APC\n"       // too few fields: rejects A
        "B,APC,2,9\n"   // too many: rejects B
        ",APC,3\n"      // no key: a rejected spell of its own
        "C,APC,4\n"
        "D,,5\n",       // no method at all
        setup);
    ASSERT_EQ(outcome.spells.size(), 5u);
    EXPECT_EQ(outcome.spells[0].problems, (std::vector<InputProblem>{{"x.csv:3", "the row has 2 fields, the header 3"}}));
    EXPECT_EQ(outcome.spells[0].rows, 2);
    EXPECT_EQ(outcome.spells[1].problems, (std::vector<InputProblem>{{"x.csv:4", "the row has 4 fields, the header 3"}}));
    EXPECT_EQ(outcome.spells[2].problems, (std::vector<InputProblem>{{"x.csv:5", "the spell key is empty"}}));
    EXPECT_EQ(outcome.spells[3].request, R"({"Group":"APC","Spell":{"Id":"C","Episodes":[{"Id":"1","Age":"4"}]}})");
    EXPECT_TRUE(outcome.spells[4].rejected());
    std::int64_t rows = 0;
    for (const AssembledSpell& spell : outcome.spells) rows += spell.rows;
    EXPECT_EQ(rows, 6);
}

}  // namespace
}  // namespace velmar::host
