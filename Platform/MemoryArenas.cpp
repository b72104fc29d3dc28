#include "Platform/MemoryArenas.h"

#include <malloc.h>

namespace Platform {

namespace {
// Two arenas: the GUI thread and the workers rarely allocate at the same instant, and a picture's
// buffers dwarf what the allocator's locks cost.
constexpr int kArenas = 2;
// Buffers from this size on (a quarter of a 1024×1024 picture and up) are mapped from the system on
// their own and given back the moment they are freed, whichever thread frees them. A fixed threshold
// also stops glibc from raising it after each large free.
constexpr int kMappedFrom = 1 << 20;
} // namespace

void boundMemoryArenas() {
    mallopt(M_ARENA_MAX, kArenas);
    mallopt(M_MMAP_THRESHOLD, kMappedFrom);
}

} // namespace Platform
