#!/usr/bin/env bash
# Runs the test build's ctest suite and the places service's own tests again
# and again on a loaded machine, to find the tests that fail for a reason
# other than a fault of the code (real-clock margins, output read too early,
# time-outs too tight, shared scratch paths). Not part of scripts/test.sh.
#
#   scripts/stress-tests.sh [--build DIR] [--repeat N] [--jobs N] [--hog N]
#                           [--cores LIST] [--node-runs N] [--no-ctest] [ctest args...]
#     --build DIR    the sanitizer build (default build/test, built here)
#     --repeat N     ctest --repeat until-fail:N (default 5)
#     --jobs N       tests side by side (default twice the CPU count)
#     --hog N        busy loops beside the tests (default the CPU count; 0: none)
#     --cores LIST   pin the tests and the busy loops to these CPUs (taskset -c)
#     --node-runs N  runs of the service's npm test, all side by side (default 4)
#     --no-ctest     only the service's tests
#     ctest args     passed on, e.g. -R 'hostapp|e2e'
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/test"
repeat=5
jobs=$(($(nproc) * 2))
hogs="$(nproc)"
cores=""
node_runs=4
run_ctest=1
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --hog) hogs="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --node-runs) node_runs="$2"; shift 2 ;;
    --no-ctest) run_ctest=0; shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) extra+=("$1"); shift ;;
  esac
done

pin=()
if [ -n "$cores" ]; then
  command -v taskset >/dev/null || { echo "stress-tests.sh: taskset is not installed" >&2; exit 2; }
  pin=(taskset -c "$cores")
fi

if [ "$run_ctest" = 1 ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DWHEREWIT_SANITIZE=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
fi
(cd "$root/places-service" && npm ci --no-audit --no-fund --loglevel=error)
# The report's browser test (e2e) needs the country outlines.
if [ "$run_ctest" = 1 ] && [ -f "$root/devhost/report/package.json" ]; then
  (cd "$root/devhost/report" && npm ci --no-audit --no-fund --loglevel=error)
fi

# The busy loops, ended by their own ids whatever way the script ends.
hog_pids=()
stop_hogs() {
  for pid in "${hog_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hog_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  hog_pids=()
}
trap stop_hogs EXIT
for ((i = 0; i < hogs; i++)); do
  "${pin[@]}" bash -c 'while :; do :; done' &
  hog_pids+=($!)
done
echo "stress-tests.sh: $hogs busy loops${cores:+ on CPUs $cores}; ctest x$repeat at -j $jobs; $node_runs service test runs"

status=0
logs="$build/stress-logs"
mkdir -p "$logs"
node_pids=()
for ((i = 1; i <= node_runs; i++)); do
  (cd "$root/places-service" && "${pin[@]}" node --test test/*.test.js >"$logs/npm-test-$i.log" 2>&1) &
  node_pids+=($!)
done

if [ "$run_ctest" = 1 ]; then
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  (cd "$build" && "${pin[@]}" ctest --output-on-failure -j "$jobs" --timeout 600 \
    --repeat "until-fail:$repeat" "${extra[@]}") >"$logs/ctest.log" 2>&1 || status=1
  grep -E '^[0-9]+% tests passed|\(Failed\)|\(Timeout\)|\(SEGFAULT\)|\*\*\*' "$logs/ctest.log" || true
fi
for ((i = 0; i < ${#node_pids[@]}; i++)); do
  if wait "${node_pids[$i]}"; then
    echo "ok      npm test run $((i + 1))"
  else
    echo "FAILED  npm test run $((i + 1)): $logs/npm-test-$((i + 1)).log"
    status=1
  fi
done
[ "$status" = 0 ] && echo "stress-tests.sh: every run passed" || echo "stress-tests.sh: failures, logs in $logs" >&2
exit $status
