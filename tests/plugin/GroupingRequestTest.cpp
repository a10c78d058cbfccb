// What a request of each shape means: which member counts when a name repeats,
// where members may stand, what is ignored, and which texts are no request at
// all. Each request is read, "grouped" by a method that changes nothing, and
// answered with the spell's and the episodes' items echoed, so the whole
// reading shows in one line.
#include "FakeMode.h"
#include "plugin/FixedBufferStream.h"
#include "plugin/GroupingRequest.h"
#include "plugin/ResponseWriter.h"
#include "refdata/ReferenceData.h"
#include "support/EventLogTracer.h"
#include "support/RecordItems.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace velmar::test {
namespace {

// "{}" when the text is no request; otherwise the method name, a space and
// the response of a method that echoes "Age", "SEX", "Diagnosis" and
// "Procedure" for the spell and for every episode.
std::string answer(const std::string& text) {
    GroupingRequest request;
    Spell& spell = request.spell();
    if (!request.read(text.c_str())) return "{}";
    FakeMode echo;
    echo.outputSpell = {"Age", "SEX", "Diagnosis", "Procedure"};
    echo.outputEpisode = echo.outputSpell;
    std::vector<char> buffer(1 << 16);
    FixedBufferStream stream(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    ResponseWriter(stream).write(spell, &echo, request.extraSpellItems(), request.extraEpisodeItems());
    return std::string(request.group()) + " " + buffer.data();
}

struct Shape {
    const char* what;
    const char* request;
    const char* answer;
};

TEST(GroupingRequestShapes, RepeatedMisplacedAndIgnoredMembers) {
    const Shape shapes[] = {
        // Where "Group" stands and which one counts.
        {"group after the spell", R"({"Spell":{"Id":"S","Age":"40"},"Group":"EM"})",
         R"(EM {"Success":false,"Id":"S","Age":"40","Episodes":[]})"},
        {"first group wins", R"({"Group":"EM","Group":"APC","Spell":{}})", R"(EM {"Success":false,"Episodes":[]})"},
        {"first group not a string", R"({"Group":7,"Group":"EM","Spell":{}})", "{}"},
        {"later group not a string", R"({"Group":"EM","Group":7})", R"(EM {"Success":false,"Episodes":[]})"},
        {"group only inside another member", R"({"Note":{"Group":"EM"},"Spell":{}})", "{}"},
        {"group name with escapes", R"({"Gr\u006fup":"E\u004d"})", R"(EM {"Success":false,"Episodes":[]})"},
        {"group name is not a prefix", R"({"Group\u0000":"EM"})", "{}"},
        {"group null", R"({"Group":null})", "{}"},
        {"root an array", R"([{"Group":"EM"}])", "{}"},
        // Which "Spell" counts.
        {"first spell wins", R"({"Group":"EM","Spell":{"Id":"A"},"Spell":{"Id":"B","Age":"9"}})",
         R"(EM {"Success":false,"Id":"A","Episodes":[]})"},
        {"first spell not an object", R"({"Group":"EM","Spell":"x","Spell":{"Id":"B"}})",
         R"(EM {"Success":false,"Episodes":[]})"},
        {"spell only inside another member", R"({"Group":"EM","Other":{"Spell":{"Id":"X"}},"Spell":[{"Id":"Y"}]})",
         R"(EM {"Success":false,"Episodes":[]})"},
        // "Episodes": every array appends, anything else is ignored.
        {"episodes repeated",
         R"({"Group":"EM","Spell":{"Episodes":[{"Id":"1"}],"Id":"S","Episodes":"no","Episodes":[{"Id":"2"},{"Id":"3"}]}})",
         R"(EM {"Success":false,"Id":"S","Episodes":[{"Id":"1","Success":false},{"Id":"2","Success":false},)"
         R"({"Id":"3","Success":false}]})"},
        {"episode entries that are not objects",
         R"({"Group":"EM","Spell":{"Episodes":["E",1,null,[{"Id":"in"}],{"Id":"E2","Age":"3"},true]}})",
         R"(EM {"Success":false,"Episodes":[{"Id":"E2","Success":false,"Age":"3"}]})"},
        {"episodes inside an episode are an item",
         R"({"Group":"EM","Spell":{"Episodes":[{"Id":"E1","Episodes":[{"Id":"E2"}]}]}})",
         R"(EM {"Success":false,"Episodes":[{"Id":"E1","Success":false}]})"},
        // Items: strings replace, arrays append their string elements.
        {"items of the spell and the episodes",
         R"({"Group":"EM","Spell":{"Age":"1","Age":"2","Age":3,"Diagnosis":["A"],"Diagnosis":"single",)"
         R"("Diagnosis":["B",["C"],{"D":"E"},null,"F"],"Procedure":[],"SEX":[1],)"
         R"("Episodes":[{"Diagnosis":[7],"Procedure":["P1"],"Procedure":["P1","P2"],"SEX":"1","SEX":null}]}})",
         R"(EM {"Success":false,"Age":"2","Diagnosis":["A","B","F"],)"
         R"("Episodes":[{"Success":false,"SEX":"1","Procedure":["P1","P1","P2"]}]})"},
        {"names and values keep escapes and nul bytes",
         R"({"Group":"EM","Spell":{"A\u0067e":"x\u0000y","Age\u0000":"no","Id":"\u00e9\n"}})",
         "EM {\"Success\":false,\"Id\":\"\xc3\xa9\\n\",\"Age\":\"x\",\"Episodes\":[]}"},
        // The extra item names: the first member of each name, if an array.
        {"extra items: first array wins, its direct strings only",
         R"({"ExtraSpellItems":["Id",["SEX"],5,"SEX"],"Group":"EM","ExtraSpellItems":["Age"],)"
         R"("Spell":{"Id":"S","SEX":"2","Age":"7","Episodes":[{"Id":"E"}]},"ExtraEpisodeItems":["Id"]})",
         R"(EM {"Success":false,"Id":"S","Age":"7","SEX":"2","Id":"S","SEX":"2",)"
         R"("Episodes":[{"Id":"E","Success":false,"Id":"E"}]})"},
        {"extra items: first not an array",
         R"({"Group":"EM","ExtraEpisodeItems":"Id","ExtraEpisodeItems":["Id"],"Spell":{"Episodes":[{"Id":"E"}]}})",
         R"(EM {"Success":false,"Episodes":[{"Id":"E","Success":false}]})"},
        // Texts that are not one JSON value, wherever the fault stands.
        {"text after the request", R"({"Group":"EM","Spell":{"Id":"S"}} x)", "{}"},
        {"fault in an ignored member", R"({"Group":"EM","Spell":{"Id":"S"},"Note":[1,2,]})", "{}"},
        {"number too big in an ignored item", R"({"Group":"EM","Spell":{"Age":1e400}})", "{}"},
        {"fault after the group", R"({"Group":"EM",})", "{}"},
        {"unclosed", R"({"Group":"EM","Spell":{"Episodes":[{"Id":"E"})", "{}"},
        {"bad escape in an ignored value", R"({"Group":"EM","Note":"\x"})", "{}"},
        {"white space around the request", " \n{\"Group\":\"EM\"}\t ", R"(EM {"Success":false,"Episodes":[]})"},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        EXPECT_EQ(answer(shape.request), shape.answer) << shape.request;
    }
}

std::vector<std::string> namesOf(const ExtraItemNames& names) {
    std::vector<std::string> collected;
    names.forEach([&](std::string_view name) { collected.emplace_back(name); });
    return collected;
}

std::string idOf(const Episode& episode) {
    const std::string* id = episode.findItem("Id");
    return id != nullptr ? *id : "(none)";
}

// A thread's reading memory serves one request after another: nothing of one
// request is seen by the next, whether it ended well, was no request or was
// large enough to make the memory grow; and a request read while another is
// still alive on the same thread has memory of its own.
TEST(GroupingRequestMemory, EachRequestSeesOnlyItsOwnText) {
    std::string large = R"({"Group":"LARGE","ExtraSpellItems":[)";
    for (int i = 0; i < 20000; ++i) large += R"("Name)" + std::to_string(i) + R"(",)";
    large += R"("Last"],"Spell":{"Diagnosis":[)" + std::string(300000, '[') + std::string(300000, ']') + R"(],"Episodes":[)";
    for (int i = 0; i < 100; ++i) large += R"({"Id":")" + std::to_string(i) + R"("},)";
    large += R"({"Id":"last"}]}})";
    const struct {
        std::string text;
        bool request;
        std::string group;
        std::vector<std::string> spellNames;
        std::vector<std::string> episodeIds;
    } requests[] = {
        {R"({"Group":"EM","ExtraSpellItems":["Id","Age"],"ExtraEpisodeItems":["SEX"],"Spell":{"Episodes":[{"Id":"1"}]}})",
         true, "EM", {"Id", "Age"}, {"1"}},
        {R"({"Group":"APC","ExtraSpellItems":["HRG"],"Spell":{"Episodes":[{"Id":"2"}],"Diagnosis":["A")", false, "", {}, {}},
        {R"({"Group":"NAC"})", true, "NAC", {}, {}},
        {large, true, "LARGE", {}, {}},
        {R"({"Group":"ACC","ExtraSpellItems":["Id"],"Spell":{"Episodes":[{"Id":"3"},{"Id":"4"}]}})", true, "ACC", {"Id"},
         {"3", "4"}},
    };
    for (const auto& test : requests) {
        SCOPED_TRACE(test.text.substr(0, 60));
        GroupingRequest request;
        Spell& spell = request.spell();
        ASSERT_EQ(request.read(test.text.c_str()), test.request);
        if (!test.request) continue;
        EXPECT_EQ(request.group(), test.group);
        if (test.group == "LARGE") {
            const std::vector<std::string> names = namesOf(request.extraSpellItems());
            ASSERT_EQ(names.size(), 20001u);
            EXPECT_EQ(names[12345], "Name12345");
            EXPECT_EQ(names.back(), "Last");
            ASSERT_EQ(spell.episodes.size(), 101u);
            EXPECT_EQ(idOf(spell.episodes[42]), "42");
            EXPECT_EQ(idOf(spell.episodes.back()), "last");
        } else {
            EXPECT_EQ(namesOf(request.extraSpellItems()), test.spellNames);
            std::vector<std::string> ids;
            for (const Episode& episode : spell.episodes) ids.push_back(idOf(episode));
            EXPECT_EQ(ids, test.episodeIds);
        }
        EXPECT_EQ(namesOf(request.extraEpisodeItems()).size(), test.group == "EM" ? 1u : 0u);
        EXPECT_TRUE(listItems(spell).empty());
    }

    GroupingRequest outer;
    Spell& outerSpell = outer.spell();
    ASSERT_TRUE(outer.read(R"({"Group":"EM","ExtraSpellItems":["Id"],"Spell":{"Diagnosis":["A","B"]}})"));
    {
        GroupingRequest inner;
        Spell& innerSpell = inner.spell();
        ASSERT_TRUE(inner.read(R"({"Group":"PCC","ExtraSpellItems":["Age"],"Spell":{"Diagnosis":["C"]}})"));
        EXPECT_EQ(inner.group(), "PCC");
        EXPECT_EQ(namesOf(inner.extraSpellItems()), std::vector<std::string>{"Age"});
        EXPECT_EQ(*innerSpell.findListItem("Diagnosis"), (ItemList{"C"}));
    }
    EXPECT_EQ(outer.group(), "EM");
    EXPECT_EQ(namesOf(outer.extraSpellItems()), std::vector<std::string>{"Id"});
    EXPECT_EQ(*outerSpell.findListItem("Diagnosis"), (ItemList{"A", "B"}));
}

// Long spells and lists are read at their exact size, counted ahead in the
// text: every episode and code in order, whatever stands between them
// (strings with brackets, nested values); a repeated list member still
// appends.
TEST(GroupingRequestMemory, LongSpellsAndListsAreReadWholeAtTheirSize) {
    std::string request = R"({"Group":"EM","Spell":{"Episodes":[)";
    for (int index = 0; index < 200; ++index) {
        request += R"({"Id":")" + std::to_string(index) + R"(","Note":"}]{","Diagnosis":["D)" + std::to_string(index) +
                   R"(",[{"x":"]"}],"E","F"]},"text",)";
    }
    request += R"({"Id":"last","Diagnosis":[)";
    for (int index = 0; index < 1000; ++index) request += (index > 0 ? ",\"" : "\"") + std::to_string(index) + "\"";
    request += R"(],"Diagnosis":["more"]}]}})";

    // Read on a thread of its own: a thread's records keep the room their
    // lists had in its last request, and the room checked here is that of
    // new records.
    std::thread([&] {
        GroupingRequest reading;
        Spell& spell = reading.spell();
        ASSERT_TRUE(reading.read(request.c_str()));
        ASSERT_EQ(spell.episodes.size(), 201u);
        EXPECT_EQ(spell.episodes.capacity(), 201u);
        for (int index = 0; index < 200; ++index) {
            const Episode& episode = spell.episodes[static_cast<std::size_t>(index)];
            ASSERT_EQ(idOf(episode), std::to_string(index));
            const ItemList* diagnoses = episode.findListItem("Diagnosis");
            ASSERT_NE(diagnoses, nullptr);
            EXPECT_EQ(*diagnoses, (ItemList{"D" + std::to_string(index), "E", "F"}));
            EXPECT_EQ(diagnoses->capacity(), 3u);
        }
        const ItemList* longList = spell.episodes[200].findListItem("Diagnosis");
        ASSERT_NE(longList, nullptr);
        ASSERT_EQ(longList->size(), 1001u);
        EXPECT_EQ(longList->front(), "0");
        EXPECT_EQ((*longList)[999], "999");
        EXPECT_EQ(longList->back(), "more");
    }).join();
}

// Everything a record holds that grouping or the response could see.
std::string contentOf(const Episode& record) {
    std::string content = record.success ? "success" : "no success";
    if (record.tracer != nullptr) content += " traced";
    for (const auto& [name, value] : singleItems(record)) content += " " + name + "=" + value;
    for (const auto& [name, values] : listItems(record)) {
        content += " " + name + "=[";
        for (const std::string& value : values) content += value + ";";
        content += "]";
    }
    for (const GroupingError& error : record.errors) content += " error:" + error.field + "/" + error.value;
    return content;
}

std::string contentOf(Spell& spell) {
    std::string content = contentOf(static_cast<const Episode&>(spell));
    if (spell.outputRecord != &spell) content += " reports elsewhere";
    if (!spell.episodeRefs.empty()) content += " with episode references";
    for (const Episode& episode : spell.episodes) content += " | " + contentOf(episode);
    return content;
}

// A thread reads each request into the records of the one before, emptied:
// after a request that held items of known and unknown names, long values
// and lists, errors, a result and a tracer, and more or fewer episodes, the
// next request's records hold exactly what a thread's first request would.
TEST(GroupingRequestMemory, RecordsReadAgainHoldNothingOfTheRequestBefore) {
    const std::string longValue(3000, 'v');
    std::string manyEpisodes;
    for (int i = 0; i < 80; ++i) manyEpisodes += R"({"Id":")" + std::to_string(i) + R"(","Age":"1"},)";
    const std::vector<std::string> texts{
        R"({"Group":"EM","Spell":{"Id":"S","Note":"n","Diagnosis":["A","B"],"Episodes":[{"Id":"1","Age":"40",)"
        R"("Remark":")" + longValue + R"(","Procedure":["P1"],"Scribble":["x"]},{"Id":"2","SEX":"1"},{"Id":"3"}]}})",
        R"({"Group":"EM","Spell":{"Episodes":[{"Id":"only"}]}})",
        R"({"Group":"EM","Spell":{"Age":"7","Episodes":[{"Age":"1"},{"Age":"2"},{"Age":"3"},{"Age":"4"},{"Age":"5"}]}})",
        R"({"Group":"EM","Spell":{"Episodes":[)" + manyEpisodes + R"({"Id":"last"}]}})",
        R"({"Group":"EM","Spell":{"Id":"after many","Episodes":[{"Id":"1"},{"Id":"2"}]}})",
        R"({"Group":"EM","Spell":{"Episodes":[{"Id":"1","Diagnosis":["Q"]},{"Id":"2")",
        R"({"Group":"EM","Spell":{"Episodes":[{},{},{}]}})",
        R"({"Group":"EM"})",
        // Lists longer than the room the records kept, and a repeated member.
        R"({"Group":"EM","Spell":{"Diagnosis":["1","2","3"],"Diagnosis":["4",5,"6","7","8"],)"
        R"("Episodes":[{"Procedure":["a","b","c","d","e"],"Procedure":[],"Procedure":["f"]}]}})",
    };
    const ReferenceData noData;
    EventLogTracer tracer(noData);
    for (std::size_t before = 0; before < texts.size(); ++before) {
        for (std::size_t after = 0; after < texts.size(); ++after) {
            SCOPED_TRACE(texts[before].substr(0, 50) + " then " + texts[after].substr(0, 50));
            {
                GroupingRequest earlier;
                Spell& spell = earlier.spell();
                earlier.read(texts[before].c_str());
                // What grouping leaves on the records.
                spell.success = true;
                spell.addError(GroupingError("PLUGIN", "left"));
                spell.tracer = &tracer;
                spell.setItem("HRG") = longValue;
                for (Episode& episode : spell.episodes) {
                    episode.success = true;
                    episode.setItem("Unlisted") = "u";
                    episode.listItem("UnbundledHRG").assign(40, "XX01A");
                    for (int i = 0; i < 20; ++i) episode.addError(GroupingError("SEX", "9", i, 3, sectionEpisode));
                    episode.tracer = &tracer;
                    spell.episodeRefs.push_back(&episode);
                }
                if (!spell.episodes.empty()) spell.outputRecord = &spell.episodes.back();
            }
            GroupingRequest reused;
            const bool readAgain = reused.read(texts[after].c_str());
            // A request read while another lives on the thread has new records.
            GroupingRequest fresh;
            const bool readFresh = fresh.read(texts[after].c_str());
            EXPECT_EQ(readAgain, readFresh);
            EXPECT_EQ(contentOf(reused.spell()), contentOf(fresh.spell()));
        }
    }
}

}  // namespace
}  // namespace velmar::test
