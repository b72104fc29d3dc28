#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// A smoke run (LUMABO_BENCH_SMOKE=1, as bench/smoke.sh runs the program) runs every benchmark once and as
// briefly as it goes, to show that each runs to its end; its figures mean nothing. Outside one, each of
// these gives the benchmark's own figure.
namespace BenchSmoke {

inline bool on() {
    // Read at registration, before main: the environment is the process's from the start.
    static const bool smoke = [] {
        const char* value = std::getenv("LUMABO_BENCH_SMOKE");
        return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
    }();
    return smoke;
}

// `full`, or in a smoke run the least that still takes every step.
template <class T>
T orLeast(T full, T least) {
    return on() ? least : full;
}

// For Iterations: one in a smoke run.
inline benchmark::IterationCount iterations(benchmark::IterationCount count) {
    return on() ? 1 : count;
}

// For MinTime: in a smoke run so short that the first iteration ends the run.
inline double minTime(double seconds) {
    return on() ? 1e-9 : seconds;
}

// For Apply: each of the arguments in turn, the least first; a smoke run takes only that one.
template <int64_t Least, int64_t... Larger>
void args(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(Least);
    if (!on()) {
        (benchmark->Arg(Larger), ...);
    }
}

} // namespace BenchSmoke
