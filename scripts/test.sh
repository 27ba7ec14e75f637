#!/usr/bin/env bash
# Runs every test: the formatting check; everything built with
# AddressSanitizer and UndefinedBehaviorSanitizer; the local places service's
# own tests; the Windows build under Wine (where MinGW-w64 and Wine are
# installed); the fuzzers, the suite under Valgrind memcheck and the fault
# matrix; and last every C++ suite and end-to-end test through ctest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/check-format.sh"

build="$root/build/test"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DWHEREWIT_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

(cd "$root/places-service" && npm ci --no-audit --no-fund --loglevel=error && npm test)

# The 32-bit Windows DLL and its test host under Wine, where the tools are.
if command -v i686-w64-mingw32-g++ >/dev/null 2>&1 && command -v wine >/dev/null 2>&1 &&
   command -v dpkg-source >/dev/null 2>&1; then
  "$root/scripts/build-win32.sh"
else
  echo "test.sh: MinGW-w64 or Wine not installed; the Windows build is not tried (scripts/build-win32.sh --install)"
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
