// Counting the objects left in an array ahead of the reader: only objects
// that are elements of this array count, brackets inside strings (escaped
// quotes included) and deeper levels do not, and the count stops at the
// array's closing bracket or at the end of the text.
#include "plugin/ArrayObjectCount.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar {
namespace {

TEST(ArrayObjectCount, CountsOnlyTheArraysOwnObjects) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t objects;
    };
    const Case cases[] = {
        {"objects up to the closing bracket", R"({"Id":"1"},{"Id":"2"}],"Id":"S"},{"Id":"later"})", 2},
        {"at a separator between elements", R"( , {"Id":"2"} ,{}])", 2},
        {"other elements pass", R"("E",1,null,[{"Id":"in"}],{"Id":"E2"},true])", 1},
        {"nested objects and arrays", R"({"a":{"b":[{},{}]},"c":[[]]},{}])", 2},
        {"brackets and escaped quotes in strings", R"({"Id":"}]{[\"{"},"{",{"x\\":"]"}])", 2},
        {"the array closes at once", R"(],{"Id":"1"})", 0},
        {"unclosed text ends the count", R"({"Id":"1"},{"Id":)", 2},
        {"unclosed string ends the count", R"({"Id":"1"},{"Id":"2)", 2},
        {"escape at the very end", "{\"Id\":\"\\", 1},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(objectsLeftInArray(test.text.c_str()), test.objects) << test.name;
    }
}

}  // namespace
}  // namespace velmar
