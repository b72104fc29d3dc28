#!/usr/bin/env bash
# Installs what is needed, builds Lumabo and starts the booth.
#
# On a machine without a video device (webcam or capture card) the booth is started with its demo
# camera. Without a display it runs on a virtual screen. Ctrl-C, or SIGTERM/SIGHUP to this script,
# quits the booth cleanly and leaves no process behind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" --target lumabo
build=${LUMABO_BUILD_DIR:-$root/build}
lumabo="$build/SnapwellMac/lumabo"

if [[ -z "${SNAPWELL_DEMO_CAMERA:-}" ]] && ! compgen -G "/dev/video*" >/dev/null; then
    echo "run: this machine has no video device (/dev/video*); starting the booth with its demo camera" \
        "(SNAPWELL_DEMO_CAMERA=1)"
    export SNAPWELL_DEMO_CAMERA=1
fi

runtime_ok() {
    [[ -n "${XDG_RUNTIME_DIR:-}" && -d "$XDG_RUNTIME_DIR" && -O "$XDG_RUNTIME_DIR" ]] &&
        [[ $(stat -c %a "$XDG_RUNTIME_DIR") == 700 ]]
}

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]] && runtime_ok; then
    exec "$lumabo"
fi

work=$(mktemp -d)
xvfb=""
app=""
# Without a session (as root, or over ssh) there is no runtime folder of the user's: the booth gets a
# private one for this run, so that Qt neither warns nor leaves one of its own behind in /tmp.
if ! runtime_ok; then
    mkdir -m 700 "$work/runtime"
    export XDG_RUNTIME_DIR="$work/runtime"
fi
cleanup() {
    if [[ -n "$app" ]] && kill -0 "$app" 2>/dev/null; then
        kill -TERM "$app" 2>/dev/null || true
        wait "$app" 2>/dev/null || true
    fi
    if [[ -n "$xvfb" ]]; then
        kill -TERM "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

run_booth() {
    "$lumabo" &
    app=$!
    # The booth quits cleanly on SIGTERM; the script waits for it, then tidies up after it.
    trap 'kill -TERM "$app" 2>/dev/null || true' TERM INT HUP
    status=0
    while :; do
        wait "$app" && status=0 || status=$?
        kill -0 "$app" 2>/dev/null || break
    done
    app=""
    exit "$status"
}

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    run_booth
fi

echo "run: no display found; starting the booth on a virtual screen (Xvfb, 1920x1080)"
# Its own session, so that a Ctrl-C meant for the booth does not take the screen away under it.
setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [[ -s "$work/display" ]] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
done
if [[ ! -s "$work/display" ]]; then
    echo "run: the virtual screen did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY
# Nothing else is on the virtual screen: the booth fills it.
export LUMABO_FULL_SCREEN=1
run_booth
