#pragma once

// Whether this program runs on a sanitizer's allocator instead of the C library's. AddressSanitizer and
// ThreadSanitizer bring their own: a freed block waits in a quarantine before it is handed out again,
// blocks carry red zones, shadow memory grows with what is touched, and mallopt and malloc_trim do nothing.
// What a test measures of the allocator there (pages mapped, memory kept or handed back, a peak) is the
// sanitizer's, not the code's.

#include <dlfcn.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMABO_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LUMABO_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace TestSupport {

#ifdef LUMABO_SANITIZER_ALLOCATOR
inline constexpr bool sanitizerAllocator = true;
#else
inline constexpr bool sanitizerAllocator = false;
#endif

// The reason a test that measures the allocator gives for skipping in such a build.
inline constexpr char sanitizerAllocatorSkip[] =
    "measures the C library's allocator, which this build's sanitizer replaces with its own";

// Whether UndefinedBehaviorSanitizer checks calls against their objects' dynamic types in this program. To
// learn whether an object's memory can be read it opens a pipe, the first time a type is met at a call: with
// every descriptor taken, it calls a whole object's vptr invalid and ends the program.
inline bool dynamicTypesChecked() {
    return ::dlsym(RTLD_DEFAULT, "__ubsan_handle_dynamic_type_cache_miss") != nullptr;
}

} // namespace TestSupport
