#!/usr/bin/env bash
# Installs every Debian package (and the npm readers) that the build, the tests and
# the benchmarks use. Safe to run again: it only installs what is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  cmake ninja-build pkg-config g++ clang libclang-rt-14-dev libomp-dev ccache
  # Qt
  qtbase5-dev libqt5network5 xvfb xauth
  # imaging, geometry, video
  libopencv-dev libopencv-contrib-dev opencv-data
  libopen3d-dev libeigen3-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libturbojpeg0-dev libopenexr-dev libimath-dev libfreeimage-dev
  # compression, audio, devices, threading
  liblz4-dev libsnappy-dev zlib1g-dev libsoxr-dev libsndfile1-dev libopenni2-dev libtbb-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev stress-ng linux-perf
  # independent readers used by the tests
  ffmpeg openexr assimp-utils python3-open3d python3-numpy python3-crc32c
  cloudcompare sox libtiff-tools pngcheck jpeginfo nodejs
  python3-pil poppler-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm readers for formats Debian has no reader for (LAS, E57, FBX).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readers="$here/tools/readers"
if [ -f "$readers/package.json" ] && command -v npm >/dev/null 2>&1; then
  if [ ! -d "$readers/node_modules" ] || [ "$readers/package.json" -nt "$readers/node_modules" ]; then
    (cd "$readers" && npm install --no-audit --no-fund --silent && touch node_modules)
  fi
fi
