#!/usr/bin/env bash
# Runs scripts/run.sh as a newcomer would without a desktop session (no XDG_RUNTIME_DIR), with its
# install and build steps standing aside and a stand-in for the program that notes the runtime folder
# it was given. The program must get a private runtime folder (mode 700) that is gone after the run,
# and Qt's own fallback folder must not be made.
#
#     run-script.sh <source folder>
set -euo pipefail
source=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "run-script: $*" >&2
    exit 1
}

mkdir -p "$work/root/scripts" "$work/build/SnapwellMac"
cp "$source/scripts/run.sh" "$work/root/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$work/root/scripts/install-deps.sh"
printf '#!/bin/sh\nexit 0\n' >"$work/root/scripts/build.sh"
cat >"$work/build/SnapwellMac/lumabo" <<'PROGRAM'
#!/usr/bin/env bash
{
    echo "dir=${XDG_RUNTIME_DIR:-}"
    [[ -n "${XDG_RUNTIME_DIR:-}" ]] && echo "mode=$(stat -c %a "$XDG_RUNTIME_DIR")"
} >"$NOTES"
exit 0
PROGRAM
chmod +x "$work/root/scripts/"*.sh "$work/build/SnapwellMac/lumabo"

fallback="/tmp/runtime-$(id -un)"
existed=false
[[ -e "$fallback" ]] && existed=true

env -u XDG_RUNTIME_DIR -u WAYLAND_DISPLAY DISPLAY=:0 SNAPWELL_DEMO_CAMERA=1 NOTES="$work/notes" \
    LUMABO_BUILD_DIR="$work/build" "$work/root/scripts/run.sh" >"$work/run.log" 2>&1 ||
    fail "run.sh failed: $(cat "$work/run.log")"

[[ -f "$work/notes" ]] || fail "the program was not started"
dir=$(sed -n 's/^dir=//p' "$work/notes")
mode=$(sed -n 's/^mode=//p' "$work/notes")
[[ -n "$dir" ]] || fail "the program got no XDG_RUNTIME_DIR"
[[ "$mode" == 700 ]] || fail "the runtime folder $dir has mode $mode, not 700"
[[ ! -e "$dir" ]] || fail "the runtime folder $dir is left behind"
if ! $existed && [[ -e "$fallback" ]]; then
    fail "Qt's fallback folder $fallback was made"
fi
echo "run-script: the program ran with a private runtime folder, removed afterwards"
