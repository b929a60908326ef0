// The allocator's settings for the server process and the hand-back of free memory.
#pragma once

namespace vm {

// Bounds the number of allocator arenas (glibc keeps one per thread that ever contended, and
// each keeps its peak), set once at start-up before the server's threads start.
void configure_allocator();

// Gives the allocator's free memory back to the system (malloc_trim on glibc). Called after
// work that built large temporaries (an index rebuild, the start-up), so that the process does
// not keep its peak for good. Takes a few milliseconds on a large heap: never under the state
// lock.
void release_free_memory();

}  // namespace vm
