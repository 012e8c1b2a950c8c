#!/usr/bin/env bash
# Makes a small sample timeline (recorded takes of three sensors, a tone as audio clip,
# point, image, transform and audio outputs) and opens Take Converter with it listed,
# ready to Start.
#   tools/convert-sample.sh [build folder]     (default: build/release)
# The sample goes to build/sample (or $TARNEL_SAMPLE_DIR); the outputs to its "output" folder.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
sample="${TARNEL_SAMPLE_DIR:-$root/build/sample}"
program="$build/VoxelScope_v3/Shell/Take_Converter"
generator="$build/tools/sample_gen/tvx_sample_gen"
timeline="$sample/sample_timeline.zSettings"

for tool in "$program" "$generator"; do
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

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display is available, so Take Converter's window cannot open here."
  echo "Run it on a virtual X server instead, for example:"
  echo "  xvfb-run -a '$program' '$timeline'"
  echo "(or with QT_QPA_PLATFORM=offscreen for a window nobody sees)."
  exit 0
fi

echo "Opening Take Converter with the sample timeline listed; press \"Start Batch Processing\"."
exec "$program" "$timeline"
