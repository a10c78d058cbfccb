// velmar's command line: help on every command, the version, and the exit
// codes and one-line messages of usage, input/output and preparation problems.

#include "VelmarProcess.h"

#include "host/Version.h"
#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmar::test {
namespace {

// Runs the help request of the program, of its commands and of the refdata subcommands, and checks
// that help counts as success: exit code 0, the text on standard output and nothing on standard
// error.
TEST(CommandLineTest, EveryCommandDescribesItsUsage) {
    struct Case {
        std::vector<std::string> arguments;
        std::string usageStart;
    };
    // An expected start that ends in "\n" pins its whole usage line, so adding an option to that
    // command means changing it here. The others are open at the end and leave the rest of the
    // line free.
    const Case cases[] = {
        {{"--help"}, "Usage: velmar COMMAND"},
        {{"help"}, "Usage: velmar COMMAND"},
        {{"group", "--help"}, "Usage: velmar group [--data DIR] [--method NAME] [--jobs N] [-o FILE|DIR] "},
        {{"schema", "-h"}, "Usage: velmar schema [--data DIR] [--compact] [--plugin PATH]\n"},
        {{"info", "--help"}, "Usage: velmar info [--data DIR] [--plugin PATH]\n"},
        {{"refdata", "--help"}, "Usage: velmar refdata COMMAND"},
        {{"refdata", "encrypt", "--help"}, "Usage: velmar refdata encrypt IN OUT\n"},
        {{"refdata", "check", "--help"}, "Usage: velmar refdata check [--allow-partial] DIR\n"},
    };
    for (const Case& testCase : cases) {
        VelmarResult result = runVelmar(testCase.arguments);
        EXPECT_EQ(result.exitCode, 0) << testCase.arguments.front();
        // rfind with position 0 can match only at the very start, so this is a "begins with" test:
        // text printed ahead of the usage makes it npos.
        EXPECT_EQ(result.out.rfind(testCase.usageStart, 0), 0u) << result.out;
        EXPECT_NE(result.out.find("\nExit codes: 0 done, "), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "");
    }
    // The program's help lists every command with its summary.
    VelmarResult help = runVelmar({"--help"});
    // The line break, the two spaces and the space after the name restrict the match to an entry
    // of the command list; the bare word elsewhere in the help does not count.
    for (const char* command : {"group", "schema", "info", "refdata"}) {
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    }
}

TEST(CommandLineTest, HelpOrVersionThatCannotBeWrittenIsAnOutputError) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    // Only the first element spells out its type: the list's element type is deduced from it, and
    // the plain braces after it are converted to that type.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--help"},
                                                      {"help"},
                                                      {"group", "--help"},
                                                      {"refdata", "check", "-h"},
                                                      {"--version"}}) {
        // The shell takes the first argument after its script as $0 and the rest as "$@", so the
        // program's path and its arguments pass through unsplit. exec replaces the shell, which
        // makes the exit code and the standard error below velmar's own.
        std::vector<std::string> command = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", velmarPath().string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const VelmarResult result = runProgram(command);
        EXPECT_EQ(result.exitCode, 3) << arguments.front();
        EXPECT_EQ(result.err, "velmar: cannot write standard output: No space left on device\n");
    }
}

TEST(CommandLineTest, VersionIsTheProjectVersion) {
    VelmarResult result = runVelmar({"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, std::string("velmar ") + VELMAR_VERSION + "\n");
    // Ties the version text to the two numeric macros, so that changing one without the other
    // fails. The text is the major number, a dot and the minor number, with no third part.
    EXPECT_EQ(std::string(VELMAR_VERSION), std::to_string(VELMAR_VERSION_MAJOR) + "." + std::to_string(VELMAR_VERSION_MINOR));
}

TEST(CommandLineTest, ProblemsEndWithTheirExitCodesAndOneLineOfExplanation) {
    // Serves two kinds of case: paths inside it that do not exist, and a data directory that
    // exists but holds no reference files.
    TemporaryDirectory empty;
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    };
    // Exit code 2 stands for usage problems, 3 for a file that cannot be opened or loaded, 1 for
    // reference data that cannot be prepared. Each message is a fragment looked for anywhere in
    // standard error; those that go on to "(velmar group --help" also check which help the user is
    // sent to.
    const Case cases[] = {
        {{"regroup"}, 2, "velmar: unknown command regroup (velmar --help describes the usage)"},
        {{"-x"}, 2, "velmar: unknown option -x (velmar --help describes the usage)"},
        {{"group", "--jobs", "0"}, 2, "velmar: --jobs needs a whole number from 1 to 1024, not \"0\" (velmar group --help"},
        {{"group", "--jobs=many"}, 2, "velmar: --jobs needs a whole number from 1 to 1024, not \"many\""},
        {{"group", "--frobnicate"}, 2, "velmar: unknown option --frobnicate (velmar group --help describes the usage)"},
        {{"group", "--data"}, 2, "velmar: option --data needs a value"},
        {{"schema", "extra"}, 2, "velmar: unexpected operand extra (velmar schema --help"},
        {{"info", "extra"}, 2, "velmar: unexpected operand extra (velmar info --help"},
        {{"refdata"}, 2, "velmar: refdata needs a command: encrypt, decrypt, check or diff (velmar refdata --help"},
        {{"refdata", "scramble", "a", "b"}, 2, "velmar: unknown refdata command scramble"},
        {{"refdata", "encrypt", "only-one-operand"}, 2, "velmar: OUT is required (velmar refdata encrypt --help"},
        {{"group", "--method", "RENAL"}, 2, "velmar: unknown method RENAL for --method (velmar group --help"},
        {{"group", (empty.path() / "absent.jsonl").string()}, 3, "velmar: cannot open"},
        {{"info", "--plugin", (empty.path() / "absent.so").string()}, 3, "velmar: cannot load the plug-in"},
        {{"group", "--data", empty.path().string()}, 1, "ValidationLists.csv.enc could not be opened"},
        {{"schema", "--data", empty.path().string()}, 1, "velmar refdata check " + empty.withSeparator()},
    };
    for (const Case& testCase : cases) {
        VelmarResult result = runVelmar(testCase.arguments, "{}\n");
        std::string shown = testCase.arguments.front();
        EXPECT_EQ(result.exitCode, testCase.exitCode) << shown << ": " << result.err;
        EXPECT_NE(result.err.find(testCase.message), std::string::npos) << shown << ": " << result.err;
        EXPECT_EQ(result.out, "") << shown;
        // One line, naming the program once.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << shown << ": " << result.err;
        // The search starts at index 1 to pass over the prefix that opens the message. A message
        // wrapped in another one with its own "velmar:" would be found here.
        EXPECT_EQ(result.err.find("velmar:", 1), std::string::npos) << shown << ": " << result.err;
    }
    // Without a command the program's usage goes to standard error.
    VelmarResult bare = runVelmar({});
    // The same usage text that --help prints with exit code 0 counts as a usage error when no
    // command was given.
    EXPECT_EQ(bare.exitCode, 2);
    EXPECT_EQ(bare.err.rfind("Usage: velmar COMMAND", 0), 0u) << bare.err;
}

TEST(CommandLineTest, InfoPrintsTheIdentityThePluginReports) {
    VelmarResult result = runVelmar({"info"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The identity first; the release of the reference data follows.
    EXPECT_EQ(result.out.rfind("Interface version: 11\n"
                               "Name:              Velmar_2324\n"
                               "Type:              Processor\n"
                               "Protocol format:   JSON\n"
                               "Description:       Velmar Grouper 2023-24\n"
                               "Version:           1.0\n"
                               "Reference data:    ",
                               0),
              0u)
        << result.out;
}

}  // namespace
}  // namespace velmar::test
