#!/usr/bin/env bash
# Runs the stand-in conversion benchmark with its memcpy anchors, repeated and interleaved, and
# prints per family the conversion's time over the memcpy's (goal: at most 2): the median of the
# paired repetitions and their spread, on CPU time (what a loaded machine distorts least) and on
# wall time.
#
#   bench/standins/run.sh <build dir> [repetitions] [benchmark filter]
set -euo pipefail

build=${1:?usage: $0 <build dir> [repetitions] [filter]}
reps=${2:-5}
filter=${3:-.}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
uptime
"$build/bench/standins/standin_conversion_bench" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1 --benchmark_format=json \
    --benchmark_out="$out" --benchmark_out_format=json >/dev/null

python3 - "$out" <<'PY'
import json, statistics, sys

runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") != "iteration" or b.get("error_occurred"):
        continue
    kind, family = b["run_name"].split("/")[:2]
    runs.setdefault((kind, family), []).append(b)

def ratios(family, what):
    convert = sorted(runs.get(("BM_Convert", family), []), key=lambda r: r.get("repetition_index", 0))
    anchor = sorted(runs.get(("BM_Memcpy", family), []), key=lambda r: r.get("repetition_index", 0))
    return [c[what] / a[what] for c, a in zip(convert, anchor)]

print("%-18s %9s %8s %15s %15s %6s  %s" % ("family", "output MB", "cpu ms", "cpu ratio", "wall ratio", "pairs", "goal <= 2"))
for family in sorted({f for _, f in runs}):
    cpu, wall = ratios(family, "cpu_time"), ratios(family, "real_time")
    if not cpu:
        continue
    convert = runs[("BM_Convert", family)]
    print("%-18s %9.2f %8.2f %5.2f %4.2f..%-5.2f %5.2f %4.2f..%-5.2f %5d  %s" % (
        family, convert[0]["output_MB"], statistics.median(r["cpu_time"] for r in convert),
        statistics.median(cpu), min(cpu), max(cpu), statistics.median(wall), min(wall), max(wall), len(cpu),
        "met" if statistics.median(cpu) <= 2 else "NOT met"))
print("load average: %s" % open("/proc/loadavg").read().split()[0])
PY
