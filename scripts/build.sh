#!/usr/bin/env bash
# Configures and builds Lumabo into ./build (or $LUMABO_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMABO_BUILD_DIR:-$root/build}
export CCACHE_BASEDIR="$root"
# Worktrees of one checkout share the cache; the debug info keeps paths relative to the base.
export CCACHE_NOHASHDIR=1
werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMABO_WERROR=$werror
cmake --build "$build" "$@"
