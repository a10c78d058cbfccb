#pragma once

#include <cstddef>

namespace velmar::host {

// Bytes read in pieces: what a reader that cuts an input into runs of whole
// lines reads from (an input file or pipe, or, in tests, text in memory handed
// over a few bytes at a time, as a pipe may hand it).
class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Reads up to `size` bytes into `bytes`; 0 at the end. Throws
    // std::ios_base::failure when the bytes cannot be read.
    virtual std::size_t readInto(char* bytes, std::size_t size) = 0;
    // Whether a read would return at once, without waiting for a writer.
    virtual bool moreAtHand() const = 0;
};

}  // namespace velmar::host
