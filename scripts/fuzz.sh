#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/) with clang, ASan and UBSan, the
# plug-in's own code instrumented for coverage, and runs each target for a
# fixed time over its seed corpus (tests/fuzz/corpus/<target>/). The seeds in
# the tree are never changed: each run grows a working corpus in the build
# directory. A crash leaves its input in <build>/artifacts/<target>/ and
# makes the script fail; repeat it with
#   <build>/tests/fuzz/fuzz_<target> <build>/artifacts/<target>/crash-...
#
#   scripts/fuzz.sh [--seconds N] [--runs N] [--build DIR] [target...]
#     --seconds N  time per target (default 60)
#     --runs N     a fixed count of inputs per target instead of a time
#     --build DIR  build directory (default build/fuzz)
#     target       urlparser datestamp reply registry libraryname settings
#                  replychunks responseheaders (default all)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=60
runs=""
build="$root/build/fuzz"
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] ||
  targets=(urlparser datestamp reply registry libraryname settings replychunks responseheaders)

cc="${CC:-clang}"
cxx="${CXX:-clang++}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DWHEREWIT_SANITIZE=ON -DWHEREWIT_FUZZ=ON \
  -DWHEREWIT_BENCH=OFF -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
  >/dev/null
if ! cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}" >"$build/fuzz-build.log" 2>&1; then
  tail -n 40 "$build/fuzz-build.log" >&2
  echo "fuzz.sh: the build failed (log: $build/fuzz-build.log)" >&2
  exit 1
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for target in "${targets[@]}"; do
  binary="$build/tests/fuzz/fuzz_$target"
  work="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$work" "$artifacts"
  limit=(-max_total_time="$seconds")
  [ -n "$runs" ] && limit=(-runs="$runs")
  echo "== fuzz_$target (${runs:+$runs runs}${runs:-$seconds s})"
  if ! "$binary" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 \
      "$work" "$root/tests/fuzz/corpus/$target" 2>"$build/fuzz_$target.log"; then
    tail -n 40 "$build/fuzz_$target.log" >&2
    failed+=("$target")
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$build/fuzz_$target.log" || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failing targets: ${failed[*]} (inputs in $build/artifacts/)" >&2
  exit 1
fi
echo "fuzz.sh: every target ran clean"
