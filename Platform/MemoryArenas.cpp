#include "Platform/MemoryArenas.h"

#include <malloc.h>

namespace Platform {

namespace {
// Two arenas: the GUI thread and the workers rarely allocate at the same instant, and a picture's
// buffers dwarf what the allocator's locks cost.
constexpr int kArenas = 2;
} // namespace

void boundMemoryArenas() {
    mallopt(M_ARENA_MAX, kArenas);
}

} // namespace Platform
