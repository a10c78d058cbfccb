// Output files of velmar: an output that is one of the inputs is refused, a
// failed or interrupted run leaves no file under the output's name (and the
// one that was there untouched), and every write error names the file and
// the system's reason.

#include "RequestGenerator.h"
#include "VelmarProcess.h"

#include "host/output/OutputFile.h"
#include "support/ReferenceFiles.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace velmar::test {
namespace {

namespace fs = std::filesystem;

std::string generatedRequests(std::uint32_t seed, int count) {
    RequestGenerator generator(seed);
    std::string text;
    for (int index = 0; index < count; ++index) text += generator.next() + "\n";
    return text;
}

// Every name in `directory`, hidden ones included.
std::vector<std::string> entries(const fs::path& directory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OutputFileTest, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
    TemporaryDirectory scratch;
    const fs::path input = scratch.path() / "a.jsonl";
    const std::string requests = generatedRequests(3, 20);
    writeFile(input, requests);
    fs::create_symlink(input, scratch.path() / "link.jsonl");
    fs::create_hard_link(input, scratch.path() / "hard.jsonl");
    const std::string other = (scratch.path() / "." / "a.jsonl").string();

    struct Case {
        std::vector<std::string> arguments;
        std::string stdinFrom;  // a shell redirection, when not empty
    };
    const Case cases[] = {
        {{"group", "-o", input.string(), input.string()}, ""},
        {{"group", "-o", other, input.string()}, ""},
        {{"group", "-o", (scratch.path() / "link.jsonl").string(), input.string()}, ""},
        {{"group", "-o", (scratch.path() / "hard.jsonl").string(), "-"}, "< " + input.string()},
        {{"group", "-o", input.string()}, "< " + input.string()},
        {{"group", input.string()}, ">> " + input.string()},
    };
    for (const Case& testCase : cases) {
        std::string line = velmarPath().string();
        for (const std::string& argument : testCase.arguments) line += " '" + argument + "'";
        VelmarResult result = runProgram({"sh", "-c", line + " " + testCase.stdinFrom});
        SCOPED_TRACE(line + " " + testCase.stdinFrom);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find("is the same file as"), std::string::npos) << result.err;
        // Names the file it refused.
        const std::string& named = testCase.arguments[1] == "-o" ? testCase.arguments[2] : input.string();
        EXPECT_NE(result.err.find(named), std::string::npos) << result.err;
        EXPECT_EQ(readFile(input), requests);
    }
    EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"a.jsonl", "hard.jsonl", "link.jsonl"}));
}

TEST(OutputFileTest, EnciphersAndDeciphersInPlaceAndDecryptsToStandardOutput) {
    TemporaryDirectory scratch;
    const std::string plain = readFile(fs::path(sourceDir) / "data" / "demo" / "Lists.csv");
    const fs::path file = scratch.path() / "Lists.csv";
    writeFile(file, plain);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    VelmarResult encrypt = runVelmar({"refdata", "encrypt", file.string(), file.string()});
    ASSERT_EQ(encrypt.exitCode, 0) << encrypt.err;
    EXPECT_NE(readFile(file), plain);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    VelmarResult toStandardOutput = runProgram(
        {"sh", "-c", "cd '" + scratch.path().string() + "' && '" + velmarPath().string() + "' refdata decrypt Lists.csv -"});
    ASSERT_EQ(toStandardOutput.exitCode, 0) << toStandardOutput.err;
    EXPECT_EQ(toStandardOutput.out, plain);

    VelmarResult decrypt = runVelmar({"refdata", "decrypt", file.string(), file.string()});
    ASSERT_EQ(decrypt.exitCode, 0) << decrypt.err;
    EXPECT_EQ(readFile(file), plain);
    // Nothing beside it: no file named "-", no temporary file.
    EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"Lists.csv"});
}

// Small pieces are gathered, large ones written at once: whatever the mix,
// the file holds them in the order they were written.
TEST(OutputFileTest, PiecesOfEverySizeArriveInOrder) {
    TemporaryDirectory scratch;
    const fs::path path = scratch.path() / "out.bin";
    std::string expected;
    {
        host::OutputFile file(path.string());
        const std::size_t sizes[] = {10, 20000, 5, 70000, 3, 3, 16383, 16384, 900000, 1, 300000, 2000000, 7};
        char fill = 'a';
        for (std::size_t size : sizes) {
            const std::string piece(size, fill++);
            file.write(piece);
            expected += piece;
        }
        EXPECT_FALSE(fs::exists(path));
        file.commit();
    }
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"out.bin"});
}

TEST(OutputFileTest, AWriteErrorNamesTheFileAndTheSystemsReason) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    VelmarResult result = runVelmar({"group", "--quiet", "-o", "/dev/full"}, generatedRequests(5, 50));
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.err, "velmar: cannot write /dev/full: No space left on device\n");
}

// A small tmpfs in a mount namespace of its own (no root needed where user
// namespaces are allowed): velmar fills it up. The script prints velmar's exit
// code, what the directory holds afterwards and the output file's content.
TEST(OutputFileTest, AFullDiskLeavesThePreviousFileAndNoPartialOne) {
    TemporaryDirectory scratch;
    const fs::path mountPoint = scratch.path() / "small";
    fs::create_directory(mountPoint);
    const fs::path input = scratch.path() / "requests.jsonl";
    writeFile(input, generatedRequests(11, 3000));
    const std::string script =
        "dir=$1; shift\n"
        "mount -t tmpfs -o size=256k velmar-test \"$dir\" 2>/dev/null || exit 77\n"
        "printf 'old responses\\n' > \"$dir/out.jsonl\"\n"
        "\"$@\"\n"
        "echo \"exit $?\"\n"
        "ls -A \"$dir\"\n"
        "cat \"$dir/out.jsonl\"\n";
    const std::string output = (mountPoint / "out.jsonl").string();
    VelmarResult result = runProgram({"unshare", "--user", "--map-root-user", "--mount", "sh", "-c", script, "sh",
                                      mountPoint.string(), velmarPath().string(), "group", "--quiet", "-o", output,
                                      input.string()});
    if (result.exitCode == 77 || result.exitCode == 127 || result.out.empty()) {
        GTEST_SKIP() << "cannot mount a small file system here (" << result.exitCode << "): " << result.err;
    }
    EXPECT_EQ(result.out, "exit 3\nout.jsonl\nold responses\n");
    EXPECT_EQ(result.err, "velmar: cannot write " + output + ": No space left on device\n");
}

// velmar groups a file into -o, then waits on its standard input (a pipe the
// test holds open) until it is signalled. Started with the signal ignored
// (nohup), it goes on and, its input ended, publishes the whole output.
void expectAnInterruptionLeavesNoOutput(int signalNumber, const std::string& signalName, bool startedIgnoring = false) {
    TemporaryDirectory scratch;
    const fs::path input = scratch.path() / "requests.jsonl";
    // Responses of more than the output's 1 MiB buffer, so that some reach the disk.
    writeFile(input, generatedRequests(17, 8000));
    const fs::path output = scratch.path() / "out.jsonl";
    writeFile(output, "old responses\n");
    RunningVelmar velmar({"group", "--quiet", "--jobs", "2", "-o", output.string(), input.string(), "-"},
                         startedIgnoring ? std::vector<int>{signalNumber} : std::vector<int>{});
    // Once the responses to the file are on their way to the disk, velmar is
    // reading its standard input.
    bool started = false;
    // A deadline, not a pause: a loaded machine or a sanitizer build may take
    // many seconds to group the file.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !started && std::chrono::steady_clock::now() < deadline;) {
        for (const std::string& name : entries(scratch.path())) {
            if (name.rfind(".out.jsonl.", 0) == 0 && fs::file_size(scratch.path() / name) > 0) started = true;
        }
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(started) << "no temporary output appeared";
    auto signalled = std::chrono::steady_clock::now();
    velmar.sendSignal(signalNumber);
    if (startedIgnoring) {
        // Past the watch's grace period, velmar still reads its input.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        velmar.closeInput();
        VelmarResult result = velmar.wait();
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(splitLines(readFile(output)).size(), 8000u);
        EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"out.jsonl", "requests.jsonl"}));
        return;
    }
    VelmarResult result = velmar.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
    EXPECT_EQ(result.exitCode, 128 + signalNumber) << result.err;
    EXPECT_NE(result.err.find("velmar: interrupted by " + signalName), std::string::npos) << result.err;
    EXPECT_EQ(readFile(output), "old responses\n");
    EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"out.jsonl", "requests.jsonl"}));
}

TEST(OutputFileTest, AnInterruptionLeavesThePreviousFileAndNoPartialOne) {
    // SIGHUP: a closed terminal or SSH session.
    for (const auto& [number, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"},
                                       std::pair{SIGHUP, "SIGHUP"}, std::pair{SIGUSR1, "SIGUSR1"}}) {
        SCOPED_TRACE(name);
        expectAnInterruptionLeavesNoOutput(number, name);
    }
}

TEST(OutputFileTest, ASignalTheRunWasStartedIgnoringIsIgnored) {
    expectAnInterruptionLeavesNoOutput(SIGHUP, "SIGHUP", true);
}

// Standard output that is a pipe is made as large as a process may make it
// (1 MiB), so that the reader on the other end is woken for large writes
// rather than for every 64 KiB.
TEST(OutputFileTest, StandardOutputThatIsAPipeIsWidened) {
    const long largest = std::stol(readFile("/proc/sys/fs/pipe-max-size"));
    if (largest < (1 << 20)) GTEST_SKIP() << "pipes here may hold at most " << largest << " bytes";
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_LT(fcntl(ends[0], F_GETPIPE_SZ), 1 << 20);
    std::cout.flush();
    const int standardOutput = dup(1);
    ASSERT_GE(standardOutput, 0);
    ASSERT_EQ(dup2(ends[1], 1), 1);
    { host::OutputFile output("-"); }
    dup2(standardOutput, 1);
    close(standardOutput);
    EXPECT_GE(fcntl(ends[0], F_GETPIPE_SZ), 1 << 20);
    close(ends[0]);
    close(ends[1]);
}

}  // namespace
}  // namespace velmar::test
