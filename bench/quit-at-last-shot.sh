#!/usr/bin/env bash
# How long the booth takes to end when SIGTERM comes at a session's last shot: the booth with its demo
# camera, full screen on a 1920 × 1080 Xvfb screen, on throw-away folders; xdotool taps a guest session
# into being (the welcome screen, then the first layout), and SIGTERM goes as the session's last shot
# reaches the work folder. Prints, per run, the time from the signal to the process's end, whether the
# end was cut short, and where the session's shots are once the booth has started again (saved in an
# event, or set aside in "unsaved"), and where the time went: when the event loop read the signal, when
# the booth's last line was written, and the rest until the process was gone.
#
#   bench/quit-at-last-shot.sh <lumabo binary> [runs] [shots of the first layout]
#
# Needs xvfb-run and xdotool. For the figures under load, run it beside `stress-ng --cpu 8`.
set -euo pipefail
lumabo=$(realpath "$1")
runs=${2:-10}
shots=${3:-4}
# Where the first layout card (the shipped "Grid", four shots) lies on a 1920 × 1080 screen.
card_x=${CARD_X:-264}
card_y=${CARD_Y:-699}

for tool in xvfb-run xdotool; do
    command -v "$tool" >/dev/null || { echo "quit-at-last-shot: needs $tool" >&2; exit 2; }
done

# Seconds since boot, as the booth's lines are stamped.
now() { cut -d' ' -f1 /proc/uptime; }
# The process has ended once it is gone or a zombie.
ended() { [[ ! -r /proc/$1/stat ]] || [[ $(awk '{print $3}' /proc/"$1"/stat 2>/dev/null) == Z ]]; }
count_shots() { find "$1" -maxdepth 1 -name 'capture-*' ! -name '*.lumabo-tmp-*' 2>/dev/null | wc -l; }

# Starts the booth on the run's folders; its process id goes to "$work/pid".
start_booth() {
    local work=$1
    rm -f "$work/pid"
    # Its gallery and device link on loopback, as a booth built by the tests.
    HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
        XDG_RUNTIME_DIR="$work/runtime" LUMABO_DATA_DIR="$work/booth" SNAPWELL_DEMO_CAMERA=1 \
        LUMABO_GALLERY_LOOPBACK=1 LUMABO_LINK_LOOPBACK=1 LUMABO_FULL_SCREEN=1 QT_QPA_PLATFORM=xcb \
        QT_MESSAGE_PATTERN='@%{time boot} %{message}' \
        xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
        sh -c 'echo "$XAUTHORITY" >"$0/xauth"; echo "$DISPLAY" >"$0/display"; echo $$ >"$0/pid"; exec "$1"' \
        "$work" "$lumabo" >"$work/log" 2>&1 &
    runner=$!
    for _ in $(seq 600); do
        grep -q "Lumabo: booth started" "$work/log" 2>/dev/null && break
        sleep 0.1
    done
}

one_run() {
    local work runner pid
    work=$(mktemp -d)
    mkdir -p "$work"/{home,config,data,cache,runtime}
    chmod 700 "$work/runtime"
    start_booth "$work"
    pid=$(cat "$work/pid")
    if ! grep -q "Lumabo: booth started" "$work/log"; then
        echo "quit-at-last-shot: the booth did not start:" >&2
        cat "$work/log" >&2
        kill -KILL "$pid" 2>/dev/null || true
        wait "$runner" 2>/dev/null || true
        rm -rf "$work"
        return 1
    fi
    export DISPLAY XAUTHORITY
    DISPLAY=$(cat "$work/display")
    XAUTHORITY=$(cat "$work/xauth")
    # The welcome screen's tap and the first layout's, again until the first shot comes: a busy booth
    # may show its camera or its layouts late.
    local attempt
    for attempt in 1 2 3 4 5 6; do
        sleep 2
        xdotool mousemove 960 540 click 1
        sleep 2
        xdotool mousemove "$card_x" "$card_y" click 1
        for _ in $(seq 100); do
            (($(count_shots "$work/booth/tmp") > 0)) && break 2
            sleep 0.1
        done
    done
    local t0="" t1
    for _ in $(seq 3000); do
        if (($(count_shots "$work/booth/tmp") >= shots)); then
            t0=$(now)
            kill -TERM "$pid"
            break
        fi
        sleep 0.01
    done
    if [[ -z "$t0" ]]; then
        echo "quit-at-last-shot: no session of $shots shots came (see CARD_X, CARD_Y):" >&2
        tail -20 "$work/log" >&2
        kill -KILL "$pid" 2>/dev/null || true
        wait "$runner" 2>/dev/null || true
        rm -rf "$work"
        return 1
    fi
    while ! ended "$pid"; do
        sleep 0.002
    done
    t1=$(now)
    wait "$runner" 2>/dev/null || true
    local cut=""
    grep -q "ended without waiting\|quitting took too long" "$work/log" && cut=" (cut short)"
    # Stamped lines: the signal read by the event loop, and the last line before the end.
    local read_at last_at phases
    read_at=$(grep -m1 "Lumabo: quitting on" "$work/log" | sed -n 's/^@ *\([0-9.]*\) .*/\1/p')
    last_at=$(grep '^@ *[0-9]' "$work/log" | tail -1 | sed -n 's/^@ *\([0-9.]*\) .*/\1/p')
    phases=$(printf 'loop read the signal at %s s, last line at %s s' \
        "$( [[ -n "$read_at" ]] && echo "$read_at - $t0" | bc -l | xargs printf '%.3f' || echo '-')" \
        "$( [[ -n "$last_at" ]] && echo "$last_at - $t0" | bc -l | xargs printf '%.3f' || echo '-')")
    cp "$work/log" "$work/first.log"
    # The next start puts right what the end left.
    start_booth "$work"
    sleep 2
    kill -TERM "$(cat "$work/pid")" 2>/dev/null || true
    wait "$runner" 2>/dev/null || true
    local place="lost"
    if (($(find "$work/booth/events" -path '*/photos/*' -name 'capture-*' 2>/dev/null | wc -l) >= shots)); then
        place="saved"
    elif (($(find "$work/booth/unsaved" -name 'capture-*' 2>/dev/null | wc -l) >= shots)); then
        place="kept in unsaved"
    fi
    printf '%.3f s  %s%s  (%s)\n' "$(echo "$t1 - $t0" | bc -l)" "$place" "$cut" "$phases"
    rm -rf "$work"
}

for run in $(seq "$runs"); do
    printf 'run %2d: ' "$run"
    one_run
done
