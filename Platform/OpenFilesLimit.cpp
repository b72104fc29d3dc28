/*
 * Raises the process's soft limit of open files and shares out descriptors from it. The limit
 * lives in the kernel and is read afresh on each call, so a budget profits from the raise only
 * when it is taken afterwards.
 */
#include "Platform/OpenFilesLimit.h"

#include "Platform/PlatformLog.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace Platform {

namespace {

// The system's ceiling for any process's descriptors; a hard limit of "unlimited" cannot be the soft
// limit of open files, this can.
rlim_t systemCeiling() {
    // Zero stands for "couldn't be read"; the caller then makes no second attempt, since zero is
    // never above the current limit.
    rlim_t ceiling = 0;
    if (std::FILE* file = std::fopen("/proc/sys/fs/nr_open", "re")) {
        unsigned long long read = 0;
        if (std::fscanf(file, "%llu", &read) == 1) {
            ceiling = static_cast<rlim_t>(read);
        }
        std::fclose(file);
    }
    return ceiling;
}

long asLong(rlim_t value) {
    return value == RLIM_INFINITY || value > static_cast<rlim_t>(LONG_MAX) ? LONG_MAX
                                                                           : static_cast<long>(value);
}

} // namespace

long raiseOpenFilesLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return openFilesLimit();
    }
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // Only an unlimited hard limit gets a second attempt, and only with a ceiling above the
        // present soft limit, so the limit is never lowered.
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0 && limit.rlim_max == RLIM_INFINITY) {
            const rlim_t ceiling = systemCeiling();
            if (ceiling > limit.rlim_cur) {
                raised.rlim_cur = ceiling;
                ::setrlimit(RLIMIT_NOFILE, &raised);
            }
        }
    }
    const long now = openFilesLimit();
    if (now < lowOpenFilesLimit) {
        qCWarning(lcPlatform).noquote()
            << QStringLiteral("OpenFilesLimit: this booth may open only %1 files at once; a limit of at "
                              "least %2 keeps busy events from running short")
                   .arg(now)
                   .arg(lowOpenFilesLimit);
    }
    return now;
}

long openFilesLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return LONG_MAX;
    }
    return asLong(limit.rlim_cur);
}

int networkFaceBudget(int fixedMax) {
    // With a limit of 4096 the quarter is 1024, so a `fixedMax` of 200 stays 200; with 400 it is
    // 100. A limit under 4 gives 0, raised to 1.
    const long quarter = openFilesLimit() / 4;
    return static_cast<int>(std::max(1L, std::min<long>(quarter, fixedMax)));
}

} // namespace Platform
