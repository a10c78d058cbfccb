// Grouping is reentrant: once prepared, the one plug-in object groups
// requests on several threads at once exactly as on one. Built with the tsan
// preset, this test also lets ThreadSanitizer watch every shared access.

#include "RequestGenerator.h"
#include "VelmarProcess.h"

#include "support/PluginLibrary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace velmar::test {
namespace {

constexpr int requestCount = 1200;
constexpr int threadCount = 8;

std::string group(const PluginLibrary& plugin, const std::string& request, std::vector<char>& buffer) {
    std::uint32_t count =
        plugin.CS_Process(0, request.c_str(), buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    if (count == 0 || count >= buffer.size()) return "(no whole response)";
    return std::string(buffer.data(), count - 1);
}

TEST(ThreadSafetyTest, EightThreadsOnThePreparedPluginGroupExactlyAsOne) {
    const PluginLibrary& plugin = PluginLibrary::instance();
    ASSERT_TRUE(plugin.prepare(demoDataDirectory()));
    RequestGenerator generator(20240101);
    std::vector<std::string> requests;
    for (int index = 0; index < requestCount; ++index) requests.push_back(generator.next());
    requests.push_back(generator.apcSpell(87));

    std::vector<std::string> expected;
    std::vector<char> buffer(1 << 20);
    for (const std::string& request : requests) expected.push_back(group(plugin, request, buffer));

    // Each thread groups every request, starting at its own offset so that
    // different requests and different methods run at the same moment.
    std::vector<std::vector<std::string>> responses(threadCount);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; ++thread) {
        threads.emplace_back([&, thread] {
            std::vector<char> threadBuffer(1 << 20);
            std::vector<std::string>& mine = responses[thread];
            mine.resize(requests.size());
            std::size_t start = requests.size() * static_cast<std::size_t>(thread) / threadCount;
            for (std::size_t step = 0; step < requests.size(); ++step) {
                std::size_t index = (start + step) % requests.size();
                mine[index] = group(plugin, requests[index], threadBuffer);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int thread = 0; thread < threadCount; ++thread) {
        int differences = 0;
        for (std::size_t index = 0; index < requests.size(); ++index) {
            if (responses[thread][index] != expected[index] && ++differences <= 3) {
                ADD_FAILURE() << "thread " << thread << ", request " << index << ":\n"
                              << requests[index] << "\nexpected " << expected[index] << "\ngot "
                              << responses[thread][index];
            }
        }
        EXPECT_EQ(differences, 0) << "thread " << thread;
    }
}

}  // namespace
}  // namespace velmar::test
