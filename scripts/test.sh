#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test: the C++ suites through ctest, then the local places
# service's own tests.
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

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
