#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace velmar {

// The output stream under the JSON writer for responses and the schema. It
// counts every character produced, stores those that fit in the caller's
// buffer and never writes outside [buffer, buffer + capacity). After `flush`
// the count is the text length plus one when the text and its terminating NUL
// fitted, and the full text length (at least the capacity) when it was cut to
// capacity - 1 characters plus NUL.
class FixedBufferStream {
public:
    using Ch = char;

    // A null buffer is treated as a buffer of capacity 0: nothing is stored.
    FixedBufferStream(char* buffer, std::uint32_t capacity) noexcept
        : buffer(buffer), capacity(buffer ? capacity : 0) {}

    void put(char c) noexcept {
        if (count < capacity) buffer[count] = c;
        // Saturates rather than wrapping, so a result can never claim that an
        // enormous text fitted.
        if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
    }

    // The same as putting each of the `length` characters in turn, with one
    // copy of the part that fits.
    void write(const char* text, std::size_t length) noexcept {
        if (length == 0) return;
        if (count < capacity) {
            const std::size_t room = capacity - count;
            std::memcpy(buffer + count, text, length < room ? length : room);
        }
        const std::uint32_t left = std::numeric_limits<std::uint32_t>::max() - count;
        count = length < left ? count + static_cast<std::uint32_t>(length) : std::numeric_limits<std::uint32_t>::max();
    }

    // Where the next `length` characters go when all of them fit in the
    // buffer, or null when they do not (they are then put one by one or
    // written). Characters stored there count once `commit` is told how many
    // there are, at most `length`.
    char* reserve(std::size_t length) noexcept {
        return count < capacity && length <= capacity - count ? buffer + count : nullptr;
    }
    void commit(std::size_t stored) noexcept { count += static_cast<std::uint32_t>(stored); }

    // Terminates the text. Called once, when the writer closes the root value.
    void flush() noexcept {
        if (count < capacity) {
            buffer[count] = '\0';
            ++count;
        } else if (capacity > 0) {
            buffer[capacity - 1] = '\0';
        }
    }

    std::uint32_t produced() const noexcept { return count; }

    // The stream concept of the JSON writer.
    void Put(char c) noexcept { put(c); }
    void Flush() noexcept { flush(); }

private:
    char* buffer;
    std::uint32_t capacity;
    std::uint32_t count = 0;
};

}  // namespace velmar
