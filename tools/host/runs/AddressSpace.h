#pragma once

#include <cstddef>

namespace velmar::host {

// Running within a limit on the address space (ulimit -v, RLIMIT_AS), where
// every thread takes its stack from the limit and, by default, the C
// library's allocator reserves a heap of 64 MB for each further thread.

// Bytes of address space the process may still map: the limit less what is
// mapped now. The largest size_t when there is no limit (or it cannot be read).
std::size_t addressSpaceLeft();

// The address space one more grouping thread takes, with the room it works in:
// its stack (the stack limit, as the C library sizes thread stacks) and 64 MB.
std::size_t addressSpacePerThread();

// Under a limit on the address space, has the allocator share two heaps among
// all threads instead of reserving one per thread, so that the limit holds
// threads and data rather than reservations. Does nothing without a limit;
// call it before any thread is started.
void fitAllocatorToAddressSpaceLimit();

}  // namespace velmar::host
