#!/usr/bin/env python3
"""Runs the same timelines through Take Converter of two builds and compares every output.

    bench/batch/compare-outputs.py <build dir> <anchor build dir> [case ...]

Each case's takes are recorded once (with the anchor's tools/sample_gen) and converted by
each build's window driver (tools/sample_run presses Start as a user would), each into an
output folder of its own. Every file is compared byte for byte; files that already differ
between two runs of the anchor build (dates, GUIDs) are compared by name and size only and
listed as such; a TIFF file whose bytes differ counts as the same when tiffcmp (libtiff-tools)
finds the same tags and pixels (builds that encode through FreeImage's memory stream leave the
padding byte before a TIFF directory unset). Exits 1 when a file is missing on one side or
differs.

Cases (all by default):
  bench    four 640 x 576 sensors, binary PLY points with colours (the batch bench's outputs)
  sample   the bundled sample's outputs (three 320 x 288 sensors, PLY, OBJ, XYZ, JPG, PNG, FBX)
  mesh     TSDF meshing with OBJ, PLY and Alembic meshes, two edge-filter and three smoothing passes
  formats  video, WAV, Alembic, EXR, LAS, E57, PTX, PCD, image and depth outputs, with crops
  many     one timeline of four sensors with PLY, OBJ, XYZ, PCD, E57, LAS, JPG, PNG, video, WAV,
           Alembic and FBX outputs at once
"""
import filecmp
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

COMMON = {"Warn For File Overwrite": "0"}

CASES = {
    "bench": {
        "takes": ["--sensors", "4", "--frames", "24", "--width", "640", "--height", "576"],
        "clip": {"Edge Filter": "1", "Smooth Points": "2"},
        "output": {"Geom PLY": "0", "JPG": "0", "Point PLY": "1", "Point PLY Binary": "1", "Point PLY Colors": "1"},
    },
    "sample": {
        "takes": ["--sensors", "3", "--frames", "30", "--width", "320", "--height", "288"],
        "clip": {},
        "output": {"Geom PLY": "0", "Point PLY": "1", "Point PLY Binary": "1", "Point PLY Colors": "1",
                   "Point OBJ": "1", "Point XYZ": "1", "JPG": "1", "PNG": "1", "FBX": "1"},
    },
    "mesh": {
        "takes": ["--sensors", "3", "--frames", "8", "--width", "320", "--height", "288"],
        "clip": {"Edge Filter": "2", "Smooth Points": "3"},
        "output": {"Mesh Fusion Algorithm": "1", "Geom PLY": "1", "Geom PLY Binary": "1", "Geom PLY Texture": "2",
                   "Geom OBJ": "1", "Geom OBJ Texture": "1", "Geom Alembic": "1", "JPG": "1", "Point PLY": "0"},
    },
    "formats": {
        "takes": ["--sensors", "3", "--frames", "12", "--width", "320", "--height", "288"],
        "clip": {"Edge Filter": "1", "Smooth Points": "1"},
        "output": {"Video": "1", "WAV": "1", "Point Alembic": "1", "Geom Alembic": "1", "EXR": "1", "EXR Depth": "1",
                   "EXR XYZ": "1", "Point LAS": "1", "Point LAS Colors": "1", "Point E57": "1", "Point PTX": "1",
                   "Point PCD": "1", "Point PCD Binary": "1", "Point XYZ": "1", "TGA": "1", "TIFF": "1",
                   "PNG Depth": "1", "Point UnityCoder": "1", "Crop cylinder use": "1",
                   "Crop cylinder radius": "2.5", "Crop cylinder min": "-5", "Crop cylinder max": "5"},
    },
    "many": {
        "takes": ["--sensors", "4", "--frames", "10", "--width", "320", "--height", "288"],
        "clip": {"Edge Filter": "1", "Smooth Points": "2"},
        "output": {"Point PLY": "1", "Point PLY Binary": "1", "Point PLY Colors": "1", "Point OBJ": "1",
                   "Point OBJ Colors": "1", "Point XYZ": "1", "Point PCD": "1", "Point E57": "1", "Point LAS": "1",
                   "Point LAS Colors": "1", "JPG": "1", "PNG": "1", "Video": "1", "WAV": "1", "Point Alembic": "1",
                   "FBX": "1"},
        "audio": True,
    },
}


def tool(build, *parts):
    path = os.path.join(build, *parts)
    if not os.access(path, os.X_OK):
        sys.exit("compare-outputs: %s is not built" % path)
    return path


def with_clip_keys(text, keys):
    """The timeline with each clip block's keys set (a block ends with '----' or its end line)."""
    if not keys:
        return text
    out = []
    for line in text.splitlines():
        key = line.split(":\t", 1)[0]
        if key in keys:
            continue
        if line.startswith("Transform pos:"):
            out.extend("%s:\t%s" % kv for kv in keys.items())
        out.append(line)
    return "\n".join(out) + "\n"


def write_tone(path, seconds, rate=44100):
    """A 440 Hz mono 16-bit tone."""
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate)))
                               for i in range(int(seconds * rate))))


def make_timeline(anchor, folder, case):
    case_settings = CASES[case]
    base = os.path.join(folder, case + ".zSettings")
    subprocess.run([tool(anchor, "tools", "sample_gen", "tvx_sample_gen"), "--out", os.path.join(folder, "takes"),
                    *case_settings["takes"], "--timeline", base, "--export", os.path.join(folder, "unused")],
                   check=True, stdout=subprocess.DEVNULL)
    with open(base) as f:
        text = with_clip_keys(f.read(), case_settings["clip"])
    if case_settings.get("audio"):
        # The takes carry no sound: a tone under the clips gives the WAV mix something to mix.
        wav = os.path.join(folder, "tone.wav")
        write_tone(wav, 1.0)
        text += ("----\nClip track:\t0\nClip file path:\t%s\nClip offset:\t0\nClip in point:\t100.000000\n"
                 "Clip out point:\t100.300000\n#### End Audio Clip ####\n" % wav)
    # The last occurrence of a key wins.
    text += "".join("%s:\t%s\n" % kv for kv in {**COMMON, **case_settings["output"]}.items())
    with open(base, "w") as f:
        f.write(text)
    return base


def convert(build, timeline, run):
    """Converts the timeline with build's window driver into run/out (the window adds the
    timeline file's name, the same for every run); its log in run."""
    os.makedirs(os.path.join(run, "home"))
    run_timeline = os.path.join(run, "timeline.zSettings")
    with open(timeline) as f:
        text = f.read()
    with open(run_timeline, "w") as f:
        f.write(text + "Output Folder:\t%s\n" % os.path.join(run, "out"))
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=os.path.join(run, "home"))
    with open(os.path.join(run, "log.txt"), "w") as log:
        result = subprocess.run([tool(build, "tools", "sample_run", "take_converter_sample_run"), run_timeline],
                                env=env, stdout=log, stderr=subprocess.STDOUT)
    return result.returncode


def files(folder):
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder)] = path
    return found


def compare(ours, anchor, anchor_again):
    a, b, c = files(ours), files(anchor), files(anchor_again)
    problems, loose = [], []
    for name in sorted(set(a) | set(b)):
        if name not in a or name not in b:
            problems.append("%s: only in %s" % (name, "ours" if name in a else "anchor"))
            continue
        if filecmp.cmp(a[name], b[name], shallow=False):
            continue
        if name in c and not filecmp.cmp(b[name], c[name], shallow=False):
            # The anchor itself writes it differently each run: names and sizes only.
            loose.append(name)
            if os.path.getsize(a[name]) != os.path.getsize(b[name]):
                problems.append("%s: size %d, anchor %d" % (name, os.path.getsize(a[name]),
                                                            os.path.getsize(b[name])))
            continue
        if name.endswith((".tif", ".tiff")) and same_tiff(a[name], b[name]):
            # The padding byte before the directory is unset in the memory stream of older builds.
            loose.append(name + " (tiffcmp: same tags and pixels)")
            continue
        problems.append("%s: bytes differ" % name)
    return len(set(a) | set(b)), problems, loose


def same_tiff(ours, anchor):
    tiffcmp = shutil.which("tiffcmp")
    return bool(tiffcmp) and subprocess.run([tiffcmp, ours, anchor], stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL).returncode == 0


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    build, anchor = (os.path.abspath(p) for p in sys.argv[1:3])
    cases = sys.argv[3:] or list(CASES)
    failed = False
    work = tempfile.mkdtemp(prefix="compare_outputs_")
    try:
        for case in cases:
            folder = os.path.join(work, case)
            os.makedirs(folder)
            timeline = make_timeline(anchor, folder, case)
            # Run folders of one length: outputs that hold their own path (FBX) keep their sizes.
            runs = {"ours": build, "base": anchor, "bas2": anchor}
            codes = {name: convert(b, timeline, os.path.join(folder, name)) for name, b in runs.items()}
            count, problems, loose = compare(*(os.path.join(folder, n, "out") for n in runs))
            if codes["ours"] != codes["base"]:
                problems.append("exit code %d, anchor %d" % (codes["ours"], codes["base"]))
            print("%-8s %4d files, %s%s" % (case, count, "identical" if not problems else "%d DIFFER" % len(problems),
                                            ", sizes only (differ between anchor runs): " + " ".join(loose)
                                            if loose else ""))
            for p in problems:
                print("    " + p)
            failed = failed or bool(problems) or count == 0
    finally:
        if os.environ.get("COMPARE_KEEP"):
            print("kept " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
