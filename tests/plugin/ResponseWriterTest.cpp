// Reading a request into a spell and writing the response, with a stand-in
// grouping method so that every response member can be shown.
#include "FakeMode.h"
#include "plugin/FixedBufferStream.h"
#include "plugin/GroupingRequest.h"
#include "plugin/ResponseWriter.h"
#include "support/PlainTwins.h"
#include "support/RecordItems.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::test {
namespace {

// Reads the request, lets the method group it (nullptr: not grouped) and
// returns the response text.
std::string respond(const std::string& request, const FakeMode* mode) {
    // The spell is reached by reference through the request, so `parsed` has to stay in scope
    // until the response is written; read() fills that same spell.
    GroupingRequest parsed;
    Spell& spell = parsed.spell();
    EXPECT_TRUE(parsed.read(request.c_str()));
    // A null mode and a mode whose group() returns false end the same way: write() gets a null
    // method below, which stands for a spell that was not grouped.
    const bool grouped = mode != nullptr && mode->group(spell);
    std::vector<char> buffer(1 << 16);
    FixedBufferStream stream(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    ResponseWriter(stream).write(spell, grouped ? mode : nullptr, parsed.extraSpellItems(), parsed.extraEpisodeItems());
    // Holds when the whole text fitted: the count then includes the terminator. A response of
    // 70,000 characters would count 70,000 here against 65,535 + 1 and fail, so a caller is told
    // when its expected text outgrew the 64 KiB buffer.
    EXPECT_EQ(stream.produced(), std::strlen(buffer.data()) + 1);
    return buffer.data();
}

// The same text through the compact JSON writer that the schema uses.
std::string libraryString(const std::string& value) {
    // The value goes in as a C string, so it ends at its first NUL, and the result carries its own
    // quotation marks. Callers can join the results with commas without adding quotes.
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.String(value.c_str());
    return text.GetString();
}

// Repeats are treated differently by kind: a second string under the same name replaces the first
// ("S1", then "S2" leaves "S2"), while a second array extends the list.
TEST(GroupingRequestReading, ItemsAreTakenFromStringsAndStringArraysOnly) {
    GroupingRequest request;
    Spell& spell = request.spell();
    // The number, null, true and object members leave no item behind. In "Diagnosis" only the
    // direct strings count, so "C" inside the nested array is not lifted into the list;
    // "Procedure" is empty and "Treat" holds only a number, so neither makes a list.
    ASSERT_TRUE(request.read(R"({"Group":"EM","Spell":{"Id":"S1","Id":"S2","Age":45,"SEX":null,"Flag":true,
        "Diagnosis":["A",1,"B",null,["C"]],"Procedure":[],"Treat":[2],"Spare":{"x":"y"},
        "Episodes":[{"Invest":["01","01"],"Invest":["02"],"Age":"40","Id":"E1"}]}})"));
    EXPECT_EQ(request.group(), "EM");
    EXPECT_EQ(singleItems(spell), (SingleItems{{"Id", "S2"}}));
    // An array without strings adds no list at all.
    EXPECT_EQ(listItems(spell), (ListItems{{"Diagnosis", {"A", "B"}}}));
    ASSERT_EQ(spell.episodes.size(), 1u);
    EXPECT_EQ(singleItems(spell.episodes[0]), (SingleItems{{"Age", "40"}, {"Id", "E1"}}));
    // A repeated array member appends to the same list.
    EXPECT_EQ(listItems(spell.episodes[0]), (ListItems{{"Invest", {"01", "01", "02"}}}));
}

TEST(GroupingRequestReading, NamesAndValuesKeepEmbeddedNulBytes) {
    GroupingRequest request;
    Spell& spell = request.spell();
    ASSERT_TRUE(request.read(R"({"Group":"E\u0000M","Spell":{"A\u0000B":"x\u0000y"}})"));
    // The length is given because a view or string made from the bare literal would stop at the
    // NUL and compare only "E".
    EXPECT_EQ(request.group(), std::string_view("E\0M", 3));
    EXPECT_EQ(singleItems(spell), (SingleItems{{std::string("A\0B", 3), std::string("x\0y", 3)}}));
}

TEST(ResponseWriting, GroupedSpellWritesItsOutputFieldsInListOrderThenTheExtras) {
    FakeMode mode;
    // "PINV" is a known name without a kind and "NotListed" no known name:
    // held or not, neither is written.
    mode.outputSpell = {"HRG", "Diagnosis", "PINV", "NotListed"};
    // "GroupingMethodFlag" is listed but the grouping below never sets it, and the expected
    // episode has no such member. A listed field that is not held is left out, unlike the list
    // that is held but empty, which appears as [].
    mode.outputEpisode = {"HRG", "UnbundledHRG", "GroupingMethodFlag"};
    mode.grouping = [](Spell& spell) {
        spell.success = true;
        spell.setItem("HRG") = "VB01Z";
        spell.setItem("PINV") = "X1";
        spell.setItem("NotListed") = "X2";
        spell.listItem("Diagnosis");  // present and empty: an empty array
        for (Episode& episode : spell.episodes) {
            episode.success = true;
            episode.setItem("HRG") = "VB02Z";
            episode.appendListItem("UnbundledHRG", "XD01Z");
        }
        // The return value and `success` are separate: true lets the output fields be written,
        // while "Success" in the response comes from the flag on each record. Later tests return
        // true without setting the flag and get output fields beside "Success":false.
        return true;
    };
    // Of the extra spell items only "Age" and "HRG" come out: the spell has no "NotRegistered" or
    // "SEX", and 3 is not a string. "ExtraEpisodeItems" is a string instead of an array and so
    // asks for nothing, although the episode does hold "SEX". Both members stand after "Spell", so
    // the reader must not depend on their coming first.
    const std::string request = R"({"Group":"F","Spell":{"Id":"S1","Age":"40","Episodes":[{"Id":"E1","SEX":"1"}]},
        "ExtraSpellItems":["Age","NotRegistered","HRG",3,"SEX"],"ExtraEpisodeItems":"SEX"})";
    // "HRG" appears twice, once as an output field and once as an extra: the writer does not
    // remove duplicates between the two lists.
    EXPECT_EQ(respond(request, &mode),
              R"({"Success":true,"Id":"S1","HRG":"VB01Z","Diagnosis":[],"Age":"40","HRG":"VB01Z",)"
              R"("Episodes":[{"Id":"E1","Success":true,"HRG":"VB02Z","UnbundledHRG":["XD01Z"]}]})");
}

TEST(ResponseWriting, ItemsAreWrittenInTheFormTheirKindGives) {
    FakeMode mode;
    // "Diagnosis" is a list name and "Age" a single one: the other map's entry is never written.
    mode.outputEpisode = {"Diagnosis", "Age"};
    // Each value is put under the form its name does not have, a single "Diagnosis" and a list
    // "Age". The response shows neither, so the form is chosen by the name and not by where a
    // value happens to be stored.
    mode.grouping = [](Spell& spell) {
        spell.episodes[0].setItem("Diagnosis") = "single";
        spell.episodes[0].appendListItem("Age", "listed");
        return true;
    };
    // The extra "Id" repeats the identifier after "Success"; the leading "Id" is written whether
    // or not it was asked for.
    EXPECT_EQ(respond(R"({"Group":"F","Spell":{"Episodes":[{"Id":"E1"}]},"ExtraEpisodeItems":["Id"]})", &mode),
              R"({"Success":false,"Episodes":[{"Id":"E1","Success":false,"Id":"E1"}]})");
}

TEST(ResponseWriting, SpellOutputComesFromTheRecordTheMethodChoseButIdFromTheSpell) {
    FakeMode mode;
    mode.outputSpell = {"HRG"};
    mode.grouping = [](Spell& spell) {
        spell.setItem("HRG") = "spell's own";
        spell.episodes[0].setItem("HRG") = "VB03Z";
        // This points into the `episodes` vector, so the vector must not grow or shrink between
        // here and the end of the write.
        spell.outputRecord = &spell.episodes[0];
        return true;
    };
    // The two "Id" members show the split: the leading one, "S1", is the spell's own, while the
    // extra one, "E1", is looked up in the chosen record like "HRG". The episode's "HRG" is
    // missing under "Episodes" because the mode lists no episode output fields.
    EXPECT_EQ(respond(R"({"Group":"F","Spell":{"Id":"S1","Episodes":[{"Id":"E1"}]},"ExtraSpellItems":["Id"]})", &mode),
              R"({"Success":false,"Id":"S1","HRG":"VB03Z","Id":"E1","Episodes":[{"Id":"E1","Success":false}]})");
}

TEST(ResponseWriting, ErrorsNameTheirSectionOnlyWhereItDiffersFromTheRecord) {
    FakeMode mode;
    // The spell's first two errors differ in section: one marked as episode on the spell gets a
    // "Section" member, one marked as spell does not. On the episode below it is the other way
    // round.
    mode.grouping = [](Spell& spell) {
        spell.addError(GroupingError("Age", "x", messageBlank, sectionEpisode));
        spell.addError(GroupingError("SEX", "9", 2, messageInvalid, sectionSpell));
        // The form with only a field and free text is written with an empty value and index, and
        // with the episode section.
        spell.addError(GroupingError("PLUGIN", "free text"));
        // Neither number has a text, so the message is written empty and the "Section" member is
        // dropped; the error itself is still reported.
        spell.addError(GroupingError("Odd", "v", 99, 7));  // outside both tables
        Episode& episode = spell.episodes[0];
        episode.addError(GroupingError("Diagnosis", "R69X", 0, messagePoorlyCodedPrimaryDiagnosis, sectionEpisode));
        // An index of -1 is written as "-1", just as 0 is written as "0" above. Only an error
        // built without an index gets the empty string, so -1 must not be used to mean that there
        // is none.
        episode.addError(GroupingError("ADMIMETH", "", -1, messageInconsistentInSpell, sectionSpell));
        return true;
    };
    EXPECT_EQ(respond(R"({"Group":"F","Spell":{"Episodes":[{"Id":"E1"}]}})", &mode),
              R"({"Success":false,"Errors":[)"
              R"({"Field":"Age","Message":"is blank","Value":"x","Index":"","Section":"episode"},)"
              R"({"Field":"SEX","Message":"is invalid","Value":"9","Index":"2"},)"
              R"({"Field":"PLUGIN","Message":"free text","Value":"","Index":"","Section":"episode"},)"
              R"({"Field":"Odd","Message":"","Value":"v","Index":""}],)"
              R"("Episodes":[{"Id":"E1","Success":false,"Errors":[)"
              R"({"Field":"Diagnosis","Message":"UZ02 - Poorly Coded Primary Diagnosis","Value":"R69X","Index":"0"},)"
              R"({"Field":"ADMIMETH","Message":"is inconsistent in spell","Value":"","Index":"-1","Section":"spell"}]}]})");
}

TEST(ResponseWriting, FailedGroupingWritesErrorsButNoOutputFields) {
    FakeMode mode;
    mode.outputSpell = {"HRG"};
    mode.outputEpisode = {"HRG"};
    mode.grouping = [](Spell& spell) {
        spell.setItem("HRG") = "VB01Z";
        spell.episodes[0].setItem("HRG") = "VB01Z";
        spell.episodes[0].addError(GroupingError("RenalMod", "9", messageRenalError, sectionEpisode));
        // Returning false makes respond() hand the writer a null method. The "HRG" values set
        // above then stay out of the response, even the one the request names as an extra, while
        // the identifiers and errors are still written.
        return false;
    };
    EXPECT_EQ(respond(R"({"Group":"F","Spell":{"Id":"S1","Episodes":[{"Id":"E1"}]},"ExtraEpisodeItems":["HRG"]})",
                      &mode),
              R"({"Success":false,"Episodes":[{"Id":"E1","Success":false,"Errors":[)"
              R"({"Field":"RenalMod","Message":"UZ14 - Renal (NRD) Error","Value":"9","Index":""}]}]})");
}

TEST(ResponseWriting, ValuesEndAtTheirFirstNul) {
    FakeMode mode;
    mode.outputEpisode = {"HRG", "Procedure"};
    mode.grouping = [](Spell& spell) {
        // The explicit lengths carry the NUL into the stored values; without them the strings
        // would already end before it and the writer's own cut would not be tested.
        spell.episodes[0].setItem("HRG") = std::string("AB\0CD", 5);
        // This value begins with a NUL, so nothing of it is left, yet the list keeps its entry as
        // "" instead of dropping it.
        spell.episodes[0].appendListItem("Procedure", std::string("\0X", 2));
        spell.episodes[0].addError(GroupingError(std::string("F\0x", 3), std::string("v\0w", 3), messageBlank, sectionEpisode));
        return true;
    };
    EXPECT_EQ(respond(R"({"Group":"F","Spell":{"Episodes":[{"Id":"E1"}]}})", &mode),
              R"({"Success":false,"Episodes":[{"Id":"E1","Success":false,"Errors":[)"
              R"({"Field":"F","Message":"is blank","Value":"v","Index":""}],"HRG":"AB","Procedure":[""]}]})");
}

TEST(ResponseWriting, ValuesAreEscapedAsTheJsonLibraryWritesThem) {
    // Every byte but NUL, alone between plain text and all in one run, then
    // texts that end in a byte to escape or hold nothing else.
    std::vector<std::string> values;
    std::string everyByte;
    // Starts at 1 because a NUL would end the value, and counts in an int because a char could not
    // reach 256 to end the loop.
    for (int byte = 1; byte < 256; ++byte) {
        values.push_back("a" + std::string(1, static_cast<char>(byte)) + "z");
        everyByte += static_cast<char>(byte);
    }
    values.insert(values.end(), {everyByte, "end\\", "\"", "\n\r\t", "\x7f\xc3\xa9", ""});
    FakeMode mode;
    mode.outputEpisode = {"Diagnosis"};
    // `values` is captured by reference, so it must outlive the mode's last grouping; here both
    // live to the end of the test.
    mode.grouping = [&values](Spell& spell) {
        for (const std::string& value : values) spell.episodes[0].appendListItem("Diagnosis", value);
        return true;
    };
    std::string expected = R"({"Success":false,"Episodes":[{"Id":"E1","Success":false,"Diagnosis":[)";
    for (std::size_t index = 0; index < values.size(); ++index) {
        expected += (index == 0 ? "" : ",") + libraryString(values[index]);
    }
    EXPECT_EQ(respond(R"({"Group":"F","Spell":{"Episodes":[{"Id":"E1"}]}})", &mode), expected + "]}]}");
}

TEST(ResponseWriting, EpisodeWithoutIdStartsWithSuccess) {
    FakeMode mode;
    mode.outputEpisode = {"HRG"};
    mode.grouping = [](Spell& spell) {
        for (Episode& episode : spell.episodes) episode.setItem("HRG") = "VB01Z";
        return true;
    };
    // An "Id" that is present but empty is written as "", and one that is absent is left out. The
    // empty object {} still counts as an episode and receives its output fields.
    EXPECT_EQ(respond(R"({"Group":"F","Spell":{"Episodes":[{"Age":"1"},{"Id":""},{}]}})", &mode),
              R"({"Success":false,"Episodes":[{"Success":false,"HRG":"VB01Z"},)"
              R"({"Id":"","Success":false,"HRG":"VB01Z"},{"Success":false,"HRG":"VB01Z"}]})");
}

TEST(ResponseWriting, CutResponseKeepsWhatFitsAndCountsTheWhole) {
    // Written whole, then into buffers that cut it inside a member name, a
    // value and an escape, and that end just at and just past its end.
    FakeMode mode;
    mode.outputEpisode = {"HRG"};
    mode.grouping = [](Spell& spell) {
        spell.episodes[0].setItem("HRG") = "A\nB";
        return true;
    };
    const std::string request = R"({"Group":"F","Spell":{"Episodes":[{"Id":"E1"}]}})";
    const std::string full = respond(request, &mode);
    ASSERT_EQ(full, R"({"Success":false,"Episodes":[{"Id":"E1","Success":false,"HRG":"A\nB"}]})");
    // The full text is 71 characters long. Capacity 1 leaves room for the terminator alone; 20
    // keeps 19 characters and stops inside "Episodes"; 65, 66 and 67 stop before the backslash of
    // \n, between its two characters and after it. Capacity 71 loses the last character and 72 is
    // the first to hold everything. Zero would not do here, since capacity - 1 would wrap round.
    for (std::size_t capacity : {std::size_t{1}, std::size_t{20}, std::size_t{65}, std::size_t{66}, std::size_t{67}, full.size(),
                                  full.size() + 1, full.size() + 2}) {
        SCOPED_TRACE(capacity);
        GroupingRequest parsed;
        Spell& spell = parsed.spell();
        ASSERT_TRUE(parsed.read(request.c_str()));
        mode.group(spell);
        std::vector<char> buffer(capacity + 8, 'x');
        FixedBufferStream stream(buffer.data(), static_cast<std::uint32_t>(capacity));
        ResponseWriter(stream).write(spell, &mode, parsed.extraSpellItems(), parsed.extraEpisodeItems());
        // Strictly greater, because the terminator needs a byte of its own. At capacities 71 and
        // 72 the count is 71 and 72, so a count equal to the capacity does not by itself tell a
        // cut response from a complete one.
        const bool fitted = capacity > full.size();
        EXPECT_EQ(stream.produced(), fitted ? full.size() + 1 : full.size());
        // substr() clamps its length, so the same expression covers the cut and the complete
        // response.
        EXPECT_EQ(std::string(buffer.data()), full.substr(0, capacity - 1));
        // The eight bytes past the capacity given to the stream belong to the vector but not to
        // the stream, so a write beyond the end shows up as a changed 'x'.
        EXPECT_EQ(std::string(buffer.data() + capacity, 8), std::string(8, 'x'));
    }
}

// A response's values written straight into the buffer and in runs through
// the stream's checks (for a long value, or one that may not fit what is left
// of the buffer), against a plain writer of the same response. Each case is
// written into every buffer from 256 bytes to the whole response and 8 more,
// so each value is cut at each of its bytes and either path writes it; the
// text kept, the count returned and the bytes past the buffer are checked.
TEST(ResponseWriting, EveryBufferSizeKeepsWhatAPlainWriterWrites) {
    const std::string escapesAndHighBytes = "a\"b\\c\b\t\n\f\r\x01\x1F\x7F\x80\xC3\xA9\xFF/z";
    std::vector<std::string> nulAtEachPosition;
    // The bound is inclusive, so the NUL also lands just behind the last byte. The 19 bytes give
    // 20 values, and in each the response may show only the part before the NUL and nothing of
    // "tail".
    for (std::size_t position = 0; position <= escapesAndHighBytes.size(); ++position) {
        std::string value = escapesAndHighBytes;
        value.insert(position, 1, '\0');
        nulAtEachPosition.push_back(value + "tail");
    }
    std::string everyByte;
    // Counting down puts the bytes above 0x7F first and the control bytes last. The slices used
    // below follow from that: the first 40 bytes are 255 to 216, and those from offset 200 on are
    // 55 to 1.
    for (int byte = 255; byte >= 1; --byte) everyByte += static_cast<char>(byte);
    // Around the longest value written straight into the buffer (4,096 bytes).
    const std::string atDirectLimit = std::string(4090, 'L') + "\n\"\x80\x02yz";
    // 4,091 bytes come before the NUL and 4,096 in all, so the length up to the NUL and the stored
    // length differ close to the limit.
    const std::string pastDirectLimit = std::string(4000, 'M') + "\t" + std::string(90, 'm') + std::string(1, '\0') + "tail";
    std::string longWithEscapes;
    for (int repeat = 0; repeat < 40; ++repeat) longWithEscapes += escapesAndHighBytes + "0123456789abcdefghij";
    longWithEscapes += std::string(1, '\0') + "tail";

    struct Case {
        const char* name;
        std::string hrg;
        std::vector<std::string> diagnoses;
    };
    const Case cases[] = {
        {"escapes and bytes above 0x7F", escapesAndHighBytes, {"\"", "\\", "", "\x1F", "\xFF", "plain"}},
        {"a NUL at each position", std::string("A\0B", 3), nulAtEachPosition},
        {"every byte", everyByte, {everyByte.substr(0, 40), everyByte.substr(200)}},
        {"long values", atDirectLimit, {pastDirectLimit, longWithEscapes, atDirectLimit + "\x03"}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeMode mode;
        mode.outputEpisode = {"HRG", "Diagnosis"};
        mode.grouping = [&testCase](Spell& spell) {
            spell.episodes[0].setItem("HRG") = testCase.hrg;
            for (const std::string& value : testCase.diagnoses) spell.episodes[0].appendListItem("Diagnosis", value);
            return true;
        };
        // Built by hand instead of through GroupingRequest, so raw bytes such as a lone 0xFF reach
        // the writer without passing a JSON reader. It is grouped once and then written at every
        // capacity, which relies on write() leaving it unchanged.
        Spell spell;
        spell.episodes.emplace_back().setItem("Id") = "E1";
        ASSERT_TRUE(mode.group(spell));

        // The expected response is put together from twin::jsonString and fixed text, without
        // FixedBufferStream or ResponseWriter, so an error in those cannot hide in both sides of
        // the comparison.
        std::string full = R"({"Success":false,"Episodes":[{"Id":"E1","Success":false,"HRG":)" +
                           twin::jsonString(testCase.hrg) + R"(,"Diagnosis":[)";
        for (std::size_t index = 0; index < testCase.diagnoses.size(); ++index)
            full += (index == 0 ? "" : ",") + twin::jsonString(testCase.diagnoses[index]);
        full += "]}]}";

        // Capacities up to full.size() cut the response; the last eight hold it whole with its
        // terminator and with up to seven bytes to spare.
        for (std::size_t capacity = 256; capacity <= full.size() + 8; ++capacity) {
            std::vector<char> buffer(capacity + 8, 'x');
            FixedBufferStream stream(buffer.data(), static_cast<std::uint32_t>(capacity));
            ResponseWriter(stream).write(spell, &mode, ExtraItemNames(), ExtraItemNames());
            const bool fitted = capacity > full.size();
            ASSERT_EQ(stream.produced(), fitted ? full.size() + 1 : full.size()) << "capacity " << capacity;
            // Compared by length and not as a C string, so a stray NUL inside the kept text is
            // seen as a difference instead of ending the comparison early.
            ASSERT_EQ(std::string_view(buffer.data(), std::min(capacity - 1, full.size())),
                      std::string_view(full).substr(0, capacity - 1))
                << "capacity " << capacity;
            // The terminator sits right behind the kept text: in the last byte of the buffer when
            // the response is cut, and at full.size() when it fits.
            ASSERT_EQ(buffer[std::min(capacity - 1, full.size())], '\0') << "capacity " << capacity;
            ASSERT_EQ(std::string_view(buffer.data() + capacity, 8), std::string_view("xxxxxxxx")) << "capacity " << capacity;
        }
    }
}

}  // namespace
}  // namespace velmar::test
