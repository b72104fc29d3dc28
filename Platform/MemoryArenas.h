#pragma once

namespace Platform {

// Keeps the C library's allocator from hoarding freed pictures. By default every thread that
// allocates may get an arena of its own (up to eight per core), each keeping what was freed in it:
// picture buffers made on one pool thread and freed on another then leave many arenas holding memory
// they never give back, and a booth's resident memory climbs with every session. Bounds them to two,
// and lets `handBackFreedMemory` work. Call it first thing, before any thread is made.
void boundMemoryArenas();

// Gives the pages freed inside the allocator's heaps back to the system, not only those at a heap's
// end, so that what the guests' pictures took is not kept while the booth stands idle. It walks every arena,
// holding each while it does: call it on a worker, at a quiet moment (a booth standing idle). Does
// nothing in a process that did not bound its arenas.
void handBackFreedMemory();

// How many times `handBackFreedMemory` has run in this process, whether it did anything or not: lets a
// test, which keeps the library's defaults, see when the booth hands memory back.
long handBacksRun();

} // namespace Platform
