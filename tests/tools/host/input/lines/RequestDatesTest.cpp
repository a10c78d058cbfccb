// The date items of JSON requests: which values count as dates written
// otherwise (only date items' string values, where the plug-in reads items),
// how --dates rewrites them (those values and no other byte), and the
// one-pass look that spares most lines the parse, checked against the parse
// on generated requests.
#include "host/input/lines/RequestDates.h"
#include "host/input/lines/RequestShape.h"

#include "host/plugin/SchemaFields.h"
#include "host/text/DateValues.h"
#include "host/trace/Explainer.h"
#include "RequestGenerator.h"
#include "VelmarProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar::host {
namespace {

// A date at the spell level (DISDATE) and in episodes (CCDate, and the
// critical-care dates the schema leaves unmarked).
const std::string schemaText = R"({"SpellEpisode":{"Modes":[
 {"Name":"PCC","InputSpellFields":[{"Name":"Id","Type":"string"},{"Name":"DISDATE","Type":"string","date":"true"}],
  "InputEpisodeFields":[{"Name":"Id","Type":"string"},{"Name":"CCDate","Type":"string","date":"true"},
   {"Name":"CC_Start_Date","Type":"string"},{"Name":"CCAC","Type":"stringarray"}],
  "OutputSpellFields":[],"OutputEpisodeFields":[]}]}})";

std::string countsText(const DateValueCounts& counts) {
    std::string text;
    for (const auto& [item, value] : counts.items) {
        text += (text.empty() ? "" : " ") + item + ":" + std::to_string(value.notEightDigits) + "/" +
                std::to_string(value.converted) + (value.firstWhere.empty() ? "" : "@" + value.firstWhere);
    }
    return text;
}

struct Case {
    const char* name;
    std::string line;
    std::string counts;     // "item:not eight digits/converted@first" with --dates iso,dmy
    std::string rewritten;  // the request the plug-in gets; empty when it is the line
};

TEST(RequestDatesTest, OnlyDateItemsWrittenOtherwiseAreCountedAndOnlyTheirValuesRewritten) {
    const SchemaFields schema(schemaText);
    const RequestDates dates(schema, DateConversion::parse("iso,dmy"));
    const Case cases[] = {
        {"spell and episode dates, converted and not",
         R"({"Group":"PCC","Spell":{"Id":"1","DISDATE":"2023-04-05","Episodes":[{"CCDate":"1/4/2023"},)"
         R"({"CCDate":"April","CC_Start_Date":"20230401"}]}})",
         "CCDate:1/1@in:3 DISDATE:0/1",
         R"({"Group":"PCC","Spell":{"Id":"1","DISDATE":"20230405","Episodes":[{"CCDate":"20230401"},)"
         R"({"CCDate":"April","CC_Start_Date":"20230401"}]}})"},
        {"whitespace around the colon, and escapes in the name and in the value",
         R"({"Spell":{"Episodes":[{"CC\u0044ate" :  "2023\u002d04\u002d01","CC_Start_Date":"31/02/2023"}]}})",
         "CCDate:0/1 CC_Start_Date:1/0@in:3",
         R"({"Spell":{"Episodes":[{"CC\u0044ate" :  "20230401","CC_Start_Date":"31/02/2023"}]}})"},
        {"not where the plug-in reads items: the root, an episode's date at the spell level, a second Spell",
         R"({"CCDate":"x","Spell":{"CCDate":"x","Episodes":[]},"Spell":{"DISDATE":"x"}})", "", ""},
        {"not strings, empty, an array, a date item's name as a value",
         R"({"Spell":{"Episodes":[{"CCDate":20230401,"CC_Start_Date":"","Id":"CCDate"},{"CCDate":["1/4/2023"]}]}})", "",
         ""},
        {"not JSON: nothing counted, nothing rewritten", R"({"Spell":{"Episodes":[{"CCDate":"1/4/2023"})", "", ""},
        {"the plug-in reads up to a NUL byte",
         std::string(R"({"Spell":{"DISDATE":"2023-04-05"}})") + '\0' + R"({"Spell":{"DISDATE":"x"}})", "DISDATE:0/1",
         std::string(R"({"Spell":{"DISDATE":"20230405"}})") + '\0' + R"({"Spell":{"DISDATE":"x"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DateValueCounts counts;
        std::string rewritten = "untouched";
        const std::string_view given = dates.apply(c.line, "in", 3, counts, rewritten);
        EXPECT_EQ(countsText(counts), c.counts);
        EXPECT_EQ(std::string(given), c.rewritten.empty() ? c.line : c.rewritten);
        EXPECT_EQ(given.data() == c.line.data(), c.rewritten.empty());
        // The look never passes over a line that has something to count or convert.
        EXPECT_TRUE(c.counts.empty() || dates.look(c.line).mayHoldOtherDates);
    }

    // Without a conversion the same values are counted instead.
    DateValueCounts counts;
    std::string rewritten;
    const std::string line = cases[0].line;
    EXPECT_EQ(RequestDates(schema).apply(line, "in", 9, counts, rewritten).data(), line.data());
    EXPECT_EQ(countsText(counts), "CCDate:2/0@in:9 DISDATE:1/0@in:9");
}

TEST(RequestDatesTest, TheLookPassesOverNoLineThatTheParseWouldCountOrTheShapeWouldRead) {
    const SchemaFields schema(schemaText);
    const RequestDates dates(schema);
    struct LookCase {
        std::string line;
        bool numbers;
        bool otherDates;
    };
    const LookCase cases[] = {
        {R"({"Spell":{"DISDATE":"20230405","Episodes":[{"CCDate":""}]}})", false, false},
        {R"({"Spell":{"DISDATE":"2023040","Episodes":[]}})", false, true},
        {R"({"Spell":{"DISDATE" : "2023-04-05"}})", false, true},
        {R"({"Spell":{"DISDATE":20230405}})", true, true},
        {R"({"Spell":{"DISDATE":null}})", false, true},
        {R"({"Spell":{"Id":"DISDATE","Age":4}})", true, false},
        {R"({"Spell":{"Id":"\"","DISDATE":"20230405"}})", false, true},  // a backslash: parsed to know
        {R"({"Spell":{"DISDATE":"20230405)", false, true},               // cut off: a false alarm
    };
    for (const LookCase& c : cases) {
        const RequestLineLook look = dates.look(c.line);
        EXPECT_EQ(look.mayHoldNumbersOrBooleans, c.numbers) << c.line;
        EXPECT_EQ(look.mayHoldOtherDates, c.otherDates) << c.line;
        // Sixteen bytes at a time, at every alignment, and the same line short.
        for (const std::string& spaces : {std::string(), std::string(7, ' '), std::string(16, ' ')}) {
            EXPECT_EQ(dates.mayHoldOtherDates(spaces + c.line), c.otherDates) << spaces << c.line;
        }
    }
    EXPECT_FALSE(dates.mayHoldOtherDates(R"({"DISDATE":""})"));
    EXPECT_TRUE(dates.mayHoldOtherDates(R"({"DISDATE":"x"})"));

    // The plain twins: on generated requests of every method (one critical
    // care spell in eight has a discharge date written 2023-04-05), and on the
    // same with spaces around each colon and dates in other spellings, each at
    // another alignment, a line either look passes over has nothing for the
    // parse to count, and no number or boolean the shape's scan would have
    // found.
    const Explainer explainer(test::demoDataDirectory());
    const RequestDates demo(SchemaFields(explainer.schema()));
    test::RequestGenerator generator(23);
    int passedOver = 0;
    int counted = 0;
    for (int index = 0; index < 4000; ++index) {
        std::string line = generator.next();
        if (index % 3 == 1) {
            for (std::size_t at = line.find("\":"); at != std::string::npos; at = line.find("\":", at + 4)) {
                line.replace(at, 2, "\" : ");
            }
        }
        if (index % 3 == 2) {
            for (std::size_t at = line.find("\"20230"); at != std::string::npos; at = line.find("\"20230", at + 1)) {
                line.insert(at + 5, index % 2 ? "-" : "");
            }
        }
        line.insert(0, static_cast<std::size_t>(index % 17), ' ');
        const RequestLineLook look = demo.look(line);
        const bool blocks = demo.mayHoldOtherDates(line);
        DateValueCounts counts;
        std::string rewritten;
        demo.apply(line, "gen", index, counts, rewritten);
        if (!look.mayHoldOtherDates) {
            ++passedOver;
            EXPECT_TRUE(counts.empty()) << line;
        }
        EXPECT_TRUE(blocks || counts.empty()) << line;
        if (!counts.empty()) ++counted;
        EXPECT_TRUE(!mayHoldNumbersOrBooleans(line) || look.mayHoldNumbersOrBooleans) << line;
    }
    // Both kinds occur, or the comparison shows nothing.
    EXPECT_GT(passedOver, 1000);
    EXPECT_GT(counted, 100);
}

}  // namespace
}  // namespace velmar::host
