// The example requests of every method, grouped on the demo data by the built
// velmar, give exactly their recorded responses.

#include "VelmarProcess.h"

#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace velmar::test {
namespace {

// Groups one method's example requests with the velmar executable and compares the output line by
// line with the recorded responses, so even a change in spacing or member order fails. The test
// parameter is the method's file name prefix.
class ExamplesTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ExamplesTest, GroupsToTheRecordedResponses) {
    std::filesystem::path examples = std::filesystem::path(sourceDir) / "examples";
    std::string requests = (examples / (std::string(GetParam()) + ".requests.jsonl")).string();
    std::string expected = readFile(examples / (std::string(GetParam()) + ".responses.jsonl"));
    VelmarResult result = runVelmar({"group", "--quiet", "--jobs", "2", requests});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> got = splitLines(result.out);
    std::vector<std::string> want = splitLines(expected);
    // The loop indexes both vectors by the recorded count, so unequal sizes must stop the test
    // first.
    ASSERT_EQ(got.size(), want.size());
    // Keeps an empty or cut-down recording from passing unnoticed.
    EXPECT_GE(want.size(), 4u);
    for (std::size_t index = 0; index < want.size(); ++index) {
        EXPECT_EQ(got[index], want[index]) << "example " << index + 1 << " of " << requests;
    }
}

// The last argument names each case after its method, such as "apc", instead of by number.
INSTANTIATE_TEST_SUITE_P(EveryMethod, ExamplesTest,
                         ::testing::Values("apc", "em", "nac", "acc", "pcc", "ncc", "nrd"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace velmar::test
