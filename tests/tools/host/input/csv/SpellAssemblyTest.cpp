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
  "InputEpisodeFields":[{"Name":"Id","Type":"string"},{"Name":"Age","Type":"string"},{"Name":"Invest","Type":"stringarray"},
   {"Name":"CCDate","Type":"string","date":"true"},{"Name":"CC_Start_Date","Type":"string"}],
  "OutputSpellFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"}],
  "OutputEpisodeFields":[{"Name":"Id","Type":"string"},{"Name":"Errors","Type":"errorarray"},{"Name":"HRG","Type":"string"}]}]}})";

// What a test can vary besides the CSV text itself. Left as it is, an Extract has no mapping
// rules, the default column names and APC as the method, so each test sets just the part it is
// about.
struct Extract {
    std::string rules;
    SpellColumnNames names;
    // This is the method for rows that name none. A filled Group cell wins over it: the EM row of
    // the default-names test gives an EM request although APC is set here. Tests where the column
    // alone should decide reset the method to nullopt.
    SpellAssemblyOptions options = {std::string("APC")};
};

// What one run leaves behind, copied out of objects that end with assemble().
struct Outcome {
    std::vector<AssembledSpell> spells;
    std::vector<std::string> unknown;
    DateValueCounts dates;
};

// Runs one extract through the whole chain: schema, rules, mapping, assembler. Nothing is caught
// here, so a refused rule or header (UsageError) and a refused extract (InputOutputError) reach
// the calling test, which checks the message. Those messages name the files by the fixed names
// map.csv and x.csv.
Outcome assemble(const std::string& csv, const Extract& setup = {}) {
    SchemaFields schema(schemaText);
    std::istringstream rulesText(setup.rules);
    ColumnRules rules = ColumnRules::parse(rulesText, "map.csv", schema);
    std::istringstream input(csv);
    CsvRecordReader reader(input, "x.csv");
    CsvRecord header;
    // The header has to be taken off the reader first: the mapping is built from it, and the loop
    // below must see data rows only.
    EXPECT_TRUE(reader.next(header));
    ColumnMapping mapping(header.fields, schema, rules, setup.names, "x.csv");
    SpellAssembler assembler(setup.options);
    assembler.beginSource(mapping, "x.csv");
    Outcome outcome{{}, mapping.unknownColumns(), {}};
    AssembledSpell spell;
    CsvRecord record;
    while (reader.next(record)) {
        // A spell of adjacent rows is known to be complete only when a row with another key
        // arrives, so one record may release nothing. Draining after each record keeps the spells
        // in the order they are released.
        assembler.addRecord(record.fields, record.line);
        while (assembler.nextSpell(spell)) outcome.spells.push_back(spell);
    }
    // No later row closes the last spell. Without finish() and the second drain it would be
    // missing from the outcome.
    assembler.finish();
    while (assembler.nextSpell(spell)) outcome.spells.push_back(spell);
    // Taken after finish() so that the counts cover the last spell as well.
    outcome.dates = assembler.dateValues();
    return outcome;
}

// One text for each spell, in order of release. A rejected spell keeps its place as the word
// "rejected", so a single comparison checks the order, the requests and the rejections.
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
    // In the first case the columns sort by number to 1, 2, 3, 10. Row one reads A, B, empty,
    // empty and gives ["A","B"]; row two reads A, empty, C, empty and gives ["A","","C"]. Sorted
    // as text, 10 would come before 2 and leave a gap after A. In the second case Procedure, which
    // only APC lists, is still written for an EM row. In the third, a backslash does not escape
    // the quote after it in CSV, but is itself escaped in the JSON.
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

    // Each unknown column just misses a rule: AGE differs in case, Diagnosis_x has no number,
    // Age_1 numbers an item that holds one value, column 6 has no name, and no method has a spell
    // item Age. They are reported in header order and do not stop the run.
    Outcome outcome = assemble("SpellId,Age,AGE,Diagnosis_x,Age_1,,spell.Age\nS,1,2,3,4,5,6\n");
    EXPECT_EQ(outcome.unknown,
              (std::vector<std::string>{"AGE", "Diagnosis_x", "Age_1", "(column 6, no name)", "spell.Age"}));
}

TEST(ColumnMapping, RenamesColumnsThroughAMappingFile) {
    Extract setup;
    // A rule with nothing after the comma, or only a space, drops its column on purpose. Two rules
    // may feed one list item: PRIMARY_DIAG and the DIAG range both go to Diagnosis, in the order
    // of the rules.
    setup.rules =
        "# the warehouse's names\n"
        "PROVSPNO,spell.Id\n"
        "\n"
        "EPIORDER, \n"
        "AGE_YEARS,Age\n"
        "PRIMARY_DIAG,Diagnosis\n"
        "DIAG_01..DIAG_03,Diagnosis\n"
        "OPER_1..OPER_9,Procedure\n"  // only some of its columns are in the header
        "OPDATE_1..OPDATE_2,\n";
    // One column may both group the rows and feed an item: PROVSPNO is the spell key here and also
    // spell.Id by its rule.
    setup.names.spellKey = "PROVSPNO";
    // The diagnosis cells read I219, then empty, E119, empty for DIAG_01 to DIAG_03. The inner gap
    // stays and the trailing one goes, giving ["I219","","E119"].
    Outcome outcome = assemble(
        "PROVSPNO,EPIORDER,AGE_YEARS,PRIMARY_DIAG,DIAG_01,DIAG_02,DIAG_03,OPER_1,OPDATE_1,OPER_2,OPDATE_2,NOTE\n"
        "P9,1,61,I219,,E119,,K634,20230401,,,x\n",
        setup);
    EXPECT_EQ(requests(outcome),
              (std::vector<std::string>{R"({"Group":"APC","Spell":{"Id":"P9","Episodes":[{"Id":"1","Age":"61",)"
                                        R"("Diagnosis":["I219","","E119"],"Procedure":["K634"]}]}})"}));
    // Columns dropped by a rule are not unknown, so EPIORDER and the OPDATE columns are absent
    // from this list.
    EXPECT_EQ(outcome.unknown, (std::vector<std::string>{"NOTE"}));
}

TEST(ColumnMapping, RefusesARuleWhoseColumnTheHeaderLacks) {
    struct Case {
        const char* name;
        std::string rules;
        std::string header;
        std::string message;  // empty: accepted
    };
    // A single column must be in the header exactly as written, while a range needs only one of
    // its columns there. DIAG_1..DIAG_20 stands for names without zeros and so matches neither
    // DIAG_01 nor DIAG_02, but DIAG_01..DIAG_20 matches both.
    const Case cases[] = {
        {"a column with a trailing space in the header", "AGE,Age\n", "SpellId,AGE \n",
         "map.csv:1: the column \"AGE\" is not in the header of x.csv (the header has \"AGE \": names are matched "
         "exactly, spaces, case and the zeros of a number included; a name in double quotes keeps its spaces: "
         "\"AGE \")"},
        {"the quoted name with its space", "\"AGE \",Age\n", "SpellId,AGE \n", ""},
        {"another case", "# x\nage,Age\n", "SpellId,AGE\n", "map.csv:2: the column \"age\" is not in the header"},
        {"a range numbered without zeros against one with", "DIAG_1..DIAG_20,Diagnosis\n", "SpellId,DIAG_01,DIAG_02\n",
         "map.csv:1: no column of DIAG_1..DIAG_20 is in the header of x.csv (the header has \"DIAG_01\""},
        {"a range of which only some columns are there", "DIAG_01..DIAG_20,Diagnosis\n", "SpellId,DIAG_01,DIAG_02\n",
         ""},
        {"a column nothing resembles", "WARD,spell.Id\n", "SpellId,Age\n",
         "map.csv:1: the column \"WARD\" is not in the header of x.csv"},
        {"a column ignored on purpose may be missing", "WARD,\n", "SpellId,Age\n", ""},
        {"the method's column", "KIND,Group\n", "SpellId,Age\n", "map.csv:1: the column \"KIND\" is not in the header"},
    };
    for (const Case& c : cases) {
        Extract setup;
        setup.rules = c.rules;
        try {
            // The CSV is a header without rows, so a refusal here comes from the mapping and not
            // from a data row.
            assemble(c.header, setup);
            EXPECT_EQ(c.message, "") << c.name << ": accepted";
        } catch (const UsageError& error) {
            // Only the start of the message is compared, cut to the length of the expected text.
            // An empty expectation would match any message, so the next check makes an unexpected
            // refusal fail.
            EXPECT_EQ(std::string(error.what()).substr(0, c.message.size()), c.message) << c.name;
            EXPECT_NE(c.message, "") << c.name << ": " << error.what();
        }
    }
}

TEST(ColumnMapping, TakesTheMethodFromTheColumnARuleNames) {
    Extract setup;
    setup.rules = "KIND,Group\n";
    // With no method set for the run, row B with its empty KIND cell has nothing to fall back on
    // and is rejected.
    setup.options.method = std::nullopt;
    EXPECT_EQ(requests(assemble("SpellId,KIND,Age\nA,EM,30\nB,,40\n", setup)),
              (std::vector<std::string>{R"({"Group":"EM","Spell":{"Id":"A","Episodes":[{"Id":"1","Age":"30"}]}})",
                                        "rejected"}));
    // Two columns for the method, unless the other is ignored on purpose.
    try {
        assemble("SpellId,KIND,Group\n", setup);
        ADD_FAILURE() << "two method columns were accepted";
    } catch (const UsageError& error) {
        // rfind with position 0 finds the text only at the very start, so a result of 0 means that
        // the message begins with it.
        EXPECT_EQ(std::string(error.what())
                      .rfind("map.csv:1: the method is named by the column KIND and by the column "
                             "Group of x.csv",
                             0),
                  0u)
            << error.what();
    }
    // Ignoring Group settles the clash: KIND alone names the method, and the row gives EM although
    // its Group cell says APC. The 13 characters compared are exactly {"Group":"EM".
    setup.rules = "KIND,Group\nGroup,\n";
    EXPECT_EQ(requests(assemble("SpellId,KIND,Group\nA,EM,APC\n", setup)).front().substr(0, 13), R"({"Group":"EM")");
    // The method is a single value, so a range of columns cannot feed it.
    setup.rules = "K1..K2,Group\n";
    EXPECT_THROW(assemble("SpellId,K1,K2\n", setup), UsageError);
}

TEST(ColumnMapping, SuggestsTheDelimiterOfAHeaderReadAsOneColumn) {
    // Both headers contain no comma, so the reader returns each as one field. The message has to
    // show the option as it is typed, with a tab written as a backslash and a t.
    for (const auto& [header, shown] : {std::pair{"SpellId;Age;SEX\n", "';' (give --delimiter ';')"},
                                        std::pair{"SpellId\tAge\n", "tab (give --delimiter '\\t')"}}) {
        try {
            assemble(header);
            ADD_FAILURE() << header << ": accepted";
        } catch (const UsageError& error) {
            EXPECT_NE(std::string(error.what()).find("x.csv:1: the header is one column, "), std::string::npos);
            EXPECT_NE(std::string(error.what()).find("the text looks delimited by " + std::string(shown)),
                      std::string::npos)
                << error.what();
        }
    }
}

TEST(ColumnMapping, RefusesAMappingThatIsWrongOrAmbiguous) {
    struct Case {
        const char* name;
        std::string rules;
        std::string csv;
        std::string message;
    };
    // The start of the message tells where to look: faults of a rule name its line in map.csv,
    // while a clash that involves a column matched by its default name names x.csv. Diagnosis_1
    // and Diagnosis_01 clash because both have the number 1, which leaves their order open.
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
        // A name used twice is a fault of the extract and not of the options, hence
        // InputOutputError here and UsageError above. The columns in the message count from 1.
        assemble("SpellId,Age,Diagnosis,Age\n");
        ADD_FAILURE() << "a duplicate header column was accepted";
    } catch (const InputOutputError& error) {
        EXPECT_STREQ(error.what(), "x.csv:1: the header names the column \"Age\" twice (columns 2 and 4)");
    }
    Extract named;
    named.names.spellKey = "PROVSPNO";
    // A missing key column is otherwise accepted, and every row becomes its own spell. This flag
    // turns the absence into an error.
    named.names.spellKeyRequired = true;
    EXPECT_THROW(assemble("SpellId,Age\n", named), UsageError);
    // Starts again from the defaults, so that only the missing order column can cause the second
    // refusal.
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
    // The same five rows now exceed the limit and the run fails. They make only three spells, so
    // the limit of 4 is not a number of spells.
    setup.options.gatherLimit = 4;
    EXPECT_THROW(assemble("SpellId,Age\nA,1\nB,2\nA,3\nC,4\nB,5\n", setup), InputOutputError);
}

TEST(SpellAssembler, OrdersEpisodesByWholeNumbersOfAnyLengthAndStably) {
    Extract setup;
    setup.names.episodeOrder = "EPIORDER";
    // Sorted by order value, spell A reads 1, 2, 02, 10 and then the 21-digit number, which no
    // 64-bit integer holds. 2 and 02 are equal, so rows b and d keep their order in the file. The
    // episode Ids 1 to 5 are given after the sort.
    Outcome outcome = assemble(
        "SpellId,EPIORDER,Age\n"
        "A,10,a\nA,2,b\nA,123456789012345678901,c\nA,02,d\nA,1,e\n"
        "B,x,f\nC,,g\nD,1.5,h\nE,1e3,i\nF,-1,j\nG, 1,k\n",
        setup);
    ASSERT_EQ(outcome.spells.size(), 7u);
    EXPECT_EQ(outcome.spells[0].request, R"({"Group":"APC","Spell":{"Id":"A","Episodes":[{"Id":"1","Age":"e"},)"
                                         R"({"Id":"2","Age":"b"},{"Id":"3","Age":"d"},{"Id":"4","Age":"a"},)"
                                         R"({"Id":"5","Age":"c"}]}})");
    EXPECT_EQ(outcome.spells[1].problems,
              (std::vector<InputProblem>{{"x.csv:7", "the episode order \"x\" is not a whole number"}}));
    // An empty cell, a fraction, an exponent, a sign and a leading space each reject their spell:
    // only plain digits count as a whole number.
    for (std::size_t spell = 2; spell < outcome.spells.size(); ++spell) {
        EXPECT_TRUE(outcome.spells[spell].rejected()) << outcome.spells[spell].key;
    }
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
    // A bad row still counts towards its spell, which is why A has 2 rows although one of them
    // could not be read.
    EXPECT_EQ(outcome.spells[0].rows, 2);
    EXPECT_EQ(outcome.spells[1].problems, (std::vector<InputProblem>{{"x.csv:4", "the row has 4 fields, the header 3"}}));
    EXPECT_EQ(outcome.spells[2].problems, (std::vector<InputProblem>{{"x.csv:5", "the spell key is empty"}}));
    EXPECT_EQ(outcome.spells[3].request, R"({"Group":"APC","Spell":{"Id":"C","Episodes":[{"Id":"1","Age":"4"}]}})");
    EXPECT_TRUE(outcome.spells[4].rejected());
    // The rows add up as 2 + 1 + 1 + 1 + 1 = 6, the number of data rows: rejecting a spell loses
    // none of them from the totals.
    std::int64_t rows = 0;
    for (const AssembledSpell& spell : outcome.spells) rows += spell.rows;
    EXPECT_EQ(rows, 6);
}

TEST(SpellAssembler, RejectsAMethodNoSchemaHasAndRowsThatNameDifferentMethods) {
    Extract setup;
    setup.options.method = std::nullopt;
    Outcome outcome = assemble(
        "SpellId,Group,Age\n"
        "A,apc,1\n"  // no method of that name: methods are named exactly
        "B,EM,2\n"
        "B,,3\n"  // an empty cell takes the spell's method
        "C,APC,4\n"
        "C,EM,5\n",  // two methods in one spell
        setup);
    ASSERT_EQ(outcome.spells.size(), 3u);
    EXPECT_EQ(outcome.spells[0].problems,
              (std::vector<InputProblem>{{"x.csv:2", "the Group \"apc\" is not a method (APC, EM, exact case)"}}));
    EXPECT_FALSE(outcome.spells[1].rejected());
    EXPECT_EQ(outcome.spells[2].problems,
              (std::vector<InputProblem>{
                  {"x.csv:6", "the spell's rows name different methods: \"APC\" on line 5, \"EM\" on this one"}}));
}

TEST(SpellAssembler, RejectsACellThatIsNotUtf8NamingItsOwnLine) {
    // The literal is split after \xE9 because a hex escape takes in every hex digit that follows,
    // and the 1 would become part of it. The file still has a single cell there: I, 2, the byte
    // 0xE9, 1.
    Outcome outcome = assemble(
        "SpellId,Age,Diagnosis_1,NOTE\n"
        "A,30,I219,caf\xE9\n"  // a column that feeds nothing may hold anything
        "A,31,I2\xE9"
        "1,x\n"               // the spell's second row
        "B\xFF,40,I219,\n"    // the key is written into the tables
        "C,41,\xC3\xA9,\n");  // UTF-8 proper
    ASSERT_EQ(outcome.spells.size(), 3u);
    EXPECT_EQ(outcome.spells[0].problems,
              (std::vector<InputProblem>{{"x.csv:3",
                                          "the cell of Diagnosis_1 is not UTF-8 text (byte 0xE9 at position 3): "
                                          "save the extract as UTF-8 (from Latin-1: iconv -f LATIN1 -t UTF-8)"}}));
    ASSERT_EQ(outcome.spells[1].problems.size(), 1u);
    EXPECT_EQ(outcome.spells[1].problems[0].message.substr(0, 32), "the cell of SpellId is not UTF-8");
    EXPECT_FALSE(outcome.spells[2].rejected());
}

TEST(SpellAssembler, CountsDateValuesThatAreNotEightDigitsAndConvertsThemOnRequest) {
    const std::string extract =
        "SpellId,Age,CCDate,CC_Start_Date\n"
        "A,1,20231001,\n"
        "B,2,2023-10-01,01/10/2023\n"
        "C,3,2023-10-01 08:30:00,1/2/2023\n"
        "D,4,2023-02-30,31.12.2023\n"
        "E,5,Oct 1,2023/10/01\n";
    Extract setup;
    setup.options.method = "EM";
    Outcome plain = assemble(extract, setup);
    // Of the five CCDate values only 20231001 has eight digits, which leaves 4. The empty
    // CC_Start_Date of row A is not counted, so that item also comes to 4.
    EXPECT_EQ(plain.dates.items.at("CCDate").notEightDigits, 4);
    EXPECT_EQ(plain.dates.items.at("CCDate").firstWhere, "x.csv:3");
    EXPECT_EQ(plain.dates.items.at("CC_Start_Date").notEightDigits, 4);  // an unmarked date of the methods
    EXPECT_EQ(plain.dates.convertedValues(), 0);
    // Without a conversion the odd dates are only counted; the request carries them as they were
    // written.
    EXPECT_NE(plain.spells[1].request.find(R"("CCDate":"2023-10-01")"), std::string::npos);

    setup.options.dates = DateConversion::parse("iso,dmy");
    Outcome converted = assemble(extract, setup);
    std::vector<std::string> dates;
    // The offsets 10 and 17 are the lengths of the two item names with quotes and colon, plus the
    // opening quote of the value. CC_Start_Date is the last item, so ten characters from there
    // take in its closing quote and some brackets; an empty value leaves just "}]}}.
    for (const AssembledSpell& spell : converted.spells) {
        const std::size_t at = spell.request.find("\"CCDate\":");
        dates.push_back(spell.request.substr(at + 10, spell.request.find('"', at + 10) - at - 10) + " " +
                        spell.request.substr(spell.request.find("\"CC_Start_Date\":") + 17, 10));
    }
    EXPECT_EQ(dates, (std::vector<std::string>{"20231001 \"}]}}", "20231001 20231001\"}", "20231001 20230201\"}",
                                               "2023-02-30 20231231\"}", "Oct 1 20231001\"}"}));
    EXPECT_EQ(converted.dates.items.at("CCDate").notEightDigits, 2);  // no such day, and no date at all
    EXPECT_EQ(converted.dates.items.at("CCDate").firstWhere, "x.csv:5");
    EXPECT_EQ(converted.dates.convertedValues(), 6);
}

TEST(DateConversion, TurnsWholeDatesOfTheGivenSpellingsIntoEightDigits) {
    // An empty result means that the value is not converted. The iso spelling needs two-digit
    // months and days and takes dashes or slashes, with a time allowed after the date; dmy takes
    // single digits but needs a four-digit year and the same separator twice. 12/13/2023 fails as
    // dmy because there is no month 13, and is 13 December as mdy.
    const struct {
        const char* spellings;
        const char* value;
        const char* converted;
    } cases[] = {
        {"iso", "2024-02-29", "20240229"},
        {"iso", "2023-02-29", ""},  // no such day
        {"iso", "2023-10-01T08:30:00Z", "20231001"},
        {"iso", "2023-10-01x", ""},
        {"iso", "2023-1-01", ""},
        {"iso", "01/10/2023", ""},
        {"dmy", "01/10/2023", "20231001"},
        {"dmy", "1-2-2023", "20230201"},
        {"dmy", "13.12.2023", "20231213"},
        {"dmy", "12/13/2023", ""},
        {"dmy", "01/10/23", ""},
        {"dmy", "01/10-2023", ""},
        {"mdy", "12/13/2023", "20231213"},
        {"iso,mdy", "2023/10/01", "20231001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateConversion::parse(c.spellings).convert(c.value), c.converted) << c.spellings << " " << c.value;
    }
    // With both spellings 01/10/2023 could be either of two days, so the pair is refused.
    EXPECT_THROW(DateConversion::parse("dmy,mdy"), UsageError);
    EXPECT_THROW(DateConversion::parse("ymd"), UsageError);
    EXPECT_THROW(DateConversion::parse("iso,"), UsageError);
    // text() gives the spellings in a fixed order, whatever the order in which they were asked
    // for.
    EXPECT_EQ(DateConversion::parse("dmy,iso").text(), "iso,dmy");
}

TEST(SpellAssembler, AKeyFromAnEarlierSourceNamesThatSource) {
    SchemaFields schema(schemaText);
    ColumnRules rules;
    // One assembler serves both sources, since it has to remember the keys of a.csv while it reads
    // b.csv.
    SpellAssembler assembler(SpellAssemblyOptions{std::string("APC")});
    ColumnMapping mapping({"SpellId", "Age"}, schema, rules, SpellColumnNames(), "a.csv");
    assembler.beginSource(mapping, "a.csv");
    // Rows are handed over directly, without a reader, so the test gives the line numbers itself:
    // 2 is the first line after a header.
    assembler.addRecord(std::vector<std::string>{"A", "1"}, 2);
    assembler.addRecord(std::vector<std::string>{"B", "1"}, 3);
    assembler.endSource();
    assembler.beginSource(mapping, "b.csv");
    try {
        // The line number is 2 in both files, so only the file name in the message tells the two
        // places apart.
        assembler.addRecord(std::vector<std::string>{"A", "2"}, 2);
        ADD_FAILURE() << "a key from an earlier file was accepted";
    } catch (const InputOutputError& error) {
        EXPECT_EQ(std::string(error.what())
                      .rfind("b.csv:2: the spell key \"A\" comes back from an earlier file (its "
                             "spell began on line 2 of a.csv)",
                             0),
                  0u)
            << error.what();
    }
}

}  // namespace
}  // namespace velmar::host
