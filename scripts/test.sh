#!/usr/bin/env bash
# Runs every test: the formatting check; the include check (the parts'
# arrows of docs/architecture.md and the CMake links); everything built with
# AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors, and
# clang-tidy over it; the local places service's own tests; the Windows
# build and its test hosts under Wine, the DLL's reproducibility and the
# release archive; the fuzzers, the suite under
# Valgrind memcheck and the fault matrix; and last every C++ suite and
# end-to-end test through ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# The Windows part runs in every run, and a run that cannot build or run it
# fails. A developer without Wine may leave it out with WHEREWIT_SKIP_WIN32=1;
# under CI=true that is refused.
win32=1
if [ "${WHEREWIT_SKIP_WIN32:-0}" = 1 ]; then
  if [ "${CI:-}" = true ]; then
    echo "test.sh: WHEREWIT_SKIP_WIN32=1 is not honoured under CI=true" >&2
    exit 1
  fi
  win32=0
fi
if [ "$win32" -eq 1 ]; then
  "$root/scripts/install-deps.sh" --win32
else
  "$root/scripts/install-deps.sh"
fi
"$root/scripts/check-format.sh"
python3 "$root/scripts/check-deps.py"

build="$root/build/test"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DWHEREWIT_SANITIZE=ON \
  -DWHEREWIT_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
# clang-tidy with the checked-in .clang-tidy over the same build's files.
"$root/scripts/tidy.sh" -j "$(nproc)" "$build"

(cd "$root/places-service" && npm ci --no-audit --no-fund --loglevel=error && npm test)
# The country outlines wherewit-host report embeds (its browser test needs them).
(cd "$root/devhost/report" && npm ci --no-audit --no-fund --loglevel=error)

# The 32-bit Windows DLL, its Win32 test host and the MSVC-ABI host under Wine.
if [ "$win32" -eq 1 ]; then
  "$root/scripts/build-win32.sh"
  # clang-tidy over the DLL's own build: platform/windows/ and the Windows
  # branches of the other parts.
  "$root/scripts/tidy.sh" --win32 -j "$(nproc)" "$root/build/win32/wherewit"
  # The DLL is reproducible (two builds from copies of the tree in other
  # directories give its bytes), and the archive for host makers is made
  # and checked.
  "$root/scripts/check-reproducible.sh" 3
  "$root/scripts/package.sh"
else
  echo "test.sh: WHEREWIT_SKIP_WIN32=1: the Windows build is not tried"
fi

# The parsers of outside input under libFuzzer (clang), 20 s each; the whole
# suite under Valgrind memcheck; the fault matrix over loopback.
"$root/scripts/fuzz.sh" --seconds "${WHEREWIT_FUZZ_SECONDS:-20}"
"$root/scripts/valgrind.sh"
"$root/scripts/fault-matrix.sh"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
