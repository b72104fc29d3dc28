// Preloaded into the real program by its process tests: the thread that opens a file whose name ends in
// `heldOpenName` says so on the standard error and never comes back, as a read from a disk that stopped
// answering. Every other open goes through unchanged.

// The checked inline forms of open() would stand in the way of these definitions.
#undef _FORTIFY_SOURCE

#include "HeldOpen.h"

#include <cstdarg>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using OpenAt = int (*)(int, const char*, int, ...);
using Open = int (*)(const char*, int, ...);

void holdIfNamed(const char* path) {
    if (path == nullptr) {
        return;
    }
    const size_t length = std::strlen(path);
    const size_t suffix = std::strlen(heldOpenName);
    if (length < suffix || std::strcmp(path + length - suffix, heldOpenName) != 0) {
        return;
    }
    const char said[] = "held open: ";
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, said, sizeof said - 1);
    written = ::write(STDERR_FILENO, path, length);
    written = ::write(STDERR_FILENO, "\n", 1);
    for (;;) {
        ::pause();
    }
}

} // namespace

// The mode is read only when the flags say there is one, as the C library does.
#define LUMABO_MODE_ARGUMENT(flags)                                                                          \
    mode_t mode = 0;                                                                                         \
    if (((flags) & (O_CREAT | O_TMPFILE)) != 0) {                                                            \
        va_list arguments;                                                                                   \
        va_start(arguments, flags);                                                                          \
        mode = static_cast<mode_t>(va_arg(arguments, int));                                                  \
        va_end(arguments);                                                                                   \
    }

extern "C" {

int openat(int directory, const char* path, int flags, ...) {
    LUMABO_MODE_ARGUMENT(flags)
    holdIfNamed(path);
    static const auto real = reinterpret_cast<OpenAt>(::dlsym(RTLD_NEXT, "openat"));
    return real(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
    LUMABO_MODE_ARGUMENT(flags)
    holdIfNamed(path);
    static const auto real = reinterpret_cast<OpenAt>(::dlsym(RTLD_NEXT, "openat64"));
    return real(directory, path, flags, mode);
}

int open(const char* path, int flags, ...) {
    LUMABO_MODE_ARGUMENT(flags)
    holdIfNamed(path);
    static const auto real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open"));
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    LUMABO_MODE_ARGUMENT(flags)
    holdIfNamed(path);
    static const auto real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open64"));
    return real(path, flags, mode);
}

} // extern "C"
