#include "Platform/MemoryArenas.h"

#include <atomic>

#include <malloc.h>

namespace Platform {

namespace {
// Two arenas: the GUI thread and the workers rarely allocate at the same instant, and a picture's
// buffers dwarf what the allocator's locks cost. The mapping threshold stays the library's own, which
// rises to the size of the largest buffer freed (up to 32 MiB): a picture made again takes the memory
// its predecessor left, instead of memory mapped and zeroed afresh for each one.
constexpr int kArenas = 2;

std::atomic<bool> bounded{false};
std::atomic<long> handBacks{0};
} // namespace

void boundMemoryArenas() {
    mallopt(M_ARENA_MAX, kArenas);
    bounded.store(true, std::memory_order_relaxed);
}

void handBackFreedMemory() {
    if (bounded.load(std::memory_order_relaxed)) {
        malloc_trim(0);
    }
    handBacks.fetch_add(1, std::memory_order_relaxed);
}

long handBacksRun() {
    return handBacks.load(std::memory_order_relaxed);
}

} // namespace Platform
