// Inputs cut into runs of whole lines: the runs hold exactly the lines the
// plain line-by-line reader reads, numbered alike, whatever the run size and
// however the bytes arrive; an input of old Mac line ends is refused in the
// same words; a pipe's lines go on as they come.

#include "host/CommandErrors.h"
#include "host/input/lines/BlockInput.h"
#include "host/input/lines/ByteSource.h"
#include "host/input/lines/InputLineReader.h"
#include "host/input/lines/LineRunReader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace velmar::test {
namespace {

using Line = std::pair<std::string, std::int64_t>;

// Text handed over at most `piece` bytes a read, as a pipe may hand it, and
// saying now and then that nothing more is waiting.
class TextInPieces : public host::ByteSource {
public:
    TextInPieces(std::string text, std::size_t piece) : bytes(std::move(text)), pieceSize(piece) {}
    std::size_t readInto(char* out, std::size_t size) override {
        const std::size_t count = std::min({size, pieceSize, bytes.size() - position});
        std::memcpy(out, bytes.data() + position, count);
        position += count;
        ++reads;
        return count;
    }
    bool moreAtHand() const override { return reads % 3 != 0; }

private:
    std::string bytes;
    std::size_t pieceSize;
    std::size_t position = 0;
    std::size_t reads = 0;
};

std::vector<Line> plainLines(const std::string& text) {
    std::istringstream input(text);
    host::InputLineReader reader(input, "in");
    std::vector<Line> lines;
    std::string line;
    while (reader.next(line)) lines.emplace_back(line, reader.lineNumber());
    return lines;
}

std::size_t joinedSize(const std::string* joined) { return joined == nullptr ? 0 : joined->size(); }

// The lines of `text` read through runs of about `runBytes` bytes; `joined`
// (if given) receives the runs' bytes end to end.
std::vector<Line> linesOfRuns(const std::string& text, std::size_t runBytes, std::size_t piece,
                              std::string* joined = nullptr) {
    TextInPieces input(text, piece);
    host::LineRunReader reader(input, "in", runBytes);
    std::vector<Line> lines;
    host::LineRun run;
    std::int64_t expectedFirst = 1;
    while (reader.next(run)) {
        EXPECT_EQ(run.firstLine, expectedFirst);
        expectedFirst += run.lineCount;
        const std::string_view runText = run.text();
        EXPECT_TRUE(runText.back() == '\n' || joinedSize(joined) + runText.size() == text.size())
            << "a run ends inside a line";
        if (joined != nullptr) joined->append(runText);
        run.forEachLine([&](std::string_view line, std::int64_t number) {
            EXPECT_EQ(line.data()[line.size()], '\0');
            lines.emplace_back(std::string(line), number);
        });
    }
    EXPECT_EQ(reader.bytesRead(), text.size());
    return lines;
}

TEST(LineRunReaderTest, RunsHoldTheLinesThePlainReaderReadsForAnyRunSizeAndPieces) {
    const std::string longLine(300 * 1024, 'x');
    const std::vector<std::pair<const char*, std::string>> inputs = {
        {"empty", ""},
        {"one line without a line feed", "{\"a\":1}"},
        {"one line", "{\"a\":1}\n"},
        {"blank lines only", "\n\n \t\r\n"},
        {"a byte-order mark, then lines", "\xEF\xBB\xBF{\"a\":1}\n{\"b\":2}\n"},
        {"a byte-order mark alone", "\xEF\xBB\xBF"},
        {"a byte-order mark on a blank first line", "\xEF\xBB\xBF\nsecond"},
        {"a byte-order mark that is not at the start", "first\n\xEF\xBB\xBFsecond\n"},
        {"CRLF line ends", "one\r\ntwo\r\n\r\nthree"},
        {"a carriage return before the first line feed", "a\rb\nc\n"},
        {"NUL bytes inside lines", std::string("a\0b\n\0\n", 6)},
        {"a line longer than every run", "short\n" + longLine + "\nafter\n" + longLine},
    };
    for (const auto& [name, text] : inputs) {
        const std::vector<Line> expected = plainLines(text);
        for (const std::size_t runBytes : {1, 3, 16, 4096, 256 * 1024}) {
            for (const std::size_t piece : {1, 5, 1 << 20}) {
                if (piece == 1 && text.size() > 1000) continue;  // a byte a read: slow, and no different
                std::string joined;
                EXPECT_EQ(linesOfRuns(text, runBytes, piece, &joined), expected)
                    << name << ", runs of " << runBytes << " bytes, read " << piece << " at a time";
                EXPECT_EQ(joined, text) << name << ": the runs are not the input's bytes";
            }
        }
    }
}

TEST(LineRunReaderTest, ManyLinesAreNumberedAcrossRuns) {
    std::string text;
    for (int line = 1; line <= 5000; ++line) text += std::string(static_cast<std::size_t>(line % 97), 'a') + "\n";
    EXPECT_EQ(linesOfRuns(text, 1000, 777), plainLines(text));
}

TEST(LineRunReaderTest, AnInputOfCarriageReturnsWithoutLineFeedsIsRefusedInThePlainReadersWords) {
    for (const std::string text : {"one\rtwo\r", "\xEF\xBB\xBFone\rtwo"}) {
        std::string plainMessage;
        try {
            plainLines(text);
        } catch (const host::InputOutputError& error) {
            plainMessage = error.what();
        }
        ASSERT_FALSE(plainMessage.empty());
        TextInPieces input(text, 2);
        host::LineRunReader reader(input, "in", 1);
        host::LineRun run;
        try {
            reader.next(run);
            FAIL() << "handed on a run of " << text;
        } catch (const host::InputOutputError& error) {
            EXPECT_EQ(std::string(error.what()), plainMessage);
        }
    }
    // One carriage return at the very end is a line end of CRLF text cut short: read.
    EXPECT_EQ(linesOfRuns("one\r", 1, 1), (std::vector<Line>{{"one\r", 1}}));
}

TEST(LineRunReaderTest, APipesLinesGoOnAsTheyComeWithoutWaitingForAFullRun) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::promise<void> firstRunRead;
    std::future<void> firstRead = firstRunRead.get_future();
    std::future<bool> writer = std::async(std::launch::async, [&] {
        const std::string first = "one\ntw";
        const std::string second = "o\nthree";
        bool ok = write(ends[1], first.data(), first.size()) == static_cast<ssize_t>(first.size());
        // The rest only once the first line went on (or after a long wait,
        // so that a reader waiting for a full run fails instead of hanging).
        const bool readInTime = firstRead.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        ok = write(ends[1], second.data(), second.size()) == static_cast<ssize_t>(second.size()) && ok;
        close(ends[1]);
        return ok && readInTime;
    });
    {
        host::BlockInput input("/dev/fd/" + std::to_string(ends[0]));
        host::LineRunReader reader(input, "pipe", 1 << 20);
        host::LineRun run;
        ASSERT_TRUE(reader.next(run));
        EXPECT_EQ(run.text(), "one\n");
        firstRunRead.set_value();
        std::string rest;
        while (reader.next(run)) rest += run.text();
        EXPECT_EQ(rest, "two\nthree");
    }
    EXPECT_TRUE(writer.get()) << "the first line was not passed on before the rest was written";
    close(ends[0]);
}

}  // namespace
}  // namespace velmar::test
