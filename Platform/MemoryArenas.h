#pragma once

namespace Platform {

// Keeps the C library's allocator from hoarding freed pictures. By default every thread that
// allocates may get an arena of its own (up to eight per core), and once a large buffer has been
// freed, buffers up to that size are carved from those arenas too: picture buffers made on one pool
// thread and freed on another then leave each arena holding memory it never gives back, and a booth's
// resident memory climbs with every session. Call it first thing, before any thread is made.
void boundMemoryArenas();

} // namespace Platform
