#!/usr/bin/env bash
# Runs the main benchmarks (batch, take reader, QuickLZ, point writers) with their anchors in
# the same process, repeated and interleaved, and prints one table of paired ratios.
#
#   bench/run-main.sh <build dir> [repetitions]
#
# Speed ratio = anchor time / our time (above 1: faster than the anchor). Each repetition of
# a benchmark is paired with the same repetition of its anchor; the table shows the median
# of the pairs and their spread (lowest..highest), and the iterations one repetition of each
# benchmark in the row timed (the fewest over its repetitions; a whole batch run counts as
# one). Every benchmark makes an untimed call before it times. BATCH_BENCH_FRAMES (default 40 here) sets
# the frames of the batch takes; BENCH_GROUPS (a regular expression over compress, writers,
# reader, batch, batch_one_thread_teams, batch_lengths, batch_filters, batch_fusion, parts_at_once,
# batch_anchor) runs only some of them; PARTS_AT_ONCE sets the processes of parts_at_once.
# ANCHOR_BUILD names a second build dir (the build of the commit before a change): the whole
# batch then also runs in that build, one process of each build after the other per pair, on
# takes and a timeline made the same way, and the paired rows compare the two.
set -euo pipefail

build=${1:?usage: $0 <build dir> [repetitions]}
reps=${2:-3}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

run() {  # name program filter [min_time]
    local exe="$build/bench/$2"
    [[ $1 =~ ${BENCH_GROUPS:-.} ]] || return 0
    if [[ ! -x $exe ]]; then
        echo "skipped $1: $exe not built" >&2
        return
    fi
    echo "running $1 ..." >&2
    "$exe" --benchmark_filter="$3" --benchmark_repetitions="$reps" \
        --benchmark_enable_random_interleaving=true --benchmark_min_time="${4:-0.2}" \
        --benchmark_format=json --benchmark_out="$out/$1.json" --benchmark_out_format=json >/dev/null
}

run compress compress/compress_bench 'BM_Anchor_'
run writers export/export_writers_bench 'BM_(PLY|XYZ)_'
run reader take_reader/take_reader_bench 'BM_(Decode_Limit|Decode_Threads|Copy_Threads|Load_Sync|Load_Async|Load_Ahead)'
BATCH_BENCH_FRAMES=${BATCH_BENCH_FRAMES:-40} run batch batch/batch_bench 'BM_(Batch_Run|Stage_|Part_|Parts_)' 0.01
# The same batch with every OpenMP team of one thread (readers' filters, fusion, the PLY
# records): what it costs without any team's overhead, its threads of its own kept.
OMP_NUM_THREADS=1 BATCH_BENCH_FRAMES=${BATCH_BENCH_FRAMES:-40} run batch_one_thread_teams batch/batch_bench 'BM_Batch_Run/overlap:1' 0.01
# The overlapped batch on longer takes (BATCH_LENGTH_FRAMES, default 120 frames) over all their
# frames and over the first third of them, with the parts on the same takes: what a run costs
# whatever its length, and what each further frame adds.
BATCH_BENCH_FRAMES=${BATCH_LENGTH_FRAMES:-120} run batch_lengths batch/batch_bench 'BM_(Batch_Length|Part_[A-Za-z]+/)' 0.01
# The batch's parts in their own benches, with the settings of the batch timeline: one
# edge-filter pass, two smoothing passes and the sensor transform on a 640 x 576 grid (one
# take; four per frame), and fusion of four 640 x 576 sensors into points, texture and point
# colours, each on one thread.
run batch_filters filters/filters_bench 'BM_(Edge_Filter|Smoothing_Two_Passes|Transform)/1$'
run batch_fusion fusion/fusion_bench 'BM_Fuse/points:1/mesh:0/texture:1/colours:1/threads:1$'

# The parts on data out of the cache in PARTS_AT_ONCE (default 8) processes at once, about as
# many cores as the batch keeps busy: what the parts cost when they share the cache and the
# memory with as much other work as the batch's stages share them with.
if [[ parts_at_once =~ ${BENCH_GROUPS:-.} && -x $build/bench/batch/batch_bench ]]; then
    echo "running parts_at_once (${PARTS_AT_ONCE:-8} processes) ..." >&2
    for ((p = 0; p < ${PARTS_AT_ONCE:-8}; ++p)); do
        BATCH_BENCH_FRAMES=${BATCH_BENCH_FRAMES:-40} "$build/bench/batch/batch_bench" \
            --benchmark_filter='BM_Part_[A-Za-z]+_Cold' --benchmark_repetitions="$reps" --benchmark_min_time=0.3 \
            --benchmark_format=json --benchmark_out="$out/at_once_$p.json" --benchmark_out_format=json >/dev/null &
    done
    wait
fi

# This build's batch beside the anchor build's, interleaved: pair i is one run of each.
if [[ -n ${ANCHOR_BUILD:-} && batch_anchor =~ ${BENCH_GROUPS:-.} ]]; then
    for exe in "$build/bench/batch/batch_bench" "$ANCHOR_BUILD/bench/batch/batch_bench"; do
        [[ -x $exe ]] || { echo "skipped batch_anchor: $exe not built" >&2; ANCHOR_BUILD=; }
    done
fi
if [[ -n ${ANCHOR_BUILD:-} && batch_anchor =~ ${BENCH_GROUPS:-.} ]]; then
    echo "running batch_anchor ($reps pairs) ..." >&2
    for ((i = 0; i < reps; ++i)); do
        for side in ours anchor; do
            [[ $side == ours ]] && exe="$build/bench/batch/batch_bench" || exe="$ANCHOR_BUILD/bench/batch/batch_bench"
            BATCH_BENCH_FRAMES=${BATCH_BENCH_FRAMES:-40} "$exe" --benchmark_filter='BM_Batch_Run/overlap:1' \
                --benchmark_min_time=0.01 --benchmark_format=json \
                --benchmark_out="$out/pair_${side}_$i.json" --benchmark_out_format=json >/dev/null
        done
    done
fi

python3 - "$out" <<'EOF'
import json, os, re, statistics, sys

folder = sys.argv[1]
runs = {}
frames = int(os.environ.get("BATCH_BENCH_FRAMES", "40"))
pairs = {"ours": [], "anchor": []}
for name in sorted(os.listdir(folder), key=lambda n: (len(n), n)):
    if name.startswith("pair_"):
        side = name.split("_")[1]
        with open(os.path.join(folder, name)) as f:
            pairs[side] += [b for b in json.load(f)["benchmarks"]
                            if b.get("run_type") == "iteration" and not b.get("error_occurred")]
        continue
    # The batch with teams of one thread, the runs on the longer takes and the parts run at once
    # are kept apart from the batch's own runs.
    prefix = next((key for start, key in (("batch_one_thread_teams", "one_thread_teams:"), ("batch_lengths", "lengths:"),
                                          ("at_once_", "at_once:")) if name.startswith(start)), "")
    with open(os.path.join(folder, name)) as f:
        for b in json.load(f)["benchmarks"]:
            if b.get("run_type") != "iteration" or b.get("error_occurred"):
                continue
            # Benchmarks with their own minimum time carry it in the name.
            runs.setdefault(prefix + re.sub(r"/min_time:[0-9.]+", "", b["run_name"]), []).append(b)

def metric(run, what):
    if what == "time":
        return run["real_time"]
    return run[what]

def values(name, what):
    return [metric(r, what) for r in sorted(runs.get(name, []), key=lambda r: r.get("repetition_index", 0))]

def iterations(*names):
    """Fewest iterations a repetition of each benchmark timed, joined by '/'."""
    return "/".join(str(min((r["iterations"] for r in runs.get(n, [])), default=0)) for n in names)

def row(title, ratios, iters, note=None):
    """A row of the table: the ratios' median, spread and count, the iterations, a note."""
    line = "%-42s %8.2f %8.2f..%-7.2f %6d %13s" % (title, statistics.median(ratios), min(ratios), max(ratios),
                                                  len(ratios), iters)
    print(line if note is None else line + "  " + note)

# (row, ours, anchor, metric, higher_is_better, goal)
rows = [
    ("QuickLZ decompress, binary16 grid vs LZ4", "BM_Anchor_QuickLZ_Decompress/0", "BM_Anchor_LZ4_Decompress/0", "time", False, None),
    ("QuickLZ decompress, RGBA image vs LZ4", "BM_Anchor_QuickLZ_Decompress/1", "BM_Anchor_LZ4_Decompress/1", "time", False, None),
    ("QuickLZ compress, binary16 grid vs LZ4", "BM_Anchor_QuickLZ_Compress/0", "BM_Anchor_LZ4_Compress/0", "time", False, None),
    ("QuickLZ compress, RGBA image vs LZ4", "BM_Anchor_QuickLZ_Compress/1", "BM_Anchor_LZ4_Compress/1", "time", False, None),
    ("PLY binary write vs Open3D", "BM_PLY_Binary_Ours", "BM_PLY_Binary_Open3D", "time", False, None),
    ("PLY ASCII write vs Open3D", "BM_PLY_ASCII_Ours", "BM_PLY_ASCII_Open3D", "time", False, None),
    ("XYZ write vs Open3D", "BM_XYZ_Ours", "BM_XYZ_Open3D", "time", False, None),
    ("reader load vs decode limit", "BM_Load_Sync/real_time", "BM_Decode_Limit/real_time", "time", False, None),
    ("4 async readers vs 1 (frames/s)", "BM_Load_Async/4/real_time", "BM_Load_Async/1/real_time", "items_per_second", True, 3.6),
    ("4 readers loading ahead vs 1 (frames/s)", "BM_Load_Ahead/4/real_time", "BM_Load_Ahead/1/real_time", "items_per_second", True, 3.2),
    ("  machine: 4 decode threads vs 1", "BM_Decode_Threads/real_time/threads:4", "BM_Decode_Threads/real_time/threads:1", "items_per_second", True, None),
    ("  machine: 4 copy threads vs 1", "BM_Copy_Threads/real_time/threads:4", "BM_Copy_Threads/real_time/threads:1", "items_per_second", True, None),
    ("batch overlapped vs frame after frame", "BM_Batch_Run/overlap:1/real_time", "BM_Batch_Run/overlap:0/real_time", "frames_per_second", True, None),
]

def stage_sum():
    parts = [values("BM_Stage_%s/real_time" % s, "time") for s in ("Load", "Fuse", "Write")]
    if not all(parts):
        return []
    return [sum(p) for p in zip(*parts)]

print("%-42s %8s %17s %6s %13s  %s" % ("benchmark vs anchor", "ratio", "spread", "pairs", "iterations", "goal"))
for title, ours, anchor, what, higher, goal in rows:
    a, b = values(ours, what), values(anchor, what)
    n = min(len(a), len(b))
    if n == 0:
        print("%-42s %8s" % (title, "n/a"))
        continue
    ratios = [(a[i] / b[i]) if higher else (b[i] / a[i]) for i in range(n)]
    mark = "" if goal is None else (">= %.2f %s" % (goal, "met" if statistics.median(ratios) >= goal else "NOT met"))
    row(title, ratios, iterations(ours, anchor), mark)

# The readers' scaling beside the machine's own (4 decode threads over 1, same run), and the
# cores the process got in each case (CPU time over wall time): readers that get as many
# cores per frame with four as with one share nothing that stops them; the machine does.
a4, a1 = values("BM_Load_Async/4/real_time", "items_per_second"), values("BM_Load_Async/1/real_time", "items_per_second")
d4, d1 = (values("BM_Decode_Threads/real_time/threads:%d" % t, "items_per_second") for t in (4, 1))
n = min(len(a4), len(a1), len(d4), len(d1))
if n:
    ratios = [(a4[i] / a1[i]) / (d4[i] / d1[i]) for i in range(n)]
    row("4 readers' scaling vs the machine's", ratios,
        iterations("BM_Load_Async/4/real_time", "BM_Load_Async/1/real_time", "BM_Decode_Threads/real_time/threads:4",
                   "BM_Decode_Threads/real_time/threads:1"))
    c1, c4 = values("BM_Load_Async/1/real_time", "process_cpu_ms/frame"), values("BM_Load_Async/4/real_time", "process_cpu_ms/frame")
    m = min(len(c1), len(c4))
    if m:
        # A round of four readers is four frames; 1.00: a frame costs the same CPU time with four.
        ratios = [c1[i] / (c4[i] / 4) for i in range(m)]
        row("  CPU per frame, 1 reader vs 4 readers", ratios,
            iterations("BM_Load_Async/1/real_time", "BM_Load_Async/4/real_time"))
    for title, name in (("1 async reader", "BM_Load_Async/1/real_time"), ("4 async readers", "BM_Load_Async/4/real_time"),
                        ("1 reader ahead", "BM_Load_Ahead/1/real_time"),
                        ("4 readers ahead", "BM_Load_Ahead/4/real_time"),
                        ("1 decode thread", "BM_Decode_Threads/real_time/threads:1"),
                        ("4 decode threads", "BM_Decode_Threads/real_time/threads:4")):
        cores = values(name, "cores")
        if cores:
            row("  cores the process got, " + title, cores, iterations(name))

# The batch against the sum of its stages run one after the other (ms per frame).
parts = stage_sum()
batch = values("BM_Batch_Run/overlap:1/real_time", "time")
if parts and batch:
    n = min(len(parts), len(batch))
    ratios = [parts[i] / (batch[i] / frames) for i in range(n)]
    stage_names = ["BM_Stage_%s/real_time" % s for s in ("Load", "Fuse", "Write")]
    row("batch overlapped vs sum of stages", ratios,
        iterations("BM_Batch_Run/overlap:1/real_time") + " " + iterations(*stage_names),
        "(stages %.1f ms/frame; iterations: batch, then load/fuse/write)" % statistics.median(parts))
    fps = values("BM_Batch_Run/overlap:1/real_time", "frames_per_second")
    cores = values("BM_Batch_Run/overlap:1/real_time", "cores")
    print("%-42s %8.1f %8.1f..%-7.1f %6d %13s  >= 30 %s, cores %.1f" % (
        "batch overlapped frames/s (absolute)", statistics.median(fps), min(fps), max(fps), len(fps),
        iterations("BM_Batch_Run/overlap:1/real_time"), "met" if statistics.median(fps) >= 30 else "NOT met",
        statistics.median(cores)))
# The batch's CPU time per frame (all its threads) over the sum of its parts' limits, each
# measured on one thread in the same run: the takes' payloads decoded alone, the clip filters
# the timeline enables, fusion, and one copy of the PLY file's bytes (bench/batch/
# Batch_Part_Bench.cpp, on the batch's own takes). Repetition i of the batch is paired with
# repetition i of every part. The second row takes the filters and fusion from their own
# benches (other data of the same sizes and settings).
part_names = ("Decode", "Filters", "Fuse", "Write")
part_runs = {p: values("BM_Part_%s/real_time" % p, "cpu_ms_per_frame") for p in part_names}
batch_cpu = values("BM_Batch_Run/overlap:1/real_time", "cpu_ms_per_frame")
if batch_cpu and all(part_runs.values()):
    n = min([len(batch_cpu)] + [len(v) for v in part_runs.values()])
    sums = [sum(part_runs[p][i] for p in part_names) for i in range(n)]
    ratios = [batch_cpu[i] / sums[i] for i in range(n)]
    part_bench_names = ["BM_Part_%s/real_time" % p for p in part_names]
    row("batch CPU/frame vs sum of parts' limits", ratios,
        iterations("BM_Batch_Run/overlap:1/real_time") + " " + iterations(*part_bench_names),
        "<= 1.50 %s (iterations: batch, then %s)" % ("met" if statistics.median(ratios) <= 1.5 else "NOT met",
                                                     "/".join(p.lower() for p in part_names)))
    print("  batch %.1f ms CPU/frame; parts %.1f = %s" % (
        statistics.median(batch_cpu[:n]), statistics.median(sums),
        " + ".join("%s %.1f" % (p.lower(), statistics.median(part_runs[p][:n])) for p in part_names)))
    # The stages alone (each on its own, with its own threads): what a stage costs more inside
    # the batch than alone shows beside them in a profile of the batch.
    stages = {s: values("BM_Stage_%s/real_time" % s, "cpu_ms_per_frame") for s in ("Load", "Fuse", "Write")}
    if all(stages.values()):
        print("  stages alone, CPU ms/frame: %s" % ", ".join(
            "%s %.1f (%s iterations)" % (s.lower(), statistics.median(v), iterations("BM_Stage_%s/real_time" % s))
            for s, v in stages.items()))
        m = min([n] + [len(v) for v in stages.values()])
        stage_sums = [sum(v[i] for v in stages.values()) for i in range(m)]
        ratios = [batch_cpu[i] / stage_sums[i] for i in range(m)]
        row("  batch CPU/frame vs its stages alone", ratios,
            iterations("BM_Batch_Run/overlap:1/real_time", *["BM_Stage_%s/real_time" % s for s in stages]),
            "(stages %.1f ms CPU/frame)" % statistics.median(stage_sums))
    # The batch with every team of one thread over the same parts: the ratio left without
    # the teams' overhead.
    single_run = "one_thread_teams:BM_Batch_Run/overlap:1/real_time"
    single = values(single_run, "cpu_ms_per_frame")
    m = min(n, len(single))
    if m:
        ratios = [single[i] / sums[i] for i in range(m)]
        row("  same, batch with teams of one thread", ratios, iterations(single_run),
            "(%.1f ms CPU/frame at %.1f frames/s on %.1f cores)" % (
                statistics.median(single[:m]), statistics.median(values(single_run, "frames_per_second")),
                statistics.median(values(single_run, "cores"))))
    grid = [values("BM_%s/1" % s, "cpu_time") for s in ("Edge_Filter", "Smoothing_Two_Passes", "Transform")]
    fuse = values("BM_Fuse/points:1/mesh:0/texture:1/colours:1/threads:1", "cpu_time")
    m = min([n] + [len(g) for g in grid] + [len(fuse)])
    if m:
        own = [part_runs["Decode"][i] + 4 * sum(g[i] for g in grid) + fuse[i] + part_runs["Write"][i] for i in range(m)]
        ratios = [batch_cpu[i] / own[i] for i in range(m)]
        own_names = ["BM_%s/1" % s for s in ("Edge_Filter", "Smoothing_Two_Passes", "Transform")]
        row("  same, filters and fusion from own benches", ratios,
            iterations(*own_names) + " " + iterations("BM_Fuse/points:1/mesh:0/texture:1/colours:1/threads:1"),
            "(parts %.1f ms; iterations: edge/smoothing/transform, then fuse)" % statistics.median(own))
# The same parts on data out of the cache (each taking several frames in turn), and the four
# parts one after the other on 1, 4 and 8 threads at once, each thread on data of its own:
# what the parts cost more when nothing they read is in the cache, and when as many cores as
# the batch keeps busy share the cache and memory. The batch over the parts on 8 threads
# leaves what the batch itself adds to them.
def batch_vs_parts_row(title, label, part_runs_of, names):
    """The batch's CPU per frame over the sum of the parts in `part_runs_of`, pair i with i."""
    if not (batch_cpu and all(part_runs_of.values())):
        return
    n = min([len(batch_cpu)] + [len(v) for v in part_runs_of.values()])
    sums = [sum(part_runs_of[p][i] for p in part_names) for i in range(n)]
    row(title, [batch_cpu[i] / sums[i] for i in range(n)], iterations(*names),
        "(%s %.1f = %s)" % (label, statistics.median(sums), " + ".join(
            "%s %.1f" % (p.lower(), statistics.median(part_runs_of[p][:n])) for p in part_names)))
cold_names = ["BM_Part_%s_Cold/real_time" % p for p in part_names]
batch_vs_parts_row("  same, parts on data out of the cache", "cold parts",
                   {p: values(name, "cpu_ms_per_frame") for p, name in zip(part_names, cold_names)}, cold_names)
# The cold parts in several processes at once: repetition i is the mean over the processes.
def at_once(name):
    by_repetition = {}
    for r in runs.get("at_once:" + name, []):
        by_repetition.setdefault(r.get("repetition_index", 0), []).append(r["cpu_ms_per_frame"])
    return [statistics.mean(v) for _, v in sorted(by_repetition.items())]
batch_vs_parts_row("  same, cold parts in %s processes at once" % os.environ.get("PARTS_AT_ONCE", "8"), "parts",
                   {p: at_once(name) for p, name in zip(part_names, cold_names)}, ["at_once:" + name for name in cold_names])
together = {t: values("BM_Parts_Together/real_time/threads:%d" % t, "cpu_ms_per_frame") for t in (1, 4, 8)}
if all(together.values()):
    for t in (4, 8):
        n = min(len(together[t]), len(together[1]))
        ratios = [together[t][i] / together[1][i] for i in range(n)]
        row("  parts on %d threads at once vs on 1" % t, ratios,
            iterations("BM_Parts_Together/real_time/threads:%d" % t, "BM_Parts_Together/real_time/threads:1"),
            "(%.1f vs %.1f ms CPU/frame)" % (statistics.median(together[t][:n]), statistics.median(together[1][:n])))
    if batch_cpu:
        n = min(len(batch_cpu), len(together[8]))
        ratios = [batch_cpu[i] / together[8][i] for i in range(n)]
        row("  batch CPU/frame vs parts on 8 threads", ratios,
            iterations("BM_Batch_Run/overlap:1/real_time", "BM_Parts_Together/real_time/threads:8"))
# The batch on the longer takes over all their frames and over a third of them, pair i of the
# two lengths with repetition i of the parts on the same takes: the CPU each further frame
# adds (the difference of the two runs' CPU over the difference of their frames) over the sum
# of the parts, and the CPU a run spends whatever its length (opening the takes, the readers'
# first fills of their slots, closing).
long_frames = int(os.environ.get("BATCH_LENGTH_FRAMES", "120"))
short_frames = max(1, long_frames // 3)
run_cpu = {f: values("lengths:BM_Batch_Length/frames:%d/real_time" % f, "cpu_ms_per_frame") for f in (short_frames, long_frames)}
length_parts = [values("lengths:BM_Part_%s/real_time" % p, "cpu_ms_per_frame") for p in part_names]
n = min([len(v) for v in run_cpu.values()] + [len(v) for v in length_parts])
if n and long_frames > short_frames:
    added = [(run_cpu[long_frames][i] * long_frames - run_cpu[short_frames][i] * short_frames) /
             (long_frames - short_frames) for i in range(n)]
    own = [(run_cpu[short_frames][i] - added[i]) * short_frames for i in range(n)]
    sums = [sum(v[i] for v in length_parts) for i in range(n)]
    row("batch CPU per added frame vs sum of parts", [added[i] / sums[i] for i in range(n)],
        iterations(*["lengths:BM_Batch_Length/frames:%d/real_time" % f for f in (short_frames, long_frames)]),
        "(%.1f ms per added frame, parts %.1f; runs of %d and %d frames)" % (
            statistics.median(added), statistics.median(sums), short_frames, long_frames))
    print("  a run's CPU whatever its length: %.0f ms (%.0f..%.0f), %.1f ms per frame of a %d-frame run" % (
        statistics.median(own), min(own), max(own), statistics.median(own) / frames, frames))
# The load stage (four takes read one after the other on one thread) beside its parts'
# limits, decode plus filters, each on one thread (CPU ms per frame, repetition i with i).
load = values("BM_Stage_Load/real_time", "cpu_ms_per_frame")
decode, filters = values("BM_Part_Decode/real_time", "cpu_ms_per_frame"), values("BM_Part_Filters/real_time", "cpu_ms_per_frame")
n = min(len(load), len(decode), len(filters))
if n:
    ratios = [load[i] / (decode[i] + filters[i]) for i in range(n)]
    row("load stage CPU/frame vs decode + filters", ratios,
        iterations("BM_Stage_Load/real_time", "BM_Part_Decode/real_time", "BM_Part_Filters/real_time"),
        "(load %.1f ms CPU/frame; decode %.1f + filters %.1f)" % (
            statistics.median(load[:n]), statistics.median(decode[:n]), statistics.median(filters[:n])))
# This build against the anchor build (ANCHOR_BUILD): the same batch, pair after pair.
n = min(len(pairs["ours"]), len(pairs["anchor"]))
if n:
    for title, what, higher, goal in (("batch frames/s vs anchor build", "frames_per_second", True, 2.0),
                                      ("  CPU per frame, anchor vs this build", "cpu_ms_per_frame", False, None),
                                      ("  cores used, this build vs anchor", "cores", True, None)):
        a = [p[what] for p in pairs["ours"][:n]]
        b = [p[what] for p in pairs["anchor"][:n]]
        ratios = [(a[i] / b[i]) if higher else (b[i] / a[i]) for i in range(n)]
        mark = "" if goal is None else (">= %.2f %s" % (goal, "met" if statistics.median(ratios) >= goal else "NOT met"))
        row(title, ratios, "1/1", "%s (this build %.1f, anchor %.1f)" % (mark, statistics.median(a), statistics.median(b)))
print("load average: %s" % open("/proc/loadavg").read().split()[0])
EOF
