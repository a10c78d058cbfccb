// Inputs read in blocks: lines that cross blocks and a last line without a
// line feed come out as written, a pipe's lines are passed on as they arrive
// rather than once a block is full, and a missing file names itself.

#include "VelmarProcess.h"

#include "host/CommandErrors.h"
#include "host/input/lines/BlockInput.h"
#include "support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmar::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> linesOf(std::istream& input) {
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(input, line)) lines.push_back(line);
    return lines;
}

TEST(BlockInputTest, LinesAcrossBlocksAndALastLineWithoutLineFeedReadAsWritten) {
    TemporaryDirectory scratch;
    // Lines of every length around the block size, and one of several blocks.
    const std::vector<std::string> lines = {"first", std::string(256 * 1024 - 1, 'a'), std::string(256 * 1024, 'b'),
                                            "", std::string(700 * 1024, 'c'), "last, with no line feed"};
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    text.pop_back();
    const fs::path path = scratch.path() / "lines.jsonl";
    writeFile(path, text);

    host::BlockInput asStream(path.string());
    EXPECT_EQ(linesOf(asStream.stream()), lines);
    EXPECT_FALSE(asStream.stream().bad());

    // The same lines as views of the blocks, each ended by a line feed but the last.
    host::BlockInput asViews(path.string());
    std::vector<std::string> viewed;
    std::string_view line;
    bool endedByLineFeed = false;
    while (asViews.nextLine(line, endedByLineFeed)) {
        viewed.emplace_back(line);
        EXPECT_EQ(endedByLineFeed, viewed.size() < lines.size()) << "line " << viewed.size();
    }
    EXPECT_EQ(viewed, lines);
}

TEST(BlockInputTest, APipesLinesArePassedOnAsTheyArrive) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::promise<void> firstLineRead;
    std::future<void> firstRead = firstLineRead.get_future();
    std::future<bool> writer = std::async(std::launch::async, [&] {
        const std::string first = "one\n";
        const std::string second = "two\nthree";
        bool ok = write(ends[1], first.data(), first.size()) == static_cast<ssize_t>(first.size());
        // The second part is written only once the first line was read (or
        // after a long wait, so that a reader waiting for a full block fails
        // instead of hanging).
        const bool readInTime = firstRead.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        ok = write(ends[1], second.data(), second.size()) == static_cast<ssize_t>(second.size()) && ok;
        close(ends[1]);
        return ok && readInTime;
    });

    {
        host::BlockInput input("/dev/fd/" + std::to_string(ends[0]));
        std::string line;
        ASSERT_TRUE(std::getline(input.stream(), line));
        EXPECT_EQ(line, "one");
        firstLineRead.set_value();
        EXPECT_EQ(linesOf(input.stream()), (std::vector<std::string>{"two", "three"}));
    }
    EXPECT_TRUE(writer.get()) << "the first line was not read before the rest was written";
    close(ends[0]);
}

// An input pipe is made as large as a process may make it (1 MiB), so that
// the writer on the other end is woken for large reads rather than for every
// 64 KiB.
TEST(BlockInputTest, AnInputPipeIsWidened) {
    const long largest = std::stol(readFile("/proc/sys/fs/pipe-max-size"));
    if (largest < (1 << 20)) GTEST_SKIP() << "pipes here may hold at most " << largest << " bytes";
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_LT(fcntl(ends[0], F_GETPIPE_SZ), 1 << 20);
    { host::BlockInput input("/dev/fd/" + std::to_string(ends[0])); }
    EXPECT_GE(fcntl(ends[0], F_GETPIPE_SZ), 1 << 20);
    close(ends[0]);
    close(ends[1]);
}

TEST(BlockInputTest, AFileThatCannotBeOpenedIsNamed) {
    TemporaryDirectory scratch;
    const std::string missing = (scratch.path() / "missing.jsonl").string();
    try {
        host::BlockInput input(missing);
        FAIL() << "opened " << missing;
    } catch (const host::InputOutputError& error) {
        EXPECT_EQ(std::string(error.what()), "cannot open " + missing);
    }
}

}  // namespace
}  // namespace velmar::test
