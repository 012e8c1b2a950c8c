#!/usr/bin/env python3
"""Runs tools/sensor_host per plug-in family with two simulated devices (families.json).

  host_bench.py rate   <build dir> [--seconds 60] [--families a,b] [--repeats 1]
      frames per second of every stream over the run (goal: at least 29.5), the host's CPU time
      per depth frame, the machine's load before and after.
  host_bench.py memory <build dir> [--seconds 600] [--families a,b] [--interval 1]
      resident memory sampled every interval; growth from the end of the warm-up (--warmup, default
      60 s or half a shorter run: start-up, rings and pools filling) to the end, and the fitted
      slope in MB per minute over that part.
  host_bench.py all    <build dir> [--seconds 30] [--sensors 15] [--repeats 1]
      every family's plug-in in one process (bench/sensor_host/all_plugins_run) with `sensors`
      devices taken in turn from the families' pairs: time to initialise them all (goal: under
      10 s), peak resident memory (goal: under 3 GB), dropped-frame warnings (goal: none).
      --verbose adds drops per phase (initialising, until every sensor has a depth frame, steady,
      stopping), per sensor and per second; how long announcements waited in the main thread's
      queue; the main thread's CPU time and its wait for a core; CPU per thread name; and the
      memory split: rings by part, the rest of the heap, file-backed pages.

The families run one after the other, each in its own sensor_host process; run under
`taskset -c 2-7` on the shared machine. Needs a Release build with the plug-ins, the OpenNI2
simulated driver and sensor_host built.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def find_file(root, name):
    for folder, _, files in os.walk(root):
        if name in files:
            return os.path.join(folder, name)
    return None


def load_families(selected):
    with open(os.path.join(HERE, "families.json")) as f:
        families = {k: v for k, v in json.load(f).items() if not k.startswith("_")}
    if selected:
        names = selected.split(",")
        unknown = [n for n in names if n not in families]
        if unknown:
            sys.exit("unknown families: %s" % ", ".join(unknown))
        return {n: families[n] for n in names}
    return families


def host_environment(build, home, config):
    env = dict(os.environ)
    env["SIMCAM_CONFIG"] = config
    env["XDG_CONFIG_HOME"] = os.path.join(home, "config")
    env["PROGRAMFILES"] = home  # no SDK folders
    env.pop("ORBBEC_REGISTRY_FILE", None)
    runtime = os.path.join(build, "oni_sim_runtime")
    env["LD_LIBRARY_PATH"] = runtime + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
    return env


def rss_kb(pid, field="VmRSS"):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def run_host(build, family, seconds, sample_interval=None):
    """One sensor_host run; returns (summary, cpu seconds, samples [(t, rss kB)], peak kB)."""
    host = find_file(build, "sensor_host")
    plugin = find_file(build, family["plugin"])
    if host is None or plugin is None:
        sys.exit("sensor_host or %s not built under %s" % (family["plugin"], build))
    with tempfile.TemporaryDirectory() as home:
        config = os.path.join(home, "devices.json")
        with open(config, "w") as f:
            json.dump({"devices": family["devices"]}, f)
        out_path = os.path.join(home, "out.txt")
        with open(out_path, "w") as out:
            start = time.monotonic()
            process = subprocess.Popen([host, "--plugin", plugin, "--seconds", str(seconds)], stdout=out,
                                       stderr=subprocess.DEVNULL, env=host_environment(build, home, config))
            samples, peak = [], 0
            while True:
                finished, status, usage = os.wait4(process.pid, os.WNOHANG)
                if finished:
                    break
                value = rss_kb(process.pid)
                if value is not None and sample_interval:
                    samples.append((time.monotonic() - start, value))
                peak = max(peak, rss_kb(process.pid, "VmHWM") or 0)
                time.sleep(sample_interval or 0.5)
            process.returncode = os.waitstatus_to_exitcode(status)
        cpu = usage.ru_utime + usage.ru_stime
        peak = max(peak, usage.ru_maxrss)
        summary = None
        with open(out_path) as f:
            for line in f:
                if line.startswith("{"):
                    summary = json.loads(line)
        if process.returncode != 0 or summary is None:
            sys.exit("sensor_host failed (%d) for %s" % (process.returncode, family["plugin"]))
        return summary, cpu, samples, peak


def load():
    return open("/proc/loadavg").read().split()[0]


def rate(args, families):
    print("%-10s %-7s %-7s %6s %14s %8s %9s %8s  %s" % ("family", "sensor", "stream", "fps", "spread", "frames",
                                                      "max gap", "dropped", "cpu ms/frame (per device)"))
    for name, family in families.items():
        per_stream = {}
        cpu_per_frame, drops, loads = [], [], []
        for _ in range(args.repeats):
            before = load()
            summary, cpu, _, _ = run_host(args.build, family, args.seconds)
            loads.append((before, load()))
            drops.append(summary["dropped"])
            depth_frames = 0
            for s in summary["streams"]:
                key = (s["sensor"], s["stream"])
                per_stream.setdefault(key, []).append(s)
                if s["stream"] == "depth":
                    depth_frames += s["frames"]
            if depth_frames:
                cpu_per_frame.append(1000.0 * cpu / depth_frames)
        for (sensor, stream), runs in sorted(per_stream.items()):
            fps = [r["fps"] for r in runs]
            mark = "ok" if statistics.median(fps) >= 29.5 else "below 29.5"
            print("%-10s %-7d %-7s %6.2f %6.2f..%-6.2f %8d %7.0fms %8s  %s" % (
                name, sensor, stream, statistics.median(fps), min(fps), max(fps), max(r["frames"] for r in runs),
                max(r["max_gap_ms"] for r in runs), "", mark))
        cpu_text = ("%.1f (%.1f..%.1f)" % (statistics.median(cpu_per_frame), min(cpu_per_frame), max(cpu_per_frame))
                    if cpu_per_frame else "n/a")
        print("%-10s %-7s %-7s %6s %14s %8s %9s %8d  %s; load %s" % (
            name, "all", "", "", "", "", "", max(drops), cpu_text, ", ".join("%s->%s" % l for l in loads)))
        sys.stdout.flush()


def slope_mb_per_minute(samples):
    if len(samples) < 2:
        return 0.0
    ts = [t for t, _ in samples]
    vs = [v / 1024.0 for _, v in samples]
    mt, mv = statistics.mean(ts), statistics.mean(vs)
    den = sum((t - mt) ** 2 for t in ts)
    return 60.0 * sum((t - mt) * (v - mv) for t, v in zip(ts, vs)) / den if den else 0.0


def memory(args, families):
    print("%-10s %9s %9s %9s %9s %11s  %s" % ("family", "start MB", "warm MB", "end MB", "growth", "MB/min",
                                               "peak MB, load"))
    for name, family in families.items():
        before = load()
        _, _, samples, peak = run_host(args.build, family, args.seconds, args.interval)
        if not samples:
            print("%-10s no samples" % name)
            continue
        warm_at = args.warmup if args.warmup is not None else min(60.0, args.seconds / 2.0)
        # Streaming lasts `seconds` after the initialisation: later samples may be the shutdown.
        warm = [s for s in samples if warm_at <= s[0] <= args.seconds] or samples
        tail = warm[-max(1, len(warm) // 20):]  # the last twentieth, against single-sample noise
        head = warm[:max(1, len(warm) // 20)]
        warm_mb = statistics.median(v for _, v in head) / 1024.0
        end_mb = statistics.median(v for _, v in tail) / 1024.0
        print("%-10s %9.1f %9.1f %9.1f %+8.1f %+11.2f  %.1f, load %s->%s" % (
            name, samples[0][1] / 1024.0, warm_mb, end_mb, end_mb - warm_mb, slope_mb_per_minute(warm), peak / 1024.0,
            before, load()))
        if args.samples:
            with open("%s-%s.tsv" % (args.samples, name), "w") as f:
                for t, v in samples:
                    f.write("%.1f\t%d\n" % (t, v))
        sys.stdout.flush()


def print_details(s):
    """The phases, queue lag, main thread and memory split of one all_plugins_run summary."""
    drops = s.get("drops", {})
    for phase in ("initialising", "starting", "steady", "stopping"):
        streams = drops.get(phase, {})
        print("   dropped while %-12s %5d  %s" % (phase, sum(streams.values()),
                                               ", ".join("%s %d" % kv for kv in sorted(streams.items()))))
    if drops.get("by_sensor"):
        print("   dropped by sensor: %s" % ", ".join(
            "%s %d" % kv for kv in sorted(drops["by_sensor"].items(), key=lambda kv: int(kv[0]))))
    if "drops_per_second" in s:
        print("   drops per second since start: %s" % " ".join(str(n) for n in s["drops_per_second"]))
    for phase in ("starting", "steady"):
        lag = s.get("lag_" + phase)
        main = s.get("main_thread_" + phase)
        if lag and main:
            print("   %-8s queue lag mean %7.1f ms, max %7.0f ms over %6d frames; main thread %5.2f s CPU, "
                  "%5.2f s waiting for a core in %5.1f s" % (phase, lag["mean_ms"], lag["max_ms"], lag["frames"],
                                                             main["cpu_seconds"], main["runqueue_wait_seconds"],
                                                             main["wall_seconds"]))
    if "main_thread_initialising" in s:
        m = s["main_thread_initialising"]
        print("   initialising: main thread %.2f s CPU, %.2f s waiting for a core in %.1f s" % (
            m["cpu_seconds"], m["runqueue_wait_seconds"], m["wall_seconds"]))
    if "timeline" in s:
        print("   per second: t/lag max ms/RSS MB: %s" % " ".join(
            "%.0f/%.0f/%.0f" % (x["t"], x["lag_max_ms"], x["rss_mb"]) for x in s["timeline"]))
    if "cpu_steady_by_thread" in s:
        top = sorted(s["cpu_steady_by_thread"].items(), key=lambda kv: -kv[1])[:12]
        print("   steady CPU s by thread name: %s" % ", ".join("%s %.1f" % kv for kv in top))
    print("   found in %.2f s; rings of all sensors %.0f MB, resident while streaming %.0f MB" % (
        s["found_seconds"], s["rings_mb"], s["rss_streaming_mb"]))
    if "ring_parts_mb" in s and "memory" in s:
        m = s["memory"]
        print("   rings: %s" % ", ".join("%s %.0f" % kv for kv in sorted(s["ring_parts_mb"].items())))
        print("   resident %.0f MB = anonymous %.0f + files %.0f; heap in use %.0f (rings %.0f, rest %.0f), "
              "held free by the allocator %.0f" % (m["rss_mb"], m["anonymous_mb"], m["file_mb"], m["heap_in_use_mb"],
                                                   s["rings_mb"], m["heap_in_use_mb"] - s["rings_mb"],
                                                   m["heap_free_held_mb"]))


def all_plugins(args, families):
    program = find_file(args.build, "all_plugins_run")
    if program is None:
        sys.exit("all_plugins_run not built under %s" % args.build)
    devices, plugins = [], []
    for pair in range(2):
        for family in families.values():
            # A host takes one Kinect v2 only (its runtime serves one sensor).
            if len(devices) < args.sensors and pair < family.get("per_host", len(family["devices"])):
                devices.append(family["devices"][pair])
    for family in families.values():
        plugins.append(find_file(args.build, family["plugin"]))
    print("%-8s %8s %8s %9s %9s %9s %8s %8s %s" % ("run", "sensors", "init s", "1st depth", "RSS init", "peak MB",
                                                   "dropped", "min fps", "load"))
    for run in range(args.repeats):
        with tempfile.TemporaryDirectory() as home:
            config = os.path.join(home, "devices.json")
            with open(config, "w") as f:
                json.dump({"devices": devices}, f)
            before = load()
            result = subprocess.run([program, "--seconds", str(args.seconds)] + plugins, capture_output=True, text=True,
                                    env=host_environment(args.build, home, config))
            summary = [json.loads(l) for l in result.stdout.splitlines() if l.startswith("{")]
            if result.returncode != 0 or not summary:
                sys.exit("all_plugins_run failed (%d): %s" % (result.returncode, result.stderr[-2000:]))
            s = summary[-1]
            fps = [x["fps"] for x in s["streams"]]
            print("%-8d %4d/%-3d %8.2f %9.2f %9.0f %9.0f %8d %8.1f %s->%s" % (
                run, s["initialized"], s["sensors"], s["init_seconds"], s["first_depth_seconds"],
                s["rss_after_init_mb"], s["peak_rss_mb"], s["dropped"], min(fps) if fps else 0.0, before, load()))
            if args.verbose:
                for x in s["initialisations"]:
                    print("   sensor %2d %-28s initialised in %6.2f s, %+7.0f MB; its rings hold %6.0f MB" % (
                        x["sensor"], x["name"], x["init_seconds"], x["rss_added_mb"], x.get("ring_mb", 0)))
                print("   dropped by stream: %s" % ", ".join("%s %d" % kv for kv in sorted(s["dropped_by_stream"].items())))
                print_details(s)
                for x in s["streams"]:
                    print("   sensor %2d %-7s %6.2f fps %6d frames, max gap %.0f ms" % (
                        x["sensor"], x["stream"], x["fps"], x["frames"], x["max_gap_ms"]))
            sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["rate", "memory", "all"])
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float)
    parser.add_argument("--families", default="")
    parser.add_argument("--repeats", type=int, default=1)
    parser.add_argument("--interval", type=float, default=1.0)
    parser.add_argument("--warmup", type=float)
    parser.add_argument("--sensors", type=int, default=15)
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--samples", default="", help="memory: write each family's samples to <prefix>-<family>.tsv")
    args = parser.parse_args()
    families = load_families(args.families)
    if args.what == "rate":
        args.seconds = args.seconds or 60.0
        rate(args, families)
    elif args.what == "memory":
        args.seconds = args.seconds or 600.0
        memory(args, families)
    else:
        args.seconds = args.seconds or 30.0
        all_plugins(args, families)
    print("cores %d, load average now %s" % (os.cpu_count(), load()))


if __name__ == "__main__":
    main()
