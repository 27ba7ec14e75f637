#!/usr/bin/env bash
# Builds the suite without sanitizers and runs every test executable under
# Valgrind memcheck: any invalid access, use of an uninitialised value, bad
# free or leak fails the run. The only suppressions are in
# scripts/valgrind.supp, each with the reason it is third-party noise.
#
# The test executables carry the development host's own operator new and
# delete (devhost/operators/), which count and fail plug-in allocations;
# memcheck must not replace them (somalloc=nouserintercepts), or the
# counting and fault-injection tests lose their subject. Those operators put
# a header in front of every block and hand out the address behind it, so a
# live C++ object is reached only through an interior pointer, which memcheck
# files as "possibly lost". Leaks are therefore judged on the definite and
# indirect kinds: a block nothing points into any more is definitely lost
# whatever header it has. The live-block counters of the host (checked by
# the devhost fixture after every test that loads the plug-in) cover the
# plug-in's blocks exactly.
#
#   scripts/valgrind.sh [--build DIR] [--jobs N] [test_name...]
#     --build DIR  build directory (default build/valgrind)
#     --jobs N     test executables run side by side (default: CPU count)
#     test_name    only these executables (e.g. test_plugin test_torture)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/valgrind"
jobs="$(nproc)"
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    -*) echo "valgrind.sh: unknown option $1" >&2; exit 2 ;;
    *) only+=("$1"); shift ;;
  esac
done
mkdir -p "$build"
build="$(cd "$build" && pwd)"
command -v valgrind >/dev/null || { echo "valgrind.sh: valgrind is not installed" >&2; exit 2; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DWHEREWIT_SANITIZE=OFF -DWHEREWIT_BENCH=OFF \
  >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

# Every test executable the build made (the Win32 test host is not built here).
mapfile -t executables < <(find "$build/tests" -maxdepth 2 -type f -name 'test_*' -perm -u+x | sort)
if [ ${#only[@]} -gt 0 ]; then
  selected=()
  for exe in "${executables[@]}"; do
    for name in "${only[@]}"; do [ "$(basename "$exe")" = "$name" ] && selected+=("$exe"); done
  done
  executables=("${selected[@]}")
fi
[ ${#executables[@]} -gt 0 ] || { echo "valgrind.sh: no test executables found" >&2; exit 2; }

# Tests left out under memcheck, comma-separated, with the reason. Only tests
# whose outcome depends on real-time gaps that a 20- to 50-fold slow-down
# closes belong here; they still run in the ordinary suite. None at present.
export WHEREWIT_VALGRIND_SKIP=""

logs="$build/valgrind-logs"
rm -rf "$logs"
mkdir -p "$logs"
run_one() {
  local exe="$1" logs="$2" root="$3"
  local name
  name="$(basename "$exe")"
  local start=$SECONDS
  # Tests run in their build directory, as ctest runs them.
  if (cd "$(dirname "$exe")" && valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
        --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
        --soname-synonyms=somalloc=nouserintercepts \
        --track-origins=yes --child-silent-after-fork=yes --num-callers=30 \
        --suppressions="$root/scripts/valgrind.supp" --log-file="$logs/$name.valgrind" \
        "$exe" --gtest_brief=1 --gtest_filter="-${WHEREWIT_VALGRIND_SKIP//,/:}" >"$logs/$name.out" 2>&1); then
    echo "ok      $name ($((SECONDS - start)) s)"
  else
    echo "FAILED  $name ($((SECONDS - start)) s): $logs/$name.valgrind, $logs/$name.out"
    return 1
  fi
}
export -f run_one
start=$SECONDS
status=0
printf '%s\n' "${executables[@]}" |
  xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$logs" "$root" || status=1
echo "valgrind.sh: ${#executables[@]} executables in $((SECONDS - start)) s"
if [ $status -ne 0 ]; then
  echo "valgrind.sh: memcheck found errors or a test failed" >&2
  exit 1
fi
echo "valgrind.sh: no leak and no invalid access"
