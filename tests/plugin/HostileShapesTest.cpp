// Requests of hostile shapes (a member repeated thousands of times, long
// arrays, many episodes, many extra items, long strings, deep nesting, long
// investigation and treatment lists) cost about what the typical examples of
// their method cost per KB of request: none may cost ten times as much. The
// bound is a ratio within one run and generous, so that a loaded machine
// never trips it; a cost that grows with the square of some part of the
// request exceeds it by far. Costs are the CPU time of the measuring thread,
// not the time on the clock: the time the thread waits for a core while
// other programs run is no cost of the request.
#include "generator/HostileRequests.h"
#include "support/PluginLibrary.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

constexpr std::size_t shapeBytes = 128 * 1024;
constexpr double allowedRatio = 10.0;

// The CPU time this thread has used, in seconds.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// CPU seconds per KB of request for one pass over `requests`, repeated `repeats` times.
double secondsPerKilobyte(const std::vector<std::string>& requests, int repeats) {
    const PluginLibrary& plugin = PluginLibrary::instance();
    std::vector<char> response(std::size_t{1} << 22);
    std::size_t bytes = 0;
    for (const std::string& request : requests) bytes += request.size();
    const double start = threadCpuSeconds();
    for (int repeat = 0; repeat < repeats; ++repeat) {
        for (const std::string& request : requests) {
            EXPECT_GT(plugin.CS_Process(0, request.c_str(), response.data(), static_cast<std::uint32_t>(response.size())),
                      0u);
        }
    }
    const double seconds = threadCpuSeconds() - start;
    return seconds / repeats / (static_cast<double>(bytes) / 1024.0);
}

// The shape's cost per KB over the typical examples' cost per KB: each the
// fastest of five rounds, the two measured in turn, so that both see the same
// load on a busy machine.
double costRatio(const std::string& shape, const std::vector<std::string>& examples) {
    double shapeBest = 0.0;
    double typicalBest = 0.0;
    for (int round = 0; round < 5; ++round) {
        const double typical = secondsPerKilobyte(examples, 20);
        const double hostile = secondsPerKilobyte({shape}, 1);
        typicalBest = round == 0 ? typical : std::min(typicalBest, typical);
        shapeBest = round == 0 ? hostile : std::min(shapeBest, hostile);
    }
    return shapeBest / typicalBest;
}

std::vector<std::string> exampleRequests(std::string method) {
    for (char& c : method) c = static_cast<char>(c - 'A' + 'a');
    std::ifstream input(std::string(sourceDir) + "/examples/" + method + ".requests.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(input, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

TEST(HostileShapes, CostAtMostTenTimesTheTypicalExamplePerKilobyte) {
    ASSERT_TRUE(PluginLibrary::instance().prepare(std::string(binaryDir) + "/data/demo/"));
    std::map<std::string, std::vector<std::string>> examples;
    for (const bench::HostileRequest& shape : bench::hostileRequests(shapeBytes)) {
        SCOPED_TRACE(shape.shape);
        std::vector<std::string>& typical = examples[shape.method];
        if (typical.empty()) typical = exampleRequests(shape.method);
        ASSERT_FALSE(typical.empty()) << "no " << shape.method << " examples";
        EXPECT_LE(costRatio(shape.text, typical), allowedRatio) << shape.text.size() / 1024 << " KB";
    }
}

}  // namespace
}  // namespace velmar::test
