#!/usr/bin/env bash
# Runs the same benchmarks from two builds of lumabo_bench in turns, within one run, so that whatever else
# the machine does weighs on both alike; prints each counter per build as the median of its rounds, with
# every round's figure beside it.
#
#   bench/compare-builds.sh <before lumabo_bench> <after lumabo_bench> <benchmark filter> [rounds]
#
# For the figures under load, run it beside `stress-ng --cpu 8`.
set -euo pipefail
before=$(realpath "$1")
after=$(realpath "$2")
filter=$3
rounds=${4:-3}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for round in $(seq "$rounds"); do
    for side in before after; do
        binary=$before
        [[ $side == after ]] && binary=$after
        echo "compare-builds: round $round, $side" >&2
        "$binary" --benchmark_filter="$filter" --benchmark_format=json >"$out/$side-$round.json" 2>"$out/$side-$round.log" ||
            echo "compare-builds: $side round $round failed (see its log)" >&2
    done
done
python3 - "$out" "$rounds" <<'PY'
import json, statistics, sys
folder, rounds = sys.argv[1], int(sys.argv[2])
figures = {}  # (benchmark, counter) -> side -> [values]
for side in ("before", "after"):
    for r in range(1, rounds + 1):
        try:
            runs = json.load(open(f"{folder}/{side}-{r}.json"))["benchmarks"]
        except (OSError, ValueError, KeyError):
            continue
        for run in runs:
            if run.get("error_occurred"):
                figures.setdefault((run["name"], "error"), {}).setdefault(side, []).append(run.get("error_message"))
                continue
            for key, value in run.items():
                if isinstance(value, (int, float)) and key not in (
                        "family_index", "per_family_instance_index", "repetitions", "repetition_index",
                        "threads", "iterations", "real_time", "cpu_time"):
                    figures.setdefault((run["name"], key), {}).setdefault(side, []).append(value)
def show(values):
    if not values:
        return "-"
    if not all(isinstance(v, (int, float)) for v in values):
        return "; ".join(str(v) for v in values)
    return f"{statistics.median(values):.4g} ({', '.join(f'{v:.4g}' for v in values)})"
print(f"{'benchmark':48} {'counter':28} {'before: median (rounds)':36} after: median (rounds)")
for (name, key), sides in figures.items():
    print(f"{name:48} {key:28} {show(sides.get('before', [])):36} {show(sides.get('after', []))}")
PY
