#include "platform/heap_memory.h"

#include <malloc.h>

namespace orvane::platform {

void limitAllocatorArenas(int arenas) { ::mallopt(M_ARENA_MAX, arenas); }

void releaseFreedMemory() { ::malloc_trim(0); }

}  // namespace orvane::platform
