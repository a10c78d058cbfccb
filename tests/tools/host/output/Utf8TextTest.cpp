// The UTF-8 check behind velmar group's warning, at the edges of each rule:
// the shortest and longest sequences of each length, overlong forms,
// surrogates, the end of Unicode, and sequences cut by the end of the text
// (also past the eight-byte steps taken over ASCII).
#include "host/output/Utf8Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmar::host::isValidUtf8;

TEST(Utf8Text, AcceptsWellFormedTextAndRejectsEveryIllFormedSequence) {
    struct Case {
        std::string text;
        bool valid;
    };
    const std::string ascii = "{\"Id\":\"ascii\"}";
    const Case cases[] = {
        {"", true},
        {ascii, true},
        {"\xC2\x80\xDF\xBF", true},                  // U+0080, U+07FF
        {"\xE0\xA0\x80\xEF\xBF\xBF", true},          // U+0800, U+FFFF
        {"\xED\x9F\xBF\xEE\x80\x80", true},          // U+D7FF, U+E000: around the surrogates
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true},  // U+10000, U+10FFFF
        {ascii + "\xE2\x82\xAC" + ascii, true},      // "€" between ASCII runs
        {"\x80", false},                             // a continuation byte alone
        {"\xC0\xAF", false},                         // overlong "/"
        {"\xC1\xBF", false},
        {"\xE0\x9F\xBF", false},                     // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", false},                 // overlong U+FFFF
        {"\xED\xA0\x80", false},                     // U+D800
        {"\xED\xBF\xBF", false},                     // U+DFFF
        {"\xF4\x90\x80\x80", false},                 // U+110000
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\xE9t\xE9", false},                        // Latin-1 "été"
        {"\xC3", false},                             // cut by the end
        {ascii + "\xE2\x82", false},
        {"1234567\xF0\x9F\x98", false},              // cut right after an eight-byte step
        {"\xE2\x28\xA1", false},                     // a continuation replaced by ASCII
        {std::string("a\0b", 3), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
    }
}

}  // namespace
