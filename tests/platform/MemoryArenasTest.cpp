#include "Platform/MemoryArenas.h"

#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

long minorFaultsOfThisThread() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Takes a buffer of `bytes`, writes all of it and lets it go; the pages the system had to map and
// zero for it meanwhile.
long faultsToFillABuffer(size_t bytes, int value) {
    const long before = minorFaultsOfThisThread();
    void* buffer = std::malloc(bytes);
    if (buffer == nullptr) {
        std::_Exit(3);
    }
    std::memset(buffer, value, bytes);
    // Written for nobody to read: keeps the compiler from leaving the writing out.
    asm volatile("" : : "r"(buffer) : "memory");
    std::free(buffer);
    return minorFaultsOfThisThread() - before;
}

long residentBytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return resident * 4096;
}

// How far the resident memory fell when freed memory was handed back, after a worker had made and
// freed pictures worth `kFreed` bytes inside its heap (the last picture kept, so that the heap's end is
// not free and nothing goes back by itself).
constexpr long kFreed = 48L << 20;

long handedBackAfterPicturesFreed() {
    constexpr size_t kPicture = size_t(2) << 20;
    constexpr int kPictures = int(kFreed / long(kPicture));
    long fallen = 0;
    std::thread worker([&fallen] {
        // Once one picture of this size has come and gone, the next ones come from the heap.
        void* first = std::malloc(kPicture);
        // Kept from being left out by the compiler, as a pair of calls with nothing between.
        asm volatile("" : : "r"(first) : "memory");
        std::free(first);
        std::vector<void*> pictures;
        for (int i = 0; i <= kPictures; ++i) {
            pictures.push_back(std::malloc(kPicture));
            std::memset(pictures.back(), i + 1, kPicture);
        }
        for (int i = 0; i < kPictures; ++i) {
            std::free(pictures[size_t(i)]);
        }
        const long before = residentBytes();
        Platform::handBackFreedMemory();
        fallen = before - residentBytes();
        std::free(pictures.back());
    });
    worker.join();
    return fallen;
}

} // namespace

// Pictures are made, freed and made again on workers all through a session: once the allocator has
// seen a picture's size, the next picture of that size takes memory it already holds, rather than
// memory mapped and zeroed afresh. In a process of its own, set up as the program's start sets it up.
TEST(MemoryArenas, APictureTakenAgainIsNotMappedAfresh) {
    // Pages faulted in and memory handed back are the allocator's doing: a sanitizer's is not measured.
    if (TestSupport::sanitizerAllocator) {
        GTEST_SKIP() << TestSupport::sanitizerAllocatorSkip;
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Platform::boundMemoryArenas();
            // A 2560 × 1920 picture, as the demo camera hands out, four bytes a pixel.
            constexpr size_t kPicture = size_t(2560) * 1920 * 4;
            constexpr long kPages = long(kPicture / 4096);
            long faults = 0;
            std::thread worker([&faults] {
                for (int round = 0; round < 4; ++round) {
                    faults = faultsToFillABuffer(kPicture, round);
                }
            });
            worker.join();
            std::fprintf(stderr, "the fourth picture faulted in %ld of its %ld pages\n", faults, kPages);
            std::_Exit(faults < kPages / 10 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// What a session's pictures took goes back to the system when it is handed back, in a process set up
// as the program's; a process that kept the C library's defaults (a test, a benchmark comparing
// against them) is left as it is.
TEST(MemoryArenas, FreedPicturesGoBackToTheSystemWhenHandedBack) {
    // Pages faulted in and memory handed back are the allocator's doing: a sanitizer's is not measured.
    if (TestSupport::sanitizerAllocator) {
        GTEST_SKIP() << TestSupport::sanitizerAllocatorSkip;
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool bounded : {true, false}) {
        EXPECT_EXIT(
            {
                if (bounded) {
                    Platform::boundMemoryArenas();
                }
                const long fallen = handedBackAfterPicturesFreed();
                std::fprintf(stderr, "%ld MiB of %ld went back\n", fallen >> 20, kFreed >> 20);
                std::_Exit((bounded ? fallen > kFreed / 2 : fallen < kFreed / 8) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (bounded ? "set up as the program's" : "with the library's defaults");
    }
}
