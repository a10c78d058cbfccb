// Grouping only reads the prepared methods and reference data, so requests
// may be grouped on several threads at once and each gets its own answer.
#include "methods/other/EmergencyAndRenalFixtures.h"
#include "support/PluginLibrary.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

namespace velmar::test {
namespace {

// A stack on which a request once overflowed; AddressSanitizer's own frames
// are far larger, so its builds give the thread more.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t smallStackSize = 512 * 1024;
#else
constexpr std::size_t smallStackSize = 32 * 1024;
#endif

TEST(ConcurrentProcess, SimultaneousRequestsGetTheirOwnResponses) {
    preparePlugin(emergencyFixture());
    const PluginLibrary& plugin = PluginLibrary::instance();
    const std::vector<std::string> requests{
        R"({"Group":"EM","Spell":{"Id":"S1","Episodes":[{"Id":"E1","Age":"45","Invest":["05","06"],"Treat":["12"]}]}})",
        R"({"Group":"EM","Spell":{"Id":"S2","Episodes":[{"Id":"E2","Age":"45","AEPatGroup":"01","Invest":["06"],"Treat":["12"]}]}})",
        R"({"Group":"EM","Spell":{"Id":"S3","Episodes":[{"Id":"E3","Age":"45"}]}})",
        R"({"Group":"NOPE","Spell":{"Id":"S4","Episodes":[{"Id":"E4"}]}})",
    };
    std::vector<std::string> expected;
    for (const std::string& request : requests) expected.push_back(plugin.process(request));

    std::vector<int> mismatches(requests.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < requests.size(); ++t) {
        threads.emplace_back([&, t] {
            std::vector<char> buffer(4096);
            for (int round = 0; round < 300; ++round) {
                const std::uint32_t count = plugin.CS_Process(0, requests[t].c_str(), buffer.data(), 4096);
                if (count != expected[t].size() + 1 || expected[t] != buffer.data()) ++mismatches[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < requests.size(); ++t) EXPECT_EQ(mismatches[t], 0) << requests[t];
}

TEST(ConcurrentProcess, AThreadWithASmallStackGroupsAsAnyOther) {
    // A host's worker threads may have small stacks: nothing of a request may
    // need tens of kilobytes of the caller's stack.
    preparePlugin(emergencyFixture());
    struct Call {
        std::string request =
            R"({"Group":"EM","Spell":{"Id":"S1","Episodes":[{"Id":"E1","Age":"45","Invest":["05","06"],"Treat":["12"]}]}})";
        std::string response;
    } call;
    const std::string expected = PluginLibrary::instance().process(call.request);

    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, smallStackSize), 0);
    pthread_t thread;
    const auto run = [](void* argument) -> void* {
        Call& work = *static_cast<Call*>(argument);
        work.response = PluginLibrary::instance().process(work.request);
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &call), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(call.response, expected);
}

}  // namespace
}  // namespace velmar::test
