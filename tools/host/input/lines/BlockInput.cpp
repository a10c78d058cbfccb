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
int readSome(int descriptor, char* bytes, std::size_t size) {
    return _read(descriptor, bytes, static_cast<unsigned>(size));
}
void closeFile(int descriptor) { _close(descriptor); }
#else
int openForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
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

BlockInput::Buffer::Buffer(int descriptor, bool opened) : file(descriptor, opened), block(blockSize) {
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
    for (;;) {
        const auto got = readSome(file.number, bytes, size);
        if (got >= 0) return static_cast<std::size_t>(got);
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
        const auto got = readSome(file.number, block.data(), block.size());
        if (got > 0) {
            setg(block.data(), block.data(), block.data() + got);
            return traits_type::to_int_type(*gptr());
        }
        if (got == 0) return traits_type::eof();
        if (errno == EINTR) continue;
        // The stream catches it and turns bad, as on a file stream's read error.
        throw std::ios_base::failure("read failed", std::error_code(errno, std::generic_category()));
    }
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

}  // namespace velmar::host
