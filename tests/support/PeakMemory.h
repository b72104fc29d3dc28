#pragma once

// The most resident memory a piece of work takes above what the process held before it, as the kernel
// counts it: freed memory is handed back first, then the process's peak is reset to what it holds.

#include "support/Sanitizers.h"

#include <QByteArray>
#include <QFile>

#include <malloc.h>

#include <optional>

namespace PeakMemory {

namespace detail {
inline qint64 statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}
} // namespace detail

// Why `above` gave none.
inline const char* whyNone() {
    return TestSupport::sanitizerAllocator ? TestSupport::sanitizerAllocatorSkip
                                           : "this kernel lets no process reset its peak memory";
}

// Bytes above the memory held before `work`, at its peak; none where the kernel lets no process reset
// its peak, or under a sanitizer, whose allocator's quarantine, red zones and shadow would be measured.
template <typename Work>
std::optional<qint64> above(Work&& work) {
    if (TestSupport::sanitizerAllocator) {
        work();
        return std::nullopt;
    }
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) {
        return std::nullopt;
    }
    clear.close();
    const qint64 before = detail::statusKiB("VmRSS:");
    work();
    const qint64 peak = detail::statusKiB("VmHWM:");
    if (before < 0 || peak < 0) {
        return std::nullopt;
    }
    return (peak - before) * 1024;
}

} // namespace PeakMemory
