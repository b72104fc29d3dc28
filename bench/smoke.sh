#!/usr/bin/env bash
# Runs every benchmark once, at its least (LUMABO_BENCH_SMOKE=1: one iteration, the smallest sizes, the
# shortest waits), to show that each runs to its end. Fails on a crash, a non-zero exit, a benchmark that
# reports an error or one that did not run. A benchmark that lacks a tool this machine does not have
# skips with an error that begins "skipped:"; that is told, and does not fail the run.
#
# Benchmarks that need an application of their own kind run in a process of their own, one group to a
# process; all others share one process, as a whole run of the program does, so that what one benchmark
# leaves behind meets the next. The processes run side by side.
#
#     bench/smoke.sh build/bench/lumabo_bench
set -euo pipefail
if (($# != 1)); then
    echo "usage: $0 path/to/lumabo_bench" >&2
    exit 2
fi
bench=$1
root=$(cd "$(dirname "$0")/.." && pwd)
export LUMABO_BENCH_SMOKE=1
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
out=$(mktemp -d "${TMPDIR:-/tmp}/lumabo-bench-smoke.XXXXXX")
trap 'rm -rf "$out"' EXIT

# name, then the filter of the benchmarks that need that process's application.
groups=(
    "admin ^BM_(Admin|EventEditor)"
    "guest ^BM_Guest"
    "companion ^BM_Companion"
    "flood ^BM_BoothUnderAConnectionFlood"
    "webcam ^BM_(PreviewFramesDeliveredMJPEG|DecodeAndConvertMJPEG|ConvertYUYV|TurnFrame)1080p"
)
own=""
for group in "${groups[@]}"; do
    own+="${own:+|}(${group#* })"
done
groups+=("shared -(${own})")

"$bench" --benchmark_list_tests >"$out/listed"
start=$SECONDS
# The groups run side by side: most of their time is waiting (keyrings, guests, clients that crawl).
for group in "${groups[@]}"; do
    name=${group%% *}
    filter=${group#* }
    runner=()
    # The flood prints through a print system of its own unless one is given.
    if [[ $name == flood && -z "${CUPS_SERVER:-}" ]]; then
        runner=("$root/scripts/with-private-cupsd.sh")
    fi
    (
        began=$SECONDS
        code=0
        # Benchmarks without a time or count of their own end after their first iteration too.
        "${runner[@]}" "$bench" --benchmark_filter="$filter" --benchmark_min_time=1e-9 \
            --benchmark_out="$out/$name.json" --benchmark_out_format=json >"$out/$name.log" 2>&1 || code=$?
        echo "$code $((SECONDS - began))" >"$out/$name.status"
    ) &
done
wait
status=0
for group in "${groups[@]}"; do
    name=${group%% *}
    read -r code seconds <"$out/$name.status" 2>/dev/null || { code=1; seconds="?"; }
    echo "bench smoke: $name: status $code after $seconds s"
    if ((code != 0)); then
        echo "bench smoke: $name ended with status $code; the end of its output:" >&2
        tail -n 40 "$out/$name.log" >&2
        status=1
    fi
done

# Every benchmark listed ran once, without an error other than a skip.
python3 - "$out" <<'PY' || status=1
import json, pathlib, sys
out = pathlib.Path(sys.argv[1])
listed = [line for line in (out / "listed").read_text().splitlines() if line]
ran = {}
for report in sorted(out.glob("*.json")):
    try:
        runs = json.loads(report.read_text()).get("benchmarks", [])
    except json.JSONDecodeError:
        continue
    for run in runs:
        ran.setdefault(run["name"], []).append((report.stem, run))
failed = False
unrun = []
for name in listed:
    runs = ran.get(name, [])
    if len(runs) != 1:
        unrun.append(f"{name} ({len(runs)} times)")
        continue
    group, run = runs[0]
    message = run.get("error_message", "")
    if not run.get("error_occurred"):
        continue
    if message.startswith("skipped:"):
        print(f"bench smoke: {name} {message}")
    else:
        print(f"bench smoke: {name} ({group}) failed: {message}", file=sys.stderr)
        failed = True
if unrun:
    # A group that ended early leaves no whole report: all of its benchmarks show here.
    print(f"bench smoke: {len(unrun)} of {len(listed)} benchmarks did not run once:", file=sys.stderr)
    for line in unrun[:10] + ([f"and {len(unrun) - 10} more"] if len(unrun) > 10 else []):
        print(f"    {line}", file=sys.stderr)
    failed = True
print(f"bench smoke: {len(listed)} benchmarks listed")
sys.exit(1 if failed else 0)
PY
echo "bench smoke: $((SECONDS - start)) s in all"
exit "$status"
