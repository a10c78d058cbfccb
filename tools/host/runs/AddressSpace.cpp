/*
 * Measures how much address space is left under a limit and what one more thread would take of it,
 * so that a caller can weigh the two. Both figures come from the process's soft limits through
 * limitOf. Where a limit is absent or cannot be read, the functions fall back to `unlimited` or a
 * fixed stack size rather than fail.
 */
#include "host/runs/AddressSpace.h"

#include <cstdio>
#include <limits>

#if defined(__linux__)
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace velmar::host {

namespace {

constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();
constexpr std::size_t workingRoom = std::size_t{64} << 20;

#if defined(__linux__)
// The soft limit of `resource`, or nothing when there is none.
bool limitOf(int resource, std::size_t& bytes) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    bytes = static_cast<std::size_t>(limit.rlim_cur);
    return true;
}
#endif

}  // namespace

std::size_t addressSpaceLeft() {
#if defined(__linux__)
    std::size_t limit = 0;
    if (!limitOf(RLIMIT_AS, limit)) return unlimited;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return unlimited;
    unsigned long pages = 0;
    const int read = std::fscanf(statm, "%lu", &pages);
    std::fclose(statm);
    if (read != 1) return unlimited;
    // The first field of statm is the mapped size in pages: 25600 pages of 4096 bytes are 100 MiB.
    const std::size_t mapped = static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Clamped, because the unsigned difference would wrap to a huge figure.
    return mapped >= limit ? 0 : limit - mapped;
#else
    return unlimited;
#endif
}

std::size_t addressSpacePerThread() {
    // Stands when the stack limit is absent or unlimited; a thread then counts as 8 + 64 = 72 MiB.
    std::size_t stack = std::size_t{8} << 20;
#if defined(__linux__)
    std::size_t limit = 0;
    if (limitOf(RLIMIT_STACK, limit)) stack = limit;
#endif
    return stack + workingRoom;
}

void fitAllocatorToAddressSpaceLimit() {
#if defined(__linux__) && defined(__GLIBC__)
    std::size_t limit = 0;
    if (limitOf(RLIMIT_AS, limit)) mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace velmar::host
