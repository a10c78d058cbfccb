// The figures of the group summary, counted from response texts. Each object
// is searched as a document lookup searches it: only the first member of a
// name counts, whatever its value is, and nothing counts but for a response
// that is one well-formed object.
#include "host/runs/GroupingFigures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

namespace {

using velmar::host::GroupingFigures;

// One response text and the figures a fresh GroupingFigures must hold after reading it. The
// message counts are compared as a whole map, so a message counted in excess fails a case just as
// a missing one does.
struct FiguresCase {
    const char* name;
    std::string response;
    // In these cases 1 when the text can be read and its first "Episodes" is an array, even an
    // empty one, and 0 otherwise.
    std::int64_t spells;
    std::int64_t episodes;
    std::int64_t errorHrgEpisodes;
    std::map<std::string, std::int64_t> errorsByMessage;
};

// In the repeated-names case the first "Errors" gives x alone, as y is a second "Message" and z
// sits in a second "Errors". The first "Episodes" has four elements, and only one of its two
// objects has UZ01Z as its first "HRG", hence 4 and 1. In the unfinished and the deeply nested
// text a countable episode comes before the part that fails, so figures gathered on the way must
// not stay behind.
TEST(GroupingFigures, CountsOnlyTheFirstMemberOfEachNameInTheObjectsItReads) {
    const FiguresCase cases[] = {
        {"an ordinary response",
         R"({"Success":true,"Episodes":[{"Id":"1","HRG":"UZ01Z","Errors":[{"Message":"a"},{"Message":"b"}]}]})", 1,
         1, 1, {{"a", 1}, {"b", 1}}},
        {"repeated names: the first one counts",
         R"({"Errors":[{"Message":"x","Message":"y"}],"Errors":[{"Message":"z"}],)"
         R"("Episodes":[1,"a",{"HRG":"UZ01Z","HRG":"AB"},{"HRG":"AB","HRG":"UZ01Z"}],"Episodes":[{}]})",
         1, 4, 1, {{"x", 1}}},
        {"members of the wrong type count nothing", R"({"Episodes":{"HRG":"UZ01Z"},"Errors":"none"})", 0, 0, 0, {}},
        {"messages and HRGs deeper than their places are not read",
         R"({"Episodes":[{"nested":{"HRG":"UZ01Z","Errors":[{"Message":"no"}]}}],)"
         R"("x":{"Episodes":[{}],"Errors":[{"Message":"no2"}]}})",
         1, 1, 0, {}},
        {"error entries that are not objects, messages that are not strings",
         R"({"Episodes":[{"HRG":"UZ01Z\u0000x","Errors":[[{"Message":"deep"}],{"Message":1},)"
         R"({"Message":"m","x":{"Message":"n"}}]}]})",
         1, 1, 1, {{"m", 1}}},
        {"every element of Episodes is an episode; only objects are read",
         R"({"Episodes":[[{"HRG":"UZ01Z"}],null,true,{"HRG":null},{"HRG":"UZ01"},{"Errors":{"Message":"q"}}]})", 1, 6,
         0, {}},
        {"a message keeps its bytes after a NUL", R"({"Errors":[{"Message":"e\u0000f"}],"Episodes":[]})", 1, 0, 0,
         {{std::string("e\0f", 3), 1}}},
        {"a root that is not an object", R"([{"Episodes":[{"HRG":"UZ01Z"}]}])", 0, 0, 0, {}},
        {"text after the object", R"({"Episodes":[{"HRG":"UZ01Z"}]} trailing)", 0, 0, 0, {}},
        {"an unfinished object", R"({"Episodes":[{"HRG":"UZ01Z"}],"Errors":[{"Message":"a"})", 0, 0, 0, {}},
        // Far deeper than any response, and than a recursive parse's stack.
        {"a text nested a million levels deep",
         R"({"Episodes":[{"HRG":"UZ01Z"}],"x":)" + std::string(1000000, '[') + std::string(1000000, ']') + "}", 0, 0,
         0, {}},
    };
    for (const FiguresCase& c : cases) {
        SCOPED_TRACE(c.name);
        GroupingFigures figures;
        figures.addResponse(c.response);
        // The request is counted even when its text cannot be read and gives no other figure.
        EXPECT_EQ(figures.requests, 1);
        EXPECT_EQ(figures.spells, c.spells);
        EXPECT_EQ(figures.episodes, c.episodes);
        EXPECT_EQ(figures.errorHrgEpisodes, c.errorHrgEpisodes);
        EXPECT_EQ(figures.errorsByMessage(), c.errorsByMessage);
    }
}

}  // namespace
