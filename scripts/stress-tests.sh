#!/usr/bin/env bash
# Runs the whole CTest suite several rounds on a busy machine and prints which tests ever failed.
#
#   scripts/stress-tests.sh [rounds] [build dir]
#
# rounds     how many times the suite runs (default 3)
# build dir  a configured and built test tree (default build/test)
#
# Environment:
#   STRESS_LOAD  busy processes per core kept running, ctest's jobs included (default 2)
#   STRESS_JOBS  tests run at once (default: the core count)
#
# The core count is what this process may use (`nproc`), so `taskset -c 0,1 scripts/stress-tests.sh 5`
# stands for a two-core machine held at twice its core count. The load beside the tests comes from
# stress-ng CPU workers, or, without stress-ng, from running three times as many tests at once.
# Each round's log is kept under <build dir>/stress/. Exits non-zero when any test failed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${1:-3}"
build="${2:-$here/build/test}"
cores="$(nproc)"
load="${STRESS_LOAD:-2}"
jobs="${STRESS_JOBS:-$cores}"

if ! [[ "$rounds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [rounds] [build dir]" >&2
  exit 2
fi
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "$build is not a built test tree (run make test or cmake --build first)" >&2
  exit 2
fi
build="$(cd "$build" && pwd)"  # the rounds run inside it

workers=$((load * cores - jobs))
stress_pid=""
if command -v stress-ng >/dev/null 2>&1; then
  if [ "$workers" -gt 0 ]; then
    stress-ng --cpu "$workers" --cpu-method matrixprod --quiet &
    stress_pid=$!
  fi
else
  echo "stress-ng not found: running $((3 * cores)) tests at once instead" >&2
  jobs=$((3 * cores))
  workers=0
fi

stop_load() {
  if [ -n "$stress_pid" ]; then
    kill "$stress_pid" 2>/dev/null || true
    wait "$stress_pid" 2>/dev/null || true
    stress_pid=""
  fi
}
trap stop_load EXIT
trap 'exit 130' INT TERM

logs="$build/stress"
mkdir -p "$logs"
declare -A failures=()
failed_list="$build/Testing/Temporary/LastTestsFailed.log"

echo "$rounds rounds on $cores cores: $jobs tests at once, $workers stress-ng workers"
for round in $(seq 1 "$rounds"); do
  rm -f "$failed_list"
  start=$(date +%s)
  status=0
  (cd "$build" && ctest -j "$jobs" --output-on-failure --output-log "$logs/round-$round.log" >/dev/null 2>&1) || status=$?
  failed=()
  if [ -f "$failed_list" ]; then
    while IFS= read -r line; do
      [ -n "$line" ] && failed+=("${line#*:}")
    done <"$failed_list"
  elif [ "$status" -ne 0 ]; then
    failed+=("(ctest exited with $status, no failed test listed)")
  fi
  for name in "${failed[@]+"${failed[@]}"}"; do
    failures["$name"]=$((${failures["$name"]:-0} + 1))
  done
  echo "round $round: ${#failed[@]} failed in $(($(date +%s) - start)) s (load $(cut -d' ' -f1 /proc/loadavg))" \
       "${failed[*]+${failed[*]}}"
done
stop_load

if [ "${#failures[@]}" -eq 0 ]; then
  echo "no test failed in $rounds rounds"
  exit 0
fi
echo "tests that failed (rounds out of $rounds):"
for name in "${!failures[@]}"; do
  echo "  $name: ${failures[$name]}"
done | sort
exit 1
