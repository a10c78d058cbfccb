// Counting the objects or strings left in an array ahead of the reader: only
// elements of this array count, brackets and quotes inside strings (escaped
// quotes included) and deeper levels do not, and the count stops at the
// array's closing bracket or at the end of the text.
#include "plugin/ArrayElementCount.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar {
namespace {

TEST(ArrayElementCount, CountsOnlyTheArraysOwnObjectsAndStrings) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t objects;
        std::size_t strings;
    };
    const Case cases[] = {
        {"objects up to the closing bracket", R"({"Id":"1"},{"Id":"2"}],"Id":"S"},{"Id":"later"})", 2, 0},
        {"at a separator between elements", R"( , {"Id":"2"} ,{}])", 2, 0},
        {"other elements pass", R"("E",1,null,[{"Id":"in"},"x"],{"Id":"E2"},true,"")", 1, 2},
        {"nested objects and arrays", R"({"a":{"b":[{},{}]},"c":[[]]},{}])", 2, 0},
        {"brackets and escaped quotes in strings", R"({"Id":"}]{[\"{"},"{",{"x\\":"]"},"\\"])", 2, 2},
        {"the array closes at once", R"(],{"Id":"1"},"A")", 0, 0},
        {"unclosed text ends the count", R"({"Id":"1"},"A",{"Id":)", 2, 1},
        {"unclosed string ends the count", R"({"Id":"1"},{"Id":"2)", 2, 0},
        {"escape at the very end", "{\"Id\":\"\\", 1, 0},
        {"strings only", R"("I219" , "N185","E119"] ,"K802")", 0, 3},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(objectsLeftInArray(test.text.c_str()), test.objects) << test.name;
        EXPECT_EQ(stringsLeftInArray(test.text.c_str()), test.strings) << test.name;
    }
}

}  // namespace
}  // namespace velmar
