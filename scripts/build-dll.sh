#!/usr/bin/env bash
# Builds wherewit.dll from one source tree with MinGW-w64 and makes the DLL
# that ships: stripped, with its debug information in wherewit.dll.debug
# (named in the DLL's .gnu_debuglink section, where gdb and objdump find it).
#
#   scripts/build-dll.sh SOURCE-ROOT BUILD-DIR DIST-DIR DEPS-DIR [JOBS]
#
# DEPS-DIR holds the static cJSON and mbed TLS that scripts/build-win32.sh
# builds (build/win32/deps). scripts/build-win32.sh calls this for the DLL
# the tests load, scripts/check-reproducible.sh for its two builds from
# copies of the tree in other directories. The build is reproducible: the
# top-level CMakeLists.txt maps the source and build directories out of
# every path the objects and the debug information keep, and neither the
# linker nor objcopy writes a time stamp; cmp of two builds' outputs says whether it holds.
set -euo pipefail
if [ $# -lt 4 ]; then
  echo "usage: $0 SOURCE-ROOT BUILD-DIR DIST-DIR DEPS-DIR [JOBS]" >&2
  exit 2
fi
src="$(cd "$1" && pwd)"
out="$2"
dist="$3"
deps="$(cd "$4" && pwd)"
jobs="${5:-$(nproc)}"
toolchain="$src/cmake/toolchain-mingw32.cmake"

# The toolchain's initial flags only reach a new cache: start the cache
# afresh when the toolchain file has changed since it was made.
stamp=$(md5sum <"$toolchain" | cut -c1-12)
if [ -f "$out/CMakeCache.txt" ] && [ "$(cat "$out/.toolchain-stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -f "$out/CMakeCache.txt"
fi
mkdir -p "$out" "$dist"
echo "$stamp" >"$out/.toolchain-stamp"
cmake -S "$src" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DWHEREWIT_WIN32_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG -g" \
  -DWHEREWIT_TESTS=OFF -DWHEREWIT_BENCH=OFF -DWHEREWIT_DEVHOST=OFF -DWHEREWIT_WERROR=ON >/dev/null
cmake --build "$out" -j "$jobs"

# objcopy writes a PE file's time stamp afresh, from SOURCE_DATE_EPOCH when
# set: 0, as the linker left it.
export SOURCE_DATE_EPOCH=0
linked="$out/core/module/wherewit.dll"
dist="$(cd "$dist" && pwd)"
i686-w64-mingw32-objcopy --only-keep-debug "$linked" "$dist/wherewit.dll.debug"
(cd "$dist" && i686-w64-mingw32-objcopy --strip-all --add-gnu-debuglink=wherewit.dll.debug \
  "$linked" wherewit.dll)
if i686-w64-mingw32-objdump -h "$dist/wherewit.dll" | grep -q '\.debug_'; then
  echo "build-dll: the stripped wherewit.dll still has debug sections" >&2
  exit 1
fi
if ! i686-w64-mingw32-objdump -h "$dist/wherewit.dll.debug" | grep -q '\.debug_info'; then
  echo "build-dll: wherewit.dll.debug holds no debug information" >&2
  exit 1
fi
