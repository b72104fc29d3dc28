#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build=${LUMABO_BUILD_DIR:-$root/build}
export QT_QPA_PLATFORM=offscreen
# Tests keep their runtime files out of the user's session.
export XDG_RUNTIME_DIR=$(mktemp -d)
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
# The JUnit report keeps every test's output (passed ones up to 64 KiB), so skipped tests can be listed
# with the reasons they gave.
report="$build/ctest-report.xml"
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 \
    --output-junit "$report" --test-output-size-passed 65536 || status=$?
python3 "$root/scripts/skipped-tests.py" "$report" || true
exit "$status"
