#!/usr/bin/env bash
# What an idle booth costs: the booth with its demo camera (15 frames a second) on its welcome screen,
# full screen on a 1920 × 1080 Xvfb screen, with throw-away home folders. After a settling time, reads every thread's user + system
# time from /proc at the start and end of the measured stretch and prints each thread's share of one
# core, the process's and the X server's.
#
#   bench/idle-booth.sh <lumabo binary> <seconds> [screenshot.png]
#
# Run it under the bench lock on the bench cores, e.g.
#   flock /tmp/bench.lock taskset -c 4-7 bench/idle-booth.sh build-rel/SnapwellMac/lumabo 150
set -euo pipefail
lumabo=$(realpath "$1")
seconds=$2
shot=${3:-}
settle=${SETTLE_SECONDS:-15}

work=$(mktemp -d)
runner=""
cleanup() {
    if [[ -n "$runner" ]] && kill -0 "$runner" 2>/dev/null; then
        [[ -s "$work/pid" ]] && kill -TERM "$(cat "$work/pid")" 2>/dev/null || true
        wait "$runner" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work"/{home,config,data,cache,runtime}
chmod 700 "$work/runtime"

HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    XDG_RUNTIME_DIR="$work/runtime" SNAPWELL_DEMO_CAMERA=1 LUMABO_FULL_SCREEN=1 QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    sh -c 'echo "$XAUTHORITY" >"$0/xauth"; echo "$DISPLAY" >"$0/display"; echo $$ >"$0/pid"; exec "$1"' "$work" "$lumabo" \
    >"$work/log" 2>&1 &
runner=$!
for _ in $(seq 100); do
    [[ -s "$work/pid" ]] && break
    sleep 0.1
done
pid=$(cat "$work/pid")
sleep "$settle"
kill -0 "$pid" 2>/dev/null || { echo "idle-booth: the booth quit:" >&2; cat "$work/log" >&2; exit 1; }
# The X server is the one child of xvfb-run that is not the booth.
xserver=$(ps -o pid= --ppid "$runner" | awk -v booth="$pid" '$1 != booth { print $1; exit }')

# tid name ticks, one line per thread of $1 (name in /proc/<pid>/task/<tid>/stat is in parentheses,
# and may hold spaces).
sample() {
    local task
    for task in /proc/"$1"/task/*; do
        local stat
        stat=$(cat "$task/stat" 2>/dev/null) || continue
        local rest=${stat##*) }
        read -r -a fields <<<"$rest"
        local name=${stat#*(}
        name=${name%)*}
        echo "${task##*/}|$name|$((fields[11] + fields[12]))"
    done
}
process_ticks() {
    local stat rest
    stat=$(cat /proc/"$1"/stat)
    rest=${stat##*) }
    read -r -a fields <<<"$rest"
    echo $((fields[11] + fields[12]))
}

sample "$pid" >"$work/before"
booth0=$(process_ticks "$pid")
x0=$([[ -n "$xserver" ]] && process_ticks "$xserver" || echo 0)
start=$(date +%s.%N)
sleep "$seconds"
sample "$pid" >"$work/after"
booth1=$(process_ticks "$pid")
x1=$([[ -n "$xserver" ]] && process_ticks "$xserver" || echo 0)
end=$(date +%s.%N)
if [[ -n "$shot" ]]; then
    # netpbm's converters where ImageMagick is missing.
    if command -v xwdtopnm >/dev/null && command -v pnmtopng >/dev/null; then
        XAUTHORITY=$(cat "$work/xauth") xwd -root -display "$(cat "$work/display")" | xwdtopnm 2>/dev/null |
            pnmtopng >"$shot"
    else
        XAUTHORITY=$(cat "$work/xauth") xwd -root -display "$(cat "$work/display")" | convert xwd:- "$shot"
    fi
fi

hz=$(getconf CLK_TCK)
awk -F'|' -v hz="$hz" -v wall="$(echo "$end - $start" | bc)" \
    -v booth="$((booth1 - booth0))" -v x="$((x1 - x0))" '
    NR == FNR { before[$1] = $3; next }
    { d = $3 - ($1 in before ? before[$1] : 0); if (d > 0) { byName[$2] += d; count[$2]++ } }
    END {
        printf "wall %.1f s  booth %.2f %% of one core  X server %.2f %%\n", wall, 100 * booth / hz / wall,
            100 * x / hz / wall
        for (n in byName) printf "  %-22s %2d thread(s) %6.2f %%\n", n, count[n], 100 * byName[n] / hz / wall
    }' "$work/before" "$work/after"
