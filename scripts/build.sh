#!/usr/bin/env bash
# Configures and builds Lumabo into ./build (or $LUMABO_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMABO_BUILD_DIR:-$root/build}
export CCACHE_BASEDIR="$root"
# Worktrees of one checkout share the cache for the product's objects when each builds into the same
# folder under its own root (./build): paths under the root are hashed relative to it. The test
# programs' objects are never shared between worktrees: every test assertion writes its file's absolute
# path (__FILE__, from the unity files' absolute includes) into the compiled code, so each worktree
# compiles its tests afresh.
export CCACHE_NOHASHDIR=1
werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMABO_WERROR=$werror
cmake --build "$build" "$@"
