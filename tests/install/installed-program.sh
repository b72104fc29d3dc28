#!/usr/bin/env bash
# Installs the build into a prefix of its own and starts the installed program from an unrelated folder,
# on folders of its own, with the demo camera and no display: it must come up and quit cleanly on
# SIGTERM, and the installation must hold what a desktop program needs.
#
#     installed-program.sh <cmake> <build folder>
set -euo pipefail
cmake=$1
build=$2

work=$(mktemp -d)
booth=""
cleanup() {
    if [[ -n "$booth" ]] && kill -0 "$booth" 2>/dev/null; then
        kill -KILL "$booth" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "installed-program: $*" >&2
    [[ -f "$work/booth.log" ]] && sed 's/^/    /' "$work/booth.log" >&2
    exit 1
}

prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log" >&2
    fail "cmake --install failed"
}
for file in bin/lumabo share/applications/lumabo.desktop share/icons/hicolor/scalable/apps/lumabo.svg \
    share/lumabo/models; do
    [[ -e "$prefix/$file" ]] || fail "the installation lacks $file"
done
[[ -x "$prefix/bin/lumabo" ]] || fail "bin/lumabo is not executable"
grep -qx 'Exec=lumabo' "$prefix/share/applications/lumabo.desktop" || fail "the desktop entry does not start lumabo"
grep -qx 'Icon=lumabo' "$prefix/share/applications/lumabo.desktop" || fail "the desktop entry names another icon"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/lumabo.desktop" || fail "the desktop entry is not valid"
fi

mkdir -p "$work/home" "$work/elsewhere" "$work/runtime"
chmod 0700 "$work/runtime"
cd "$work/elsewhere"
env -u LUMABO_MODEL_DIR \
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime" LUMABO_DATA_DIR="$work/data" \
    SNAPWELL_DEMO_CAMERA=1 QT_QPA_PLATFORM=offscreen \
    "$prefix/bin/lumabo" >"$work/booth.log" 2>&1 &
booth=$!

# Bounded: the wait guards against a hang, it does not time the start.
started=""
for _ in $(seq 600); do
    if grep -q 'Lumabo: booth started' "$work/booth.log"; then
        started=yes
        break
    fi
    kill -0 "$booth" 2>/dev/null || break
    sleep 0.1
done
[[ -n "$started" ]] || fail "the installed program did not start"
[[ -f "$work/data/lumabo.lock" ]] || fail "the installed program did not take its data folder"

kill -TERM "$booth"
status=0
wait "$booth" || status=$?
booth=""
((status == 0)) || fail "the installed program ended with status $status on SIGTERM"
[[ ! -e "$work/data/lumabo.lock" ]] || fail "the installed program left its lock behind"
echo "installed-program: the program installed into $prefix ran and quit cleanly"
