#pragma once

namespace velmar::serve {

// The allocator's side of the service's bounded memory, kept here as it is
// the C library's (glibc's) business. Without it, each thread's arena keeps
// the peak of the largest request it served, and glibc raises the size from
// which blocks are mapped apart (so returned at once) to the largest block
// freed, which makes every later large body and answer stay in an arena.
//
// Fixes that size, so that request bodies and answers of more than a
// quarter of a megabyte are mapped and unmapped on their own. Call once,
// before the service's threads start.
void keepLargeBlocksApart();

// Hands the free memory of every arena back to the system; for after large
// requests (it walks the arenas, so not after every request).
void releaseFreeMemory();

}  // namespace velmar::serve
