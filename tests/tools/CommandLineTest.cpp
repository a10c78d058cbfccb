// velmar's command line: help on every subcommand, and the exit codes of
// usage, input/output and preparation problems.

#include "VelmarProcess.h"

#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar::test {
namespace {

TEST(CommandLineTest, EverySubcommandDescribesItsUsage) {
    struct Case {
        std::vector<std::string> arguments;
        std::string usageStart;
    };
    const Case cases[] = {
        {{"--help"}, "Usage: velmar COMMAND"},
        {{"group", "--help"}, "Usage: velmar group "},
        {{"schema", "--help"}, "Usage: velmar schema "},
        {{"info", "--help"}, "Usage: velmar info "},
        {{"refdata", "--help"}, "Usage: velmar refdata encrypt "},
        {{"refdata", "check", "--help"}, "Usage: velmar refdata encrypt "},
    };
    for (const Case& testCase : cases) {
        VelmarResult result = runVelmar(testCase.arguments);
        EXPECT_EQ(result.exitCode, 0) << testCase.arguments.front();
        EXPECT_EQ(result.out.rfind(testCase.usageStart, 0), 0u) << result.out;
        EXPECT_NE(result.out.find("\nExit codes: 0 done, "), std::string::npos) << result.out;
    }
}

TEST(CommandLineTest, ProblemsEndWithTheirExitCodes) {
    TemporaryDirectory empty;
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {{}, 2, "Usage: velmar COMMAND"},
        {{"regroup"}, 2, "unknown command regroup"},
        {{"group", "--jobs", "0"}, 2, "--jobs needs a whole number from 1 to 1024"},
        {{"group", "--jobs=many"}, 2, "--jobs needs a whole number"},
        {{"group", "--frobnicate"}, 2, "unknown option --frobnicate"},
        {{"group", "--data"}, 2, "option --data needs a value"},
        {{"schema", "extra"}, 2, "takes no operands"},
        {{"group", (empty.path() / "absent.jsonl").string()}, 3, "cannot open"},
        {{"info", "--plugin", (empty.path() / "absent.so").string()}, 3, "cannot load the plug-in"},
        {{"group", "--data", empty.path().string()}, 1, "ValidationLists.csv.enc could not be opened"},
        {{"schema", "--data", empty.path().string()}, 1, "velmar refdata check " + empty.withSeparator()},
    };
    for (const Case& testCase : cases) {
        VelmarResult result = runVelmar(testCase.arguments);
        std::string shown = testCase.arguments.empty() ? "(none)" : testCase.arguments.front();
        EXPECT_EQ(result.exitCode, testCase.exitCode) << shown << ": " << result.err;
        EXPECT_NE(result.err.find(testCase.message), std::string::npos) << shown << ": " << result.err;
        EXPECT_EQ(result.out, "") << shown;
    }
}

TEST(CommandLineTest, InfoPrintsTheIdentityThePluginReports) {
    VelmarResult result = runVelmar({"info"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "Interface version: 11\n"
              "Name:              Velmar_2324\n"
              "Type:              Processor\n"
              "Protocol format:   JSON\n"
              "Description:       Velmar Grouper 2023-24\n"
              "Version:           1.0\n");
}

}  // namespace
}  // namespace velmar::test
