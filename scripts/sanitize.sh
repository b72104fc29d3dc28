#!/usr/bin/env bash
# Builds Lumabo with AddressSanitizer and UndefinedBehaviorSanitizer into ./build-sanitize (or
# $LUMABO_SANITIZE_BUILD_DIR) and runs the tests there; any report fails the run. Run it before closing
# work that touches threads or parsers.
#
#     scripts/sanitize.sh                              every test, through CTest
#     scripts/sanitize.sh omberly_tests link_tests     only these test programs, each run as a whole
#     scripts/sanitize.sh --thread link_tests          with ThreadSanitizer instead, into ./build-tsan
#                                                      (or $LUMABO_TSAN_BUILD_DIR)
#
# The first build takes long; later runs rebuild only what changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

# ThreadSanitizer cannot share a program with AddressSanitizer, so it has a build of its own.
thread=0
if [[ "${1:-}" == "--thread" ]]; then
    thread=1
    shift
fi
if ((thread)); then
    build=${LUMABO_TSAN_BUILD_DIR:-$root/build-tsan}
    flags="-fsanitize=thread -fno-omit-frame-pointer"
else
    build=${LUMABO_SANITIZE_BUILD_DIR:-$root/build-sanitize}
    flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
fi
# Benchmarks are left out: they are never run here.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMABO_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags"

# A race report lets the program go on, so one run shows them all; it still exits non-zero at the end.
# Qt is not built with ThreadSanitizer: what it cannot see synchronised inside Qt is suppressed.
export TSAN_OPTIONS="second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp:${TSAN_OPTIONS:-}"
# Every report ends the program with a non-zero status and its stack; leaks count too.
export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
# Libraries outside the build (Qt, fontconfig, GLib) keep a few allocations for the whole process.
export LSAN_OPTIONS="suppressions=$root/scripts/sanitize-leaks.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=$(mktemp -d)
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT

if (($# == 0)); then
    cmake --build "$build"
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 900
    exit
fi

cmake --build "$build" --target "$@"
export LUMABO_TEST_DATA="$root/tests/data"
status=0
for program in "$@"; do
    echo "sanitize: running $program"
    "$build/tests/$program" || status=1
done
exit "$status"
