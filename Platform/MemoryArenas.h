#pragma once

namespace Platform {

// Holds the C library's allocator to a few arenas. By default every thread that allocates may get an
// arena of its own (up to eight per core); picture buffers made on one pool thread and freed on
// another then leave each arena holding freed memory it never gives back, and a booth's resident
// memory climbs with every session. Call it first thing, before any thread is made.
void boundMemoryArenas();

} // namespace Platform
