// Memory exhaustion at every allocation of a call: the exports report a
// failed call (false or 0) and the plug-in keeps working afterwards.
//
// This executable replaces the global operator new so that a test can make
// the n-th allocation from now on fail. The plug-in, loaded into the same
// process, allocates through the same operator.
#include "support/PluginLibrary.h"
#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

// Allocations left before one fails; negative: none fails. Only one
// allocation fails per arming.
constinit thread_local long allocationsBeforeFailure = -1;
constinit thread_local bool allocationFailed = false;

bool allocationFails() noexcept {
    if (allocationsBeforeFailure < 0) return false;
    if (allocationsBeforeFailure-- > 0) return false;
    allocationFailed = true;
    return true;
}

void* allocate(std::size_t size) noexcept { return allocationFails() ? nullptr : std::malloc(size == 0 ? 1 : size); }

}  // namespace

void* operator new(std::size_t size) {
    if (void* memory = allocate(size)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* memory = allocate(size)) return memory;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace velmar::test {
namespace {

const PluginLibrary& plugin() { return PluginLibrary::instance(); }

// Runs `call` with the n-th allocation failing, for n = 0, 1, ... until a run
// needs fewer allocations than that; `check` sees each result.
template <class Call, class Check>
void failEachAllocationInTurn(Call call, Check check) {
    for (long failing = 0;; ++failing) {
        allocationFailed = false;
        allocationsBeforeFailure = failing;
        const auto result = call();
        allocationsBeforeFailure = -1;
        const bool exhausted = allocationFailed;
        check(result, exhausted);
        if (!exhausted) break;
        ASSERT_LT(failing, 100000) << "the call never completed";
    }
}

// A small request, and one large enough that the memory a thread keeps for
// reading requests is given back after each call and made again by the next.
std::vector<std::string> exhaustionRequests() {
    std::string large = R"({"Group":"EM","Note":")" + std::string(70000, 'n') + R"(","Spell":{"Id":"S","Episodes":[)";
    for (int i = 0; i < 70; ++i) large += R"({"Id":"E)" + std::to_string(i) + R"(","Treat":["01"]},)";
    large += R"({"Id":"last"}]},"ExtraEpisodeItems":["Id"]})";
    return {R"({"Group":"EM","Spell":{"Id":"S","Diagnosis":["A","B"],"Episodes":[{"Id":"E1","Treat":["01"]},{"Id":"E2"}]},)"
            R"("ExtraSpellItems":["Id"],"ExtraEpisodeItems":["Id"]})",
            large};
}

TEST(MemoryExhaustion, ProcessAnswersInFullOrReturnsZero) {
    ASSERT_FALSE(plugin().prepare("/nonexistent/velmar/"));
    for (const std::string& request : exhaustionRequests()) {
        SCOPED_TRACE(request.size());
        const std::string expected = plugin().process(request);
        std::vector<char> buffer(8192);
        failEachAllocationInTurn(
            [&] { return plugin().CS_Process(0, request.c_str(), buffer.data(), 8192); },
            [&](std::uint32_t count, bool exhausted) {
                if (exhausted) {
                    EXPECT_EQ(count, 0u);
                    EXPECT_EQ(buffer[0], '\0');
                } else {
                    EXPECT_EQ(count, expected.size() + 1);
                    EXPECT_EQ(std::string(buffer.data()), expected);
                }
            });
    }
}

TEST(MemoryExhaustion, FailedPreparationLeavesAWorkingPlugin) {
    TemporaryDirectory directory;
    ReferenceFixture fixture;
    fixture.validationLists = "SEX,1\nSEX,2\n";
    fixture.lists = "DiagList,A01,5\nApproach,X,1\nSite,Y,1\n";
    fixture.ruleDefs = "R1,DataItemInList,Diagnosis,1,1,,DiagList\nTRUE,True,,,,,\n";
    fixture.triggers += "EM,Default,X,R1,VB01Z,,TRUE,S2\n";
    fixture.combination += "C1,R1,AB01Z\n";
    fixture.codes = "HRG6,x,UZ01Z,Invalid\n";
    fixture.writeTo(directory.path());
    const std::string path = directory.withSeparator();
    plugin().prepare(path);
    const std::string prepared = plugin().schema();
    const std::string request = R"({"Group":"EM","Spell":{"Episodes":[{"Id":"E1"}]}})";
    const std::string preparedAnswer = plugin().process(request);

    failEachAllocationInTurn([&] { return plugin().CS_Prepare(path.c_str()); },
                             [&](bool, bool exhausted) {
                                 if (!exhausted) return;
                                 // Nothing half-loaded is reachable.
                                 EXPECT_NE(plugin().process(request).find("Unknown grouping method"), std::string::npos);
                             });
    EXPECT_EQ(plugin().schema(), prepared);
    EXPECT_EQ(plugin().process(request), preparedAnswer);

    std::vector<char> buffer(1 << 16);
    failEachAllocationInTurn([&] { return plugin().CS_GetSchema(buffer.data(), 1 << 16); },
                             [&](std::uint32_t count, bool exhausted) {
                                 if (exhausted) {
                                     EXPECT_EQ(count, 0u);
                                 } else {
                                     EXPECT_EQ(std::string(buffer.data()), prepared);
                                 }
                             });
}

}  // namespace
}  // namespace velmar::test
