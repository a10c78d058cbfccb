// The host's reading of a request line: whether it is a request, which data
// items hold numbers or booleans (only where the plug-in reads items), the
// cheap scan that spares the parse, and --stringify's rewriting, which must
// leave every other byte as it was.
#include "host/input/lines/RequestShape.h"
#include "host/input/lines/RequestStringifier.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmar::host::mayHoldNumbersOrBooleans;
using velmar::host::RequestShape;
using velmar::host::stringifyItemValues;

// One line drives both the parse and the rewriting. The two expected texts are empty together: a
// line whose items hold no number or boolean is also a line with nothing to convert.
struct ItemCase {
    const char* name;
    std::string line;
    std::string ignored;      // "item:numbers/booleans ..." in item order
    std::string stringified;  // the rewritten line; empty when nothing is converted
};

// Flattens the counts so that one string comparison covers items, counts and order. The order is
// that of ignoredValues(), not of the line: in the first case below Id comes first in the line but
// last in the text.
std::string ignoredText(const RequestShape& shape) {
    std::string text;
    for (const auto& [item, counts] : shape.ignoredValues()) {
        text += (text.empty() ? "" : " ") + item + ":" + std::to_string(counts.numbers) + "/" +
                std::to_string(counts.booleans);
    }
    return text;
}

TEST(RequestShapeTest, NumbersAndBooleansAreFoundOnlyAmongTheDataItems) {
    // Counts add up per item name across episodes: in the first case -1.5e3 and 4 give "Age:2/0",
    // while 2 and true inside the Dx list give "Dx:1/1".
    const ItemCase cases[] = {
        {"spell and episode items, list elements",
         R"({"Group":"EM","Spell":{"Id":7,"Episodes":[{"Age":-1.5e3,"Dx":["A",2,true]},{"Age":4}]}})",
         "Age:2/0 Dx:1/1 Id:1/0",
         R"({"Group":"EM","Spell":{"Id":"7","Episodes":[{"Age":"-1.5e3","Dx":["A","2","true"]},{"Age":"4"}]}})"},
        {"outside the items: root members, nested objects, a second Spell, Episodes itself",
         R"({"MaxErrors":5,"Spell":{"Episodes":7,"Obj":{"a":1},"L":[[1]],"Episodes":[2,{"X":{"y":false}}]},"Spell":{"Age":1}})",
         "", ""},
        {"null is no value to warn about", R"({"Spell":{"Age":null,"Dx":[null]}})", "", ""},
        {"numbers inside strings, escaped quotes and backslashes",
         R"({"Spell":{"Id":"1\"2","Q":"\\","Age" : 12 ,"Ep":"t\\\"f"}})", "Age:1/0",
         R"({"Spell":{"Id":"1\"2","Q":"\\","Age" : "12" ,"Ep":"t\\\"f"}})"},
        {"a member of an episode named Episodes is an item",
         R"({"Spell":{"Episodes":[{"Episodes":3}]}})", "Episodes:1/0", R"({"Spell":{"Episodes":[{"Episodes":"3"}]}})"},
    };
    for (const ItemCase& c : cases) {
        SCOPED_TRACE(c.name);
        RequestShape shape;
        ASSERT_TRUE(shape.parse(c.line));
        EXPECT_EQ(ignoredText(shape), c.ignored);
        // A marker value: when nothing is converted the output string must keep it, so a caller
        // has to go on with its original line.
        std::string rewritten = "untouched";
        const std::size_t converted = stringifyItemValues(c.line, rewritten);
        EXPECT_EQ(converted > 0, !c.stringified.empty());
        EXPECT_EQ(rewritten, c.stringified.empty() ? "untouched" : c.stringified);
        // Reading the rewritten line back shows that it still parses and that no item value was
        // left unquoted.
        if (!c.stringified.empty()) {
            RequestShape again;
            ASSERT_TRUE(again.parse(rewritten));
            EXPECT_TRUE(again.ignoredValues().empty());
        }
    }
}

TEST(RequestShapeTest, ARequestIsARootObjectWhoseFirstGroupIsAString) {
    struct Case {
        std::string line;
        bool wellFormed;
        std::string reason;
    };
    // The explicit length 19 keeps the NUL and the four bytes after it; built from the pointer
    // alone, the string would end after the 14 bytes of the object.
    const Case cases[] = {
        {R"({"Group":"EM"})", true, ""},
        {R"({"Group":"EM","Group":1})", true, ""},
        {R"({"Group":1,"Group":"EM"})", true, "\"Group\" is not a string"},
        {R"({"Spell":{"Group":"EM"}})", true, "no \"Group\""},
        {R"(["Group"])", true, "not an object"},
        {R"("Group")", true, "not an object"},
        {R"({"Group":"EM"} x)", false, ""},
        // Like the plug-in, which reads the line as a terminated string.
        {std::string("{\"Group\":\"EM\"}\0junk", 19), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RequestShape shape;
        EXPECT_EQ(shape.parse(c.line), c.wellFormed);
        // A reason is compared only after a successful parse; for the malformed line the expected
        // reason is just a filler.
        if (c.wellFormed) {
            EXPECT_EQ(shape.notRequestReason(), c.reason);
            EXPECT_EQ(shape.isRequest(), c.reason.empty());
        }
    }
}

TEST(RequestShapeTest, DeepNestingIsReadWithoutRecursion) {
    // At 200000 levels, a reader that called itself once per bracket would risk running out of
    // stack.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    RequestShape shape;
    EXPECT_TRUE(shape.parse(deep));
    EXPECT_EQ(shape.notRequestReason(), "not an object");
    std::string rewritten;
    // The same nesting as an item's value takes the rewriting through it too; it holds only
    // brackets, so the count is zero.
    EXPECT_EQ(stringifyItemValues("{\"Spell\":{\"A\":" + deep + "}}", rewritten), 0u);
}

TEST(RequestShapeTest, TheScanMissesNoNumberOrBooleanOutsideStrings) {
    struct Case {
        std::string line;
        bool may;
    };
    // Backslashes pair off from the left: in "\\" the second quote closes the string and the 1
    // after it counts, while in "x\"1" the quote is escaped and the 1 stays inside. A NUL ends the
    // scan, so the 1 behind it is not seen.
    const Case cases[] = {
        {R"({"A":"1","B":["true","-"]})", false},
        {R"({"A":"x\"1","B":"\\"})", false},
        {R"({"A":"\\",1:2})", true},
        {R"({"A":"\\\"",1})", true},
        {R"({"A":1})", true},
        {R"({"A":[false]})", true},
        {R"({"A":-0})", true},
        {R"({"A":null})", false},
        {std::string("{\"A\":\"\"\0,1}", 11), false},
        {R"({"A":"unterminated 1)", false},
    };
    for (const Case& c : cases) EXPECT_EQ(mayHoldNumbersOrBooleans(c.line), c.may) << c.line;
}

}  // namespace
