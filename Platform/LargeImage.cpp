#include "Platform/LargeImage.h"

#include <sys/mman.h>

#include <cstdlib>

namespace Platform {

namespace {
// The transparent huge page size on x86-64 and most arm64 kernels.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this the ordinary allocator is as good.
constexpr std::size_t kHugePageWorthwhile = std::size_t{8} << 20;
} // namespace

QImage allocateLargeImage(QSize size, QImage::Format format) {
    if (size.isEmpty()) {
        return {};
    }
    const auto bytesPerLine = static_cast<std::size_t>(size.width()) * 4;
    const std::size_t bytes = bytesPerLine * static_cast<std::size_t>(size.height());
    if (bytes < kHugePageWorthwhile) {
        return QImage(size, format);
    }
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = std::aligned_alloc(kHugePage, rounded);
    if (memory == nullptr) {
        return QImage(size, format);
    }
    madvise(memory, rounded, MADV_HUGEPAGE);
    return QImage(
        static_cast<uchar*>(memory), size.width(), size.height(), static_cast<qsizetype>(bytesPerLine),
        format, [](void* block) { std::free(block); }, memory);
}

} // namespace Platform
