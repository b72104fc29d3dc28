#!/usr/bin/env bash
# Installs what is needed, builds Lumabo and starts the booth.
# With no camera attached the booth uses its demo camera.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" --target lumabo
build=${LUMABO_BUILD_DIR:-$root/build}
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "run: no display found; starting the booth on a virtual screen (xvfb-run)"
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$build/SnapwellMac/lumabo"
fi
exec "$build/SnapwellMac/lumabo"
