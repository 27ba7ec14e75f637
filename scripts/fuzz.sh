#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/) with clang, ASan and UBSan, the
# plug-in's own code instrumented for coverage (tests/fuzz/CMakeLists.txt
# says which), and runs each target for a fixed time over its seed corpus
# (tests/fuzz/corpus/<target>/), with inputs at most as long as the target
# can use (max_len below). The seeds in the tree are never changed: each run
# grows a working corpus in the build directory. A crash leaves its input in
# <build>/artifacts/<target>/ and makes the script fail; repeat it with
#   <build>/tests/fuzz/fuzz_<target> <build>/artifacts/<target>/crash-...
#
#   scripts/fuzz.sh [--seconds N] [--runs N] [--jobs N] [--build DIR] [target...]
#     --seconds N  time per target (default 60)
#     --runs N     a fixed count of inputs per target instead of a time
#     --jobs N     targets run at once, one core each (default 1)
#     --build DIR  build directory (default build/fuzz)
#     target       urlparser datestamp reply registry libraryname settings
#                  replychunks responseheaders (default all)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=60
runs=""
jobs=1
build="$root/build/fuzz"
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] ||
  targets=(urlparser datestamp reply registry libraryname settings replychunks responseheaders)

cc="${CC:-clang}"
cxx="${CXX:-clang++}"
# The coverage flags are set per target by the fuzz CMake; empty global flags
# also clear those an older build directory kept.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DWHEREWIT_SANITIZE=ON -DWHEREWIT_FUZZ=ON \
  -DWHEREWIT_BENCH=OFF -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS= -DCMAKE_CXX_FLAGS= >/dev/null
if ! cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}" >"$build/fuzz-build.log" 2>&1; then
  tail -n 40 "$build/fuzz-build.log" >&2
  echo "fuzz.sh: the build failed (log: $build/fuzz-build.log)" >&2
  exit 1
fi

# The longest input each target can make use of: past it, bytes only repeat
# what shorter inputs already reach and slow every execution.
max_len() {
  case "$1" in
    libraryname) echo 64 ;;       # the prefix, a sign and a 64-bit number, with room for blanks and zeros
    datestamp) echo 128 ;;        # the longest date form is 29 bytes; Retry-After digits past 64 bits
    urlparser) echo 4096 ;;       # a server URL with many segments and parameters
    settings) echo 4096 ;;        # two keys and six host names of up to 253 bytes, with comments
    responseheaders) echo 4096 ;; # a status and a screenful of header lines
    replychunks) echo 4096 ;;     # seven chunk sizes and a places reply; the length itself is a field
    reply) echo 8192 ;;           # a places reply, and past cJSON's nesting limit of 1000
    registry) echo 16384 ;;       # lines past the 4096-byte cut, also in UTF-16
    *) echo 4096 ;;
  esac
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# One target: its output goes to <build>/fuzz_<target>.log; a summary, or
# the log's tail on a failure, to <build>/fuzz_<target>.summary.
fuzz_one() {
  local target="$1"
  local binary="$build/tests/fuzz/fuzz_$target"
  local work="$build/corpus/$target"
  local artifacts="$build/artifacts/$target"
  local summary="$build/fuzz_$target.summary"
  mkdir -p "$work" "$artifacts"
  local limit=(-max_total_time="$seconds") what="$seconds s"
  if [ -n "$runs" ]; then
    limit=(-runs="$runs")
    what="$runs runs"
  fi
  {
    echo "== fuzz_$target ($what, max_len $(max_len "$target"))"
    if ! "$binary" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$target")" \
        -artifact_prefix="$artifacts/" -print_final_stats=1 \
        "$work" "$root/tests/fuzz/corpus/$target" 2>"$build/fuzz_$target.log"; then
      tail -n 40 "$build/fuzz_$target.log"
      echo "FAILED"
    else
      # The last status line (coverage, corpus, input length limit) and totals.
      grep -E '^#[0-9]+' "$build/fuzz_$target.log" | tail -n 1 || true
      grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' \
        "$build/fuzz_$target.log" || true
    fi
  } >"$summary"
}

running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait
failed=()
for target in "${targets[@]}"; do
  summary="$build/fuzz_$target.summary"
  if grep -qx FAILED "$summary"; then
    sed '$d' "$summary" >&2
    failed+=("$target")
  else
    cat "$summary"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failing targets: ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi
echo "fuzz.sh: every target ran clean"
