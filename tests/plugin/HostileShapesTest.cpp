// Requests of hostile shapes (a member repeated thousands of times, long
// arrays, many episodes, many extra items, long strings, deep nesting, long
// investigation and treatment lists) cost about what the typical examples of
// their method cost per KB of request: none may cost ten times as much. The
// bound is a ratio within one run and generous, so that a loaded machine
// never trips it; a cost that grows with the square of some part of the
// request exceeds it by far.
#include "generator/HostileRequests.h"
#include "support/PluginLibrary.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

constexpr std::size_t shapeBytes = 128 * 1024;
constexpr double allowedRatio = 10.0;

// The fastest of three rounds over `requests`, in seconds per KB of request.
double secondsPerKilobyte(const std::vector<std::string>& requests, int repeats) {
    const PluginLibrary& plugin = PluginLibrary::instance();
    std::vector<char> response(std::size_t{1} << 22);
    std::size_t bytes = 0;
    for (const std::string& request : requests) bytes += request.size();
    double best = 0.0;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int repeat = 0; repeat < repeats; ++repeat) {
            for (const std::string& request : requests) {
                EXPECT_GT(plugin.CS_Process(0, request.c_str(), response.data(),
                                            static_cast<std::uint32_t>(response.size())),
                          0u);
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = round == 0 ? seconds : std::min(best, seconds);
    }
    return best / repeats / (static_cast<double>(bytes) / 1024.0);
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
    std::map<std::string, double> typical;
    for (const bench::HostileRequest& shape : bench::hostileRequests(shapeBytes)) {
        SCOPED_TRACE(shape.shape);
        if (!typical.count(shape.method)) {
            const std::vector<std::string> examples = exampleRequests(shape.method);
            ASSERT_FALSE(examples.empty()) << "no " << shape.method << " examples";
            typical[shape.method] = secondsPerKilobyte(examples, 20);
        }
        const double ratio = secondsPerKilobyte({shape.text}, 1) / typical[shape.method];
        EXPECT_LE(ratio, allowedRatio) << shape.text.size() / 1024 << " KB";
    }
}

}  // namespace
}  // namespace velmar::test
