// A thread groups each request in the records of the request before it,
// emptied: whatever came before, a request must be answered exactly as on a
// thread that never grouped anything. Every example of every method and a
// few shapes that leave much behind (many episodes, long values, items of
// unknown names, errors, a text that is no request) are grouped one after
// another on one thread, in both orders, and each answer is compared with
// the request grouped alone.
#include "generator/HostileRequests.h"
#include "support/PluginLibrary.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace velmar::test {
namespace {

std::vector<std::string> requestsOf(const std::string& file) {
    std::ifstream input(std::string(sourceDir) + "/examples/" + file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(input, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::string episodes(int count, const std::string& extra) {
    std::string list;
    for (int index = 0; index < count; ++index) {
        if (index > 0) list += ',';
        list += R"({"Id":"E)" + std::to_string(index) + R"(","Age":"50")" + extra + "}";
    }
    return list;
}

// Requests that leave items, errors, long values, unknown names and many
// episodes in the thread's records, and requests that would show any of them.
std::vector<std::string> leftoverShapes() {
    const std::string longValue(5000, 'x');
    return {
        R"({"Group":"EM","Spell":{"Id":"A","Note":"left","Episodes":[)" +
            episodes(3, R"(,"Invest":["01","02"],"Treat":["99"],"Remark":")" + longValue + R"(","Scribble":["a","b"])") +
            "]}}",
        R"({"Group":"EM","ExtraSpellItems":["Note","Id"],"ExtraEpisodeItems":["Remark","Scribble","Invest"],)"
        R"("Spell":{"Episodes":[{"Id":"1","Age":"20"}]}})",
        R"({"Group":"ACC","Spell":{"Id":"many","Episodes":[)" + episodes(70, R"(,"Diagnosis":["A01"])") + "]}}",
        R"({"Group":"APC","Spell":{"Id":"few","Episodes":[)" + episodes(2, "") + "]}}",
        R"({"Group":"NOPE","Spell":{"Id":"unknown method","Episodes":[{"Id":"1"}]}})",
        R"({"Group":"EM","Spell":{"Id":"broken","Episodes":[{"Id":"1","Age":"40"},{"Id":"2")",
        R"({"Group":"NAC","ExtraSpellItems":["HRG","Note"],"Spell":{}})",
        R"({"Group":"PCC","Spell":{"Episodes":[)" + episodes(30, R"(,"CCAC":[)" + std::string(R"("13",)") + R"("99"])") +
            "]}}",
    };
}

TEST(RecordReuse, EachRequestIsAnsweredAsOnAThreadThatGroupedNothingBefore) {
    const PluginLibrary& plugin = PluginLibrary::instance();
    ASSERT_TRUE(plugin.prepare(std::string(binaryDir) + "/data/demo/"));
    std::vector<std::string> requests;
    for (const char* file : {"apc.requests.jsonl", "acc.requests.jsonl", "pcc.requests.jsonl", "ncc.requests.jsonl",
                             "nac.requests.jsonl", "em.requests.jsonl", "nrd.requests.jsonl"}) {
        const std::vector<std::string> examples = requestsOf(file);
        ASSERT_FALSE(examples.empty()) << file;
        requests.insert(requests.end(), examples.begin(), examples.end());
    }
    for (const std::string& shape : leftoverShapes()) requests.push_back(shape);
    for (const bench::HostileRequest& hostile : bench::hostileRequests(16 * 1024)) requests.push_back(hostile.text);

    // Each alone, on a thread of its own.
    std::vector<std::string> alone(requests.size());
    for (std::size_t index = 0; index < requests.size(); ++index) {
        std::thread([&, index] { alone[index] = plugin.process(requests[index], std::size_t{1} << 22); }).join();
    }

    std::vector<std::size_t> order(requests.size());
    for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
    for (const bool reversed : {false, true}) {
        if (reversed) std::reverse(order.begin(), order.end());
        std::vector<std::string> inTurn(requests.size());
        std::thread([&] {
            for (const std::size_t index : order) inTurn[index] = plugin.process(requests[index], std::size_t{1} << 22);
        }).join();
        for (std::size_t index = 0; index < requests.size(); ++index) {
            EXPECT_EQ(inTurn[index], alone[index]) << (reversed ? "reversed: " : "") << requests[index].substr(0, 200);
        }
    }
}

}  // namespace
}  // namespace velmar::test
