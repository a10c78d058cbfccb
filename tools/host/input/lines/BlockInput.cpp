#include "host/input/lines/BlockInput.h"

#include "host/HostErrors.h"

#include <cerrno>
#include <cstring>
#include <ios>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace velmar::host {

namespace {

// Large enough that a read costs little beside copying its bytes; a pipe
// gives at most its own buffer (64 KiB on Linux) a read anyway.
constexpr std::size_t blockSize = 256 * 1024;
constexpr int standardInput = 0;

#if defined(_WIN32)
int openForReading(const std::string& path) { return _open(path.c_str(), _O_RDONLY | _O_BINARY); }
bool seekTo(int descriptor, std::uint64_t offset) {
    return _lseeki64(descriptor, static_cast<__int64>(offset), SEEK_SET) >= 0;
}
int readSome(int descriptor, char* bytes, std::size_t size) {
    return _read(descriptor, bytes, static_cast<unsigned>(size));
}
void closeFile(int descriptor) { _close(descriptor); }
#else
int openForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
bool seekTo(int descriptor, std::uint64_t offset) {
    return ::lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) >= 0;
}
ssize_t readSome(int descriptor, char* bytes, std::size_t size) { return ::read(descriptor, bytes, size); }
void closeFile(int descriptor) { ::close(descriptor); }
#endif

int openOrThrow(const std::string& path) {
    const int descriptor = openForReading(path);
    if (descriptor < 0) throw InputOutputError("cannot open " + path);
    return descriptor;
}

}  // namespace

BlockInput::Descriptor::~Descriptor() {
    if (owned) closeFile(number);
}

BlockInput::Buffer::Buffer(int descriptor, bool opened, std::uint64_t limit)
    : file(descriptor, opened), block(blockSize), remaining(limit) {
    struct stat status {};
    const bool known = fstat(descriptor, &status) == 0;
    regularFile = known && (status.st_mode & S_IFMT) == S_IFREG;
#if defined(F_SETPIPE_SZ)
    // A pipe of 64 KiB hands over its bytes in many small reads, each waking
    // the writer on the other end; a larger one (as large as an unprivileged
    // process may make it) lets both sides go on longer. Where it cannot be
    // made larger, it stays as it was.
    if (known && S_ISFIFO(status.st_mode)) fcntl(descriptor, F_SETPIPE_SZ, 1 << 20);
#endif
}

std::size_t BlockInput::Buffer::readInto(char* bytes, std::size_t size) {
    if (remaining < size) size = static_cast<std::size_t>(remaining);
    if (size == 0) return 0;
    for (;;) {
        const auto got = readSome(file.number, bytes, size);
        if (got >= 0) {
            remaining -= static_cast<std::uint64_t>(got);
            return static_cast<std::size_t>(got);
        }
        if (errno == EINTR) continue;
        throw std::ios_base::failure("read failed", std::error_code(errno, std::generic_category()));
    }
}

bool BlockInput::Buffer::moreAtHand() const {
    if (regularFile) return true;
#if defined(_WIN32)
    // Nothing tells here whether a pipe holds more: what one read gave goes on.
    return false;
#else
    pollfd waiting{file.number, POLLIN, 0};
    return poll(&waiting, 1, 0) > 0;
#endif
}

BlockInput::Buffer::int_type BlockInput::Buffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
        if (remaining == 0) return traits_type::eof();
        const std::size_t wanted = remaining < block.size() ? static_cast<std::size_t>(remaining) : block.size();
        const auto got = readSome(file.number, block.data(), wanted);
        if (got > 0) {
            remaining -= static_cast<std::uint64_t>(got);
            setg(block.data(), block.data(), block.data() + got);
            return traits_type::to_int_type(*gptr());
        }
        if (got == 0) return traits_type::eof();
        if (errno == EINTR) continue;
        // The stream catches it and turns bad, as on a file stream's read error.
        throw std::ios_base::failure("read failed", std::error_code(errno, std::generic_category()));
    }
}

bool BlockInput::Buffer::seek(std::uint64_t offset) {
    setg(block.data(), block.data(), block.data());
    return seekTo(file.number, offset);
}

bool BlockInput::Buffer::nextLine(std::string_view& line, bool& endedByLineFeed) {
    spanning.clear();
    bool spans = false;
    for (;;) {
        if (gptr() == egptr() && traits_type::eq_int_type(underflow(), traits_type::eof())) {
            if (!spans) return false;
            line = spanning;
            endedByLineFeed = false;
            return true;
        }
        char* const start = gptr();
        const std::size_t available = static_cast<std::size_t>(egptr() - start);
        char* const feed = static_cast<char*>(std::memchr(start, '\n', available));
        if (feed != nullptr) {
            const std::size_t length = static_cast<std::size_t>(feed - start);
            setg(eback(), feed + 1, egptr());
            if (spans) {
                spanning.append(start, length);
                line = spanning;
            } else {
                line = std::string_view(start, length);
            }
            endedByLineFeed = true;
            return true;
        }
        spanning.append(start, available);
        spans = true;
        setg(eback(), egptr(), egptr());
    }
}

BlockInput::BlockInput() : buffer(standardInput, false), input(&buffer) {}

BlockInput::BlockInput(const std::string& path) : buffer(openOrThrow(path), true), input(&buffer) {}

BlockInput::BlockInput(const std::string& path, std::uint64_t offset, std::uint64_t length)
    : buffer(openOrThrow(path), true, length), input(&buffer) {
    if (!buffer.seek(offset)) throw InputOutputError("cannot read " + path);
}

}  // namespace velmar::host
