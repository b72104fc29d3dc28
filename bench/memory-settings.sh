#!/usr/bin/env bash
# The program's memory settings against the C library's defaults: runs the chosen benchmarks with
# each, alternating (the order swapped every round, so that neither always runs on a warmer or busier
# machine), and prints per benchmark each round's times, the ratio program / glibc per round and its
# median, and the minor page faults per iteration.
#
#   bench/memory-settings.sh <lumabo_bench> [rounds] [benchmark filter]
#
# The default filter takes the guest sessions (12-megapixel filtered, GIF) and the collage.
# MODES="glibc program" names the settings compared (LUMABO_BENCH_MEMORY), the first being the base.
set -euo pipefail
bench=$(realpath "$1")
rounds=${2:-4}
filter=${3:-'BM_LastShotToResultFourShotLayoutFilteredFull12MP/|BM_LastShotToResultGIF/|BM_LastShotToResultGIFFull12MP/|ComposeFourShotPage'}
read -r -a modes <<<"${MODES:-glibc program}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

for ((round = 1; round <= rounds; round++)); do
    order=("${modes[@]}")
    if ((round % 2 == 0)); then
        order=()
        for ((i = ${#modes[@]} - 1; i >= 0; i--)); do order+=("${modes[i]}"); done
    fi
    for mode in "${order[@]}"; do
        echo "round $round: $mode" >&2
        # A run that failed (on an overloaded machine a session can miss its camera's deadline) is run
        # once more, so that the rounds stay paired.
        for try in 1 2; do
            if LUMABO_BENCH_MEMORY=$mode "$bench" --benchmark_filter="$filter" --benchmark_format=json \
                --benchmark_out="$work/$round-$mode.json" --benchmark_out_format=json >/dev/null; then
                break
            fi
            ((try == 1)) || exit 1
            echo "round $round: $mode failed; again" >&2
        done
    done
done

python3 - "$work" "$rounds" "${modes[@]}" <<'PY'
import json, statistics, sys
work, rounds, modes = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
base = modes[0]
runs = {}  # name -> mode -> [(ms, faults)] per round
for r in range(1, rounds + 1):
    for mode in modes:
        with open(f"{work}/{r}-{mode}.json") as f:
            for b in json.load(f)["benchmarks"]:
                if b.get("run_type", "iteration") != "iteration":
                    continue
                scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
                runs.setdefault(b["name"], {}).setdefault(mode, []).append(
                    (b["real_time"] * scale, b.get("minflt")))
for name, by_mode in runs.items():
    print(name)
    for mode in modes:
        times = " ".join(f"{ms:8.1f}" for ms, _ in by_mode[mode])
        faults = [f for _, f in by_mode[mode] if f is not None]
        fault_text = f"   minflt/iter median {statistics.median(faults):,.0f}" if faults else ""
        print(f"  {mode:>10} ms: {times}{fault_text}")
    for mode in modes[1:]:
        ratios = [m / b for (m, _), (b, _) in zip(by_mode[mode], by_mode[base])]
        text = " ".join(f"{x:.2f}" for x in ratios)
        line = f"  {mode}/{base}: {text}   median {statistics.median(ratios):.2f}"
        faults = [(m, b) for (_, m), (_, b) in zip(by_mode[mode], by_mode[base]) if m and b]
        if faults:
            line += f"   minflt {statistics.median(m / b for m, b in faults) - 1:+.0%}"
        print(line)
PY
