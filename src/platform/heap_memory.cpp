#include "platform/heap_memory.h"

#include <malloc.h>

namespace orvane::platform {

void releaseFreedMemory() { ::malloc_trim(0); }

}  // namespace orvane::platform
