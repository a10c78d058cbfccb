#pragma once

#include "host/input/lines/ByteSource.h"

#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::host {

// An input (a file named by its path, or standard input) read as a stream in
// large blocks straight from its file descriptor. std::cin, kept in step with
// C stdio, hands its bytes over one call at a time, and a file stream reads 8
// KiB at a time: reading request lines that way cost more than grouping them
// on all cores. A block is whatever one read returns, so the lines a slow
// writer sends into a pipe are passed on as they come, not once a block is
// full. A read error makes the stream bad, as a file stream's does; the input
// is never written to, and a file opened here is closed with the object.
class BlockInput : public ByteSource {
public:
    // Standard input (left open at the end).
    BlockInput();
    // The file at `path`; throws InputOutputError "cannot open PATH".
    explicit BlockInput(const std::string& path);
    // The `length` bytes of the file at `path` from byte `offset` on (fewer
    // when the file ends first): a part of a file read as if it were all of
    // it. Throws InputOutputError "cannot open PATH" or "cannot read PATH".
    BlockInput(const std::string& path, std::uint64_t offset, std::uint64_t length);
    BlockInput(const BlockInput&) = delete;
    BlockInput& operator=(const BlockInput&) = delete;

    std::istream& stream() { return input; }

    // The next line, without its line feed, as a view of this input's own
    // memory that holds until the next call; false at the end of the input.
    // `endedByLineFeed` is false for a last line that runs to the end. Takes
    // the place of reading the stream: the two do not mix. Throws
    // std::ios_base::failure when the input cannot be read.
    bool nextLine(std::string_view& line, bool& endedByLineFeed) { return buffer.nextLine(line, endedByLineFeed); }

    // Reads up to `size` bytes straight into `bytes`, without passing them
    // through the block (a third way of reading, which mixes with neither of
    // the others); 0 at the end of the input. Throws std::ios_base::failure
    // when the input cannot be read.
    std::size_t readInto(char* bytes, std::size_t size) override { return buffer.readInto(bytes, size); }
    // Whether a read would return at once: always for a file; for a pipe or
    // a terminal, whether bytes (or the end) are waiting in it. A reader that
    // gathers large pieces reads on while this holds and passes on what it
    // has when it no longer does, so that a slow writer's lines still go on
    // as they come.
    bool moreAtHand() const override { return buffer.moreAtHand(); }

private:
    // A file descriptor, closed at the end if it was opened here.
    struct Descriptor {
        Descriptor(int descriptor, bool opened) : number(descriptor), owned(opened) {}
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        ~Descriptor();
        int number;
        bool owned;
    };

    class Buffer : public std::streambuf {
    public:
        Buffer(int descriptor, bool opened, std::uint64_t limit = UINT64_MAX);
        bool nextLine(std::string_view& line, bool& endedByLineFeed);
        // Reads on from byte `offset` of the file; false when it cannot.
        bool seek(std::uint64_t offset);
        std::size_t readInto(char* bytes, std::size_t size);
        bool moreAtHand() const;

    protected:
        int_type underflow() override;

    private:
        Descriptor file;  // before the block, so that it is closed if the block cannot be made
        bool regularFile = false;
        std::vector<char> block;
        std::string spanning;  // a line that runs over the end of a block
        std::uint64_t remaining;  // bytes yet to be read before the input ends
    };

    Buffer buffer;
    std::istream input;
};

}  // namespace velmar::host
