/*
 * Copies a library file into an anonymous memory file and gives out a path by which this process
 * can load it. Guards own both descriptors while the copy runs; on success the memory file's
 * descriptor passes to the returned object, which closes it in its destructor. The path names that
 * descriptor, so it must be used while the object lives. The Windows build throws instead of
 * copying.
 */
#include "host/plugin/PrivatePluginCopy.h"

#include "host/HostErrors.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <vector>

namespace velmar::host {

#if defined(_WIN32)
// Windows has no anonymous memory files; hosts there load one instance.
std::unique_ptr<PrivatePluginCopy> PrivatePluginCopy::create(const std::string& libraryPath) {
    throw InputOutputError("cannot copy the plug-in " + libraryPath +
                           " for a new instance: this build has no private copies of the plug-in");
}

PrivatePluginCopy::PrivatePluginCopy(int descriptor, std::string path)
    : fileDescriptor(descriptor), loadPath(std::move(path)) {}

PrivatePluginCopy::~PrivatePluginCopy() = default;
#else
namespace {

// Closes a descriptor when the copy fails half-way.
class DescriptorGuard {
public:
    explicit DescriptorGuard(int descriptor) : fd(descriptor) {}
    DescriptorGuard(const DescriptorGuard&) = delete;
    DescriptorGuard& operator=(const DescriptorGuard&) = delete;
    ~DescriptorGuard() {
        if (fd >= 0) close(fd);
    }
    int get() const { return fd; }
    // Leaves -1 behind so that the destructor closes nothing; the caller now owns the descriptor.
    int release() {
        int kept = fd;
        fd = -1;
        return kept;
    }

private:
    int fd;
};

// Reads errno, so it must be called right after the failed step, before a guard's close can change
// the value.
std::string failure(const std::string& libraryPath, const char* step) {
    return "cannot copy the plug-in " + libraryPath + " for a new instance (" + step + ": " + std::strerror(errno) +
           ")";
}

// A write may take fewer bytes than it was given, so the loop goes on with the rest. A result of 0
// counts as failure, which keeps the loop from running forever.
bool writeAll(int descriptor, const char* bytes, std::size_t size) {
    while (size > 0) {
        ssize_t written = write(descriptor, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::unique_ptr<PrivatePluginCopy> PrivatePluginCopy::create(const std::string& libraryPath) {
    // Close-on-exec keeps the descriptor from being inherited by programs this process starts.
    DescriptorGuard source(open(libraryPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) throw InputOutputError(failure(libraryPath, "open"));
    DescriptorGuard copy(memfd_create("velmar-plugin", MFD_CLOEXEC));
    if (copy.get() < 0) throw InputOutputError(failure(libraryPath, "memfd_create"));
    std::vector<char> block(1 << 20);
    for (;;) {
        ssize_t got = read(source.get(), block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw InputOutputError(failure(libraryPath, "read"));
        if (got == 0) break;
        if (!writeAll(copy.get(), block.data(), static_cast<std::size_t>(got))) {
            throw InputOutputError(failure(libraryPath, "write"));
        }
    }
    int descriptor = copy.release();
    // Descriptor 7, for example, gives the path /proc/self/fd/7.
    return std::unique_ptr<PrivatePluginCopy>(
        new PrivatePluginCopy(descriptor, "/proc/self/fd/" + std::to_string(descriptor)));
}

PrivatePluginCopy::PrivatePluginCopy(int descriptor, std::string path)
    : fileDescriptor(descriptor), loadPath(std::move(path)) {}

PrivatePluginCopy::~PrivatePluginCopy() { close(fileDescriptor); }
#endif

}  // namespace velmar::host
