// Handing the allocator's free memory back to the system.
#pragma once

namespace vm {

// Gives the allocator's free memory back to the system (malloc_trim on glibc). Called after
// work that built large temporaries (an index rebuild, the start-up), so that the process does
// not keep its peak for good. Takes a few milliseconds on a large heap: never under the state
// lock.
void release_free_memory();

}  // namespace vm
