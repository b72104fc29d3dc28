// The benchmarks' entry: the process's memory is set up as the program's own start sets it up, before
// anything allocates or a thread is made, so that a figure measures the program as shipped.
//
// LUMABO_BENCH_MEMORY=glibc leaves the C library's allocator as it comes instead, for comparing the two
// in alternating runs (bench/memory-settings.sh).
//
// LUMABO_BENCH_SMOKE=1 runs each benchmark once, at its least: bench/smoke.sh, with bench/BenchSmoke.h.

#include "Platform/MemoryArenas.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* memory = std::getenv("LUMABO_BENCH_MEMORY");
    if (memory == nullptr || *memory == '\0' || std::strcmp(memory, "program") == 0) {
        Platform::boundMemoryArenas();
    } else if (std::strcmp(memory, "glibc") != 0) {
        std::fprintf(stderr, "LUMABO_BENCH_MEMORY is \"program\" or \"glibc\", not \"%s\"\n", memory);
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::AddCustomContext("memory", memory != nullptr && *memory != '\0' ? memory : "program");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
