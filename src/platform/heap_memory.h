#pragma once
// The process's heap as the allocator keeps it: handing freed memory back
// to the system after a burst of work, which glibc otherwise keeps in its
// per-thread arenas.

namespace orvane::platform {

// Returns the free pages of every allocator arena to the system. Takes time
// in proportion to the heap: for after a burst, not for a hot loop.
void releaseFreedMemory();

}  // namespace orvane::platform
