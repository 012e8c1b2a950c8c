#!/usr/bin/env bash
# Makes a small sample timeline (recorded takes of three sensors, a tone as audio clip,
# point, image, transform and audio outputs) and converts it with Take Converter: its window
# lists the timeline and starts the batch as a user would (offscreen when there is no display).
#   tools/convert-sample.sh [build folder] [--window]     (default: build/release)
# --window opens Take Converter with the timeline listed instead, ready to Start; it needs a
# display (an X server or Wayland).
# The sample goes to build/sample (or $TARNEL_SAMPLE_DIR); the outputs to its "output" folder.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
window=0
args=()
for arg in "$@"; do
  if [ "$arg" = "--window" ]; then window=1; else args+=("$arg"); fi
done
build="$(cd "${args[0]:-$root/build/release}" && pwd)"
sample="${TARNEL_SAMPLE_DIR:-$root/build/sample}"
program="$build/VoxelScope_v3/Shell/Take_Converter"
generator="$build/tools/sample_gen/tvx_sample_gen"
runner="$build/tools/sample_run/take_converter_sample_run"
timeline="$sample/sample_timeline.zSettings"

for tool in "$program" "$generator" "$runner"; do
  if [ ! -x "$tool" ]; then
    echo "convert-sample: $tool is not built" >&2
    exit 1
  fi
done

mkdir -p "$sample"
rm -rf "$sample/takes"
"$generator" --out "$sample/takes" --sensors 3 --frames 30 --width 320 --height 288 \
  --timeline "$timeline" --export "$sample/output" >/dev/null

# A two-second 440 Hz tone from the takes' first moment (100 s of capture time) on.
tone="$sample/tone.wav"
if command -v sox >/dev/null 2>&1; then
  sox -n -r 48000 -c 1 -b 16 "$tone" synth 2 sine 440 vol 0.3
else
  ffmpeg -v error -y -f lavfi -i "sine=frequency=440:duration=2:sample_rate=48000" -ac 1 "$tone"
fi

# The last occurrence of a key wins: these lines choose the sample's outputs.
cat >>"$timeline" <<EOF
// Outputs of the sample run
Geom PLY:	0
Point PLY:	1
Point PLY Binary:	1
Point PLY Colors:	1
Point OBJ:	1
Point XYZ:	1
JPG:	1
PNG:	1
FBX:	1
WAV:	1
Audio Sampling Rate:	7
----
Clip track:	3
Clip name:	Tone
Clip file path:	$tone
Clip offset:	0
Clip in point:	100
Clip out point:	102
#### End Audio Clip ####
EOF

echo "Sample timeline: $timeline"
echo "Outputs go to:   $sample/output"

if [ "$window" = 1 ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "convert-sample: --window needs a display (DISPLAY or WAYLAND_DISPLAY is not set)" >&2
    exit 1
  fi
  echo "Opening Take Converter with the sample timeline listed; press \"Start Batch Processing\"."
  exec "$program" "$timeline"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
log="$sample/sample_run.log"
if "$runner" "$timeline" >"$log" 2>&1; then
  tail -n 2 "$log"
  echo "Converted. Log: $log"
  find "$sample/output" -type f | sed "s|^$sample/output/||" | sort | awk -F/ '{print $1 "/" $2}' | uniq -c
else
  tail -n 20 "$log" >&2
  echo "convert-sample: the sample run failed (log: $log)" >&2
  exit 1
fi
