// Requests through CS_Process on a plug-in whose registry is empty (a failed
// preparation): the answers the plug-in gives itself, the fixed-buffer
// counting and what reaches the caller's buffer.
#include "support/PluginLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

const PluginLibrary& plugin() { return PluginLibrary::instance(); }

const std::string unknownMethodError =
    R"({"Field":"PLUGIN","Message":"Unknown grouping method, please use APC/ACC/PCC/NAC/EM/NCC/RENAL",)"
    R"("Value":"","Index":"","Section":"episode"})";

std::string unknownMethodResponse(const std::string& episodes) {
    return R"({"Success":false,"Errors":[)" + unknownMethodError + R"(],"Episodes":[)" + episodes + "]}";
}

class ProcessWithoutMethods : public ::testing::Test {
protected:
    // A failed preparation leaves the registry empty, whatever ran before.
    void SetUp() override { ASSERT_FALSE(plugin().prepare("/nonexistent/velmar/")); }
};

TEST_F(ProcessWithoutMethods, EveryMethodNameGetsTheUnknownMethodAnswer) {
    for (const char* group : {"APC", "EM", "NRD", "RENAL", "apc", ""}) {
        SCOPED_TRACE(group);
        const std::string request = std::string(R"({"Group":")") + group +
                                    R"(","Spell":{"Id":"S1","Episodes":[{"Id":"E1","Age":"40"},{"Id":"E2"}]}})";
        EXPECT_EQ(plugin().process(request),
                  unknownMethodResponse(R"({"Id":"E1","Success":false},{"Id":"E2","Success":false})"));
    }
}

TEST_F(ProcessWithoutMethods, UnusableRequestsGiveAnEmptyObject) {
    const char* requests[] = {
        "",
        "not json",
        R"({"Group":"EM")",                       // unfinished
        R"({"Group":"EM"} {"Group":"EM"})",       // two values
        R"({"Spell":{"Episodes":[{"Id":"E1"}]}})", // no "Group"
        R"({"Group":7,"Spell":{}})",              // "Group" not a string
        R"({"Group":null})",
        R"(["Group","EM"])",                      // root not an object
        R"("Group")",
    };
    for (const char* request : requests) {
        SCOPED_TRACE(request);
        EXPECT_EQ(plugin().process(request), "{}");
    }
}

TEST_F(ProcessWithoutMethods, NullRequestGivesAnEmptyObjectWithCountThree) {
    std::vector<char> buffer(256, 'x');
    EXPECT_EQ(plugin().CS_Process(0, nullptr, buffer.data(), 256), 3u);
    EXPECT_STREQ(buffer.data(), "{}");
}

TEST_F(ProcessWithoutMethods, RequestsOfTheWrongShapeAreReadAsFarAsTheyMakeSense) {
    struct Case {
        const char* spell;
        const char* episodes;
    } cases[] = {
        {"", ""},                                          // no "Spell"
        {R"(,"Spell":"S1")", ""},                          // "Spell" not an object
        {R"(,"Spell":[{"Id":"E1"}])", ""},
        {R"(,"Spell":{"Episodes":{"Id":"E1"}})", ""},      // "Episodes" not an array
        {R"(,"Spell":{"Episodes":"E1"})", ""},
        {R"(,"Spell":{"Episodes":[]})", ""},
        {R"(,"Spell":{"Episodes":["E1",{"Id":"E2"},7,null,[{"Id":"E3"}],{}]})",
         R"({"Id":"E2","Success":false},{"Success":false})"},  // only objects become episodes
        {R"(,"Spell":{"Episodes":[{"Id":"E1"}],"Id":"S","Episodes":[{"Id":"E2"}]})",
         R"({"Id":"E1","Success":false},{"Id":"E2","Success":false})"},  // both arrays, in order
    };
    for (const Case& test : cases) {
        const std::string request = std::string(R"({"Group":"EM")") + test.spell + "}";
        SCOPED_TRACE(request);
        EXPECT_EQ(plugin().process(request), unknownMethodResponse(test.episodes));
    }
}

TEST_F(ProcessWithoutMethods, EpisodeIdsAreTakenOnlyFromStringsAndTheLastOneWins) {
    const std::string request =
        R"({"Group":"X","Spell":{"Episodes":[{"Id":"first","Id":"second"},{"Id":5},{"Id":["E3"]}]}})";
    EXPECT_EQ(plugin().process(request),
              unknownMethodResponse(R"({"Id":"second","Success":false},{"Success":false},{"Success":false})"));
}

TEST_F(ProcessWithoutMethods, ValuesAreEscapedAndEndAtTheirFirstNul) {
    // Quotation mark, reverse solidus, the five short escapes, other control
    // bytes as upper-case \u00XX; "/", DEL and bytes above 0x7F unchanged.
    const std::string request = "{\"Group\":\"X\",\"Spell\":{\"Episodes\":[{\"Id\":"
                                "\"q\\\" b\\\\ s/ \\b\\t\\n\\f\\r \\u0001\\u001f\\u000b \x7f \\u00e9\xe2\x82\xac end\"},"
                                "{\"Id\":\"kept\\u0000dropped\"}]}}";
    EXPECT_EQ(plugin().process(request),
              unknownMethodResponse("{\"Id\":\"q\\\" b\\\\ s/ \\b\\t\\n\\f\\r \\u0001\\u001F\\u000B \x7f "
                                    "\xc3\xa9\xe2\x82\xac end\",\"Success\":false},"
                                    "{\"Id\":\"kept\",\"Success\":false}"));
}

TEST_F(ProcessWithoutMethods, ReservedArgumentHasNoEffect) {
    const std::string request = R"({"Group":"X","Spell":{"Episodes":[{"Id":"E1"}]}})";
    const std::string expected = plugin().process(request);
    for (std::int32_t reserved : {1, -1, 0x7fffffff}) {
        std::vector<char> buffer(1024);
        EXPECT_EQ(plugin().CS_Process(reserved, request.c_str(), buffer.data(), 1024), expected.size() + 1);
        EXPECT_EQ(std::string(buffer.data()), expected);
    }
}

// An unknown-method response whose length is exactly `length`, made by
// padding one episode's identifier.
std::string requestWithResponseLength(std::size_t length) {
    const std::size_t base = unknownMethodResponse(R"({"Id":"","Success":false})").size();
    EXPECT_GE(length, base);
    return R"({"Group":"X","Spell":{"Episodes":[{"Id":")" + std::string(length - base, 'p') + R"("}]}})";
}

TEST_F(ProcessWithoutMethods, CountTellsWhetherTheResponseFitted) {
    struct Case {
        std::size_t responseLength;
        std::uint32_t bufferSize;
        std::uint32_t count;
        bool complete;
    } cases[] = {
        {300, 256, 300, false},  // cut: the full length comes back
        {255, 256, 256, true},   // fits exactly with its terminator
        {256, 256, 256, false},  // lost its last character: same count
        {254, 256, 255, true},
        {300, 301, 301, true},
        {300, 300, 300, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.responseLength << " in " << test.bufferSize);
        const std::string request = requestWithResponseLength(test.responseLength);
        const std::string full = plugin().process(request);
        ASSERT_EQ(full.size(), test.responseLength);
        std::vector<char> buffer(test.bufferSize, 'x');
        EXPECT_EQ(plugin().CS_Process(0, request.c_str(), buffer.data(), test.bufferSize), test.count);
        const std::string stored(buffer.data(), strnlen(buffer.data(), buffer.size()));
        EXPECT_EQ(stored, test.complete ? full : full.substr(0, test.bufferSize - 1));
    }
}

// Writes the response into the middle of a guarded area and checks that no
// byte outside [buffer, buffer + size) changed.
TEST_F(ProcessWithoutMethods, NothingIsWrittenOutsideTheBuffer) {
    const std::string request = requestWithResponseLength(400);
    const std::string full = plugin().process(request);
    const std::uint32_t length = static_cast<std::uint32_t>(full.size());
    const std::size_t guard = 64;
    for (std::uint32_t size : {0u, 1u, 255u, 256u, length - 1, length, length + 1, length + 2}) {
        SCOPED_TRACE(size);
        std::vector<unsigned char> area(guard + size + guard, 0xA5);
        char* buffer = reinterpret_cast<char*>(area.data() + guard);
        const std::uint32_t count = plugin().CS_Process(0, request.c_str(), buffer, size);
        for (std::size_t i = 0; i < guard; ++i) {
            ASSERT_EQ(area[i], 0xA5) << "before the buffer at " << i;
            ASSERT_EQ(area[guard + size + i], 0xA5) << "after the buffer at " << i;
        }
        if (size < 256) {
            EXPECT_EQ(count, 0u);
            for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(area[guard + i], 0xA5) << "inside the buffer at " << i;
        } else {
            EXPECT_EQ(count, size > length ? length + 1 : length);
            EXPECT_EQ(buffer[std::min(count, size) - 1], '\0');
        }
    }
    EXPECT_EQ(plugin().CS_Process(0, request.c_str(), nullptr, 4096), 0u);
}

TEST_F(ProcessWithoutMethods, HugeRequestIsReadWhole) {
    // 100 MB in a member the plug-in does not read, then the spell.
    std::string request = R"({"Group":"X","Note":")";
    request.append(std::size_t{100} << 20, 'h');
    request += R"(","Spell":{"Episodes":[{"Id":"E"}]}})";
    EXPECT_EQ(plugin().process(request), unknownMethodResponse(R"({"Id":"E","Success":false})"));
}

TEST_F(ProcessWithoutMethods, LongResponseIsCountedInFull) {
    const std::size_t idLength = std::size_t{4} << 20;
    std::string request = R"({"Group":"X","Spell":{"Episodes":[{"Id":")";
    request.append(idLength, 'h');
    request += R"("}]}})";
    std::vector<char> buffer(4096);
    const std::size_t expected = unknownMethodResponse(R"({"Id":"","Success":false})").size() + idLength;
    EXPECT_EQ(plugin().CS_Process(0, request.c_str(), buffer.data(), 4096), expected);
    EXPECT_EQ(std::strlen(buffer.data()), 4095u);
}

TEST_F(ProcessWithoutMethods, MillionNestedArraysDoNotExhaustTheStack) {
    const std::size_t depth = 1'000'000;
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    // As an episode entry (not an object: no episode) and as a list item.
    EXPECT_EQ(plugin().process(R"({"Group":"X","Spell":{"Episodes":[)" + nested + "]}}"), unknownMethodResponse(""));
    EXPECT_EQ(plugin().process(R"({"Group":"X","Spell":{"Diagnosis":)" + nested + R"(,"Episodes":[{"Id":"E"}]}})"),
              unknownMethodResponse(R"({"Id":"E","Success":false})"));
    // Unbalanced nesting is a parse error, not a crash.
    EXPECT_EQ(plugin().process(R"({"Group":"X","Spell":)" + std::string(depth, '{')), "{}");
}

}  // namespace
}  // namespace velmar::test
