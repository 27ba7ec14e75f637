#!/usr/bin/env bash
# Cross-builds wherewit.dll for 32-bit Windows and runs its test hosts
# against it under Wine.
#
#   scripts/build-win32.sh [--install] [--no-run]
#
# --install  first installs what is missing (scripts/install-win32-deps.sh:
#            MinGW-w64, dpkg-dev, gcc and tclsh, Wine with the i386
#            architecture, clang-cl and lld-link; apt-get, sudo when not root).
# --no-run   builds and checks only.
# The Wine tests also need Node.js 20 or later (the places service); the
# script stops when it is older. A tool that is missing fails the script:
# it never skips a part silently.
# cJSON and mbed TLS are built from their Debian source packages with the
# same toolchain, and so is SQLite for the test host's media database (the
# development host's, devhost/mediadb). The sources are fetched through a
# private sources list and apt state below build/win32/apt, so the machine's
# own apt configuration stays as it is.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/win32"
install=0
run=1
for arg in "$@"; do
  case "$arg" in
    --install) install=1 ;;
    --no-run) run=0 ;;
    *) echo "usage: $0 [--install] [--no-run]" >&2; exit 2 ;;
  esac
done

have() { command -v "$1" >/dev/null 2>&1; }
if [ "$install" -eq 1 ]; then
  "$root/scripts/install-win32-deps.sh"
fi
tools=(i686-w64-mingw32-g++ i686-w64-mingw32-gcc i686-w64-mingw32-ar i686-w64-mingw32-objdump
       i686-w64-mingw32-strip dpkg-source cmake make gcc tclsh)
[ "$run" -eq 1 ] && tools+=(wine node)
for tool in "${tools[@]}"; do
  if ! have "$tool"; then
    echo "build-win32: $tool not found (scripts/build-win32.sh --install installs what is missing)" >&2
    exit 3
  fi
done
if [ "$run" -eq 1 ]; then
  node_major=$(node -p 'process.versions.node.split(".")[0]')
  if [ "$node_major" -lt 20 ]; then
    echo "build-win32: the Wine tests need Node.js 20 or later for the places service; this is $(node --version)" >&2
    exit 3
  fi
fi

# 1. Dependency sources from Debian, through a private apt state.
apt_dir="$out/apt"
src_dir="$out/src"
deps="$out/deps"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/etc" "$src_dir"
. /etc/os-release
echo "deb-src http://deb.debian.org/debian ${VERSION_CODENAME:-bookworm} main" >"$apt_dir/etc/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/etc/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root")
fetch=()
for package in cjson mbedtls sqlite3; do
  ls -d "$src_dir/$package"-*/ >/dev/null 2>&1 || fetch+=("$package")
done
if [ "${#fetch[@]}" -gt 0 ]; then
  apt-get "${apt_opts[@]}" update -qq
  (cd "$src_dir" && apt-get "${apt_opts[@]}" source -qq "${fetch[@]}")
fi
cjson_src=$(ls -d "$src_dir"/cjson-*/ | head -n 1)
mbedtls_src=$(ls -d "$src_dir"/mbedtls-*/ | head -n 1)
sqlite_src=$(ls -d "$src_dir"/sqlite3-*/ | head -n 1)

# SQLite has no CMake build: its own makefile generates the amalgamation
# (sqlite3.c, with the machine's gcc and tclsh; the Debian patches are in
# it), which MinGW compiles into deps/lib/libsqlite3.a with Debian's options
# for the library, less the extensions nothing here uses, and -O1 instead of
# -O2 (11 s instead of 31 s for the one large file; the test host's few rows
# need no speed). It runs in the background while the other libraries and
# the DLL build, and is waited for before the test host, the only thing that
# links it.
sqlite_flags=(-O1 -fno-strict-aliasing -DSQLITE_THREADSAFE=1 -DSQLITE_SECURE_DELETE
              -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_MAX_VARIABLE_NUMBER=250000
              -DSQLITE_ALLOW_ROWID_IN_VIEW -DSQLITE_LIKE_DOESNT_MATCH_BLOBS
              -DSQLITE_OMIT_LOAD_EXTENSION)
build_sqlite() {
  local stamp gen="$out/dep-sqlite3"
  stamp=$(printf '%s\n' "$sqlite_src" "${sqlite_flags[@]}" | md5sum | cut -c1-12)
  [ -f "$deps/.built-sqlite3-$stamp" ] && return 0
  rm -rf "$gen"
  mkdir -p "$gen" "$deps/include" "$deps/lib"
  make -C "$gen" -f "$sqlite_src/Makefile.linux-gcc" TOP="${sqlite_src%/}" sqlite3.c >"$gen/make.log" 2>&1
  i686-w64-mingw32-gcc "${sqlite_flags[@]}" -c "$gen/sqlite3.c" -o "$gen/sqlite3.o"
  rm -f "$deps/lib/libsqlite3.a"
  i686-w64-mingw32-ar rcs "$deps/lib/libsqlite3.a" "$gen/sqlite3.o"
  cp "$gen/sqlite3.h" "$gen/sqlite3ext.h" "$deps/include/"
  rm -f "$deps/.built-sqlite3"*
  touch "$deps/.built-sqlite3-$stamp"
}
mkdir -p "$deps"
build_sqlite >"$out/dep-sqlite3.log" 2>&1 &
sqlite_pid=$!
# A failure elsewhere leaves no compiler running behind the script.
trap 'wait 2>/dev/null || true' EXIT
wait_sqlite() {
  if ! wait "$sqlite_pid"; then
    cat "$out/dep-sqlite3.log" "$out/dep-sqlite3/make.log" >&2 2>/dev/null || true
    echo "build-win32: building SQLite failed" >&2
    exit 1
  fi
}

toolchain="$root/cmake/toolchain-mingw32.cmake"
build_dep() {  # name source-dir cmake-args...
  local name=$1 src=$2
  shift 2
  # The marker names the arguments and the toolchain, so that a change of
  # either builds the library again.
  local stamp
  stamp=$(printf '%s\n' "$@" | cat - "$toolchain" | md5sum | cut -c1-12)
  if [ ! -f "$deps/.built-$name-$stamp" ]; then
    # The toolchain's initial flags reach only a new cache.
    rm -f "$out/dep-$name/CMakeCache.txt"
    cmake -S "$src" -B "$out/dep-$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
    cmake --build "$out/dep-$name" -j "$(nproc)" >/dev/null
    cmake --install "$out/dep-$name" >/dev/null
    rm -f "$deps/.built-$name"*
    touch "$deps/.built-$name-$stamp"
  fi
}
build_dep cjson "$cjson_src" -DENABLE_CJSON_TEST=OFF -DENABLE_CJSON_UTILS=OFF -DENABLE_CUSTOM_COMPILER_FLAGS=OFF \
  -DBUILD_SHARED_AND_STATIC_LIBS=OFF -DCJSON_OVERRIDE_BUILD_SHARED_LIBS=ON \
  -DCJSON_BUILD_SHARED_LIBS=OFF -DENABLE_TARGET_EXPORT=OFF \
  -DENABLE_PUBLIC_SYMBOLS=OFF -DENABLE_HIDDEN_SYMBOLS=ON
build_dep mbedtls "$mbedtls_src" -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF \
  -DUSE_SHARED_MBEDTLS_LIBRARY=OFF -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DMBEDTLS_FATAL_WARNINGS=OFF

# 2. The plug-in, then the Win32 test host (with the POSIX-thread variant of
#    MinGW, which the development host's std::mutex needs).
# The toolchain's initial flags only reach a new cache: start the cache
# afresh when the toolchain file has changed since it was made.
fresh_cache() {  # build-dir
  local stamp
  stamp=$(md5sum <"$toolchain" | cut -c1-12)
  if [ -f "$1/CMakeCache.txt" ] && [ "$(cat "$1/.toolchain-stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -f "$1/CMakeCache.txt"
  fi
  mkdir -p "$1"
  echo "$stamp" >"$1/.toolchain-stamp"
}
fresh_cache "$out/host"
# The DLL and the stripped one that ships, with its debug file beside it
# (scripts/build-dll.sh); the tests load the stripped one.
dist="$out/dist"
dll="$dist/wherewit.dll"
"$root/scripts/build-dll.sh" "$root" "$out/wherewit" "$dist" "$deps"
echo "wherewit.dll: $(stat -c %s "$dll") bytes stripped, debug information in $dist/wherewit.dll.debug"
wait_sqlite
# Warnings are errors in both (the test host through CMake's own switch).
cmake -S "$root/tests/win32" -B "$out/host" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DWHEREWIT_WIN32_DEPS="$deps" -DWHEREWIT_MINGW_THREADS=-posix -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$out/host" -j "$(nproc)"
exe="$out/host/wherewit-win32-host.exe"
# The MSVC-ABI host: clang-cl and lld-link, no C runtime, its own interface
# declarations.
"$root/tests/win32/msvc/build.sh" "$out/msvc"
# The host made from README.md, docs/ and host/ alone (tests/docshost), as a
# host maker builds it with MinGW: host/ in the platform's form, its
# operators exported under the MSVC names through its .def file.
fresh_cache "$out/docshost"
cmake -S "$root/tests/docshost" -B "$out/docshost" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$out/docshost" -j "$(nproc)"
docshost="$out/docshost/docshost.exe"

# 3. Exactly one export, under its plain name, and no MinGW runtime DLL.
objdump=i686-w64-mingw32-objdump
exports() {  # the names of a PE file's export table
  "$objdump" -p "$1" | awk '/\[Ordinal\/Name Pointer\] Table/ { f = 1; next }
                            f && /^[[:space:]]*\[/ { print $NF; next }
                            f { f = 0 }'
}
imports() {  # the DLLs a PE file imports
  "$objdump" -p "$1" | awk '/DLL Name:/ { print $3 }'
}
dll_exports=$(exports "$dll" | tr '\n' ' ' | sed 's/ $//')
echo "wherewit.dll exports: ${dll_exports:-(none)}"
if [ "$dll_exports" != "QVBCreateInstance" ]; then
  echo "build-win32: wherewit.dll must export QVBCreateInstance alone" >&2
  exit 1
fi
for pe in "$dll" "$exe" "$docshost"; do
  pe_imports=$(imports "$pe" | tr '\n' ' ')
  echo "$(basename "$pe") imports: $pe_imports"
  if imports "$pe" | grep -qiE '^(libgcc|libstdc|libwinpthread|libssp)'; then
    echo "build-win32: $(basename "$pe") needs a MinGW runtime DLL; it must link it statically" >&2
    exit 1
  fi
done
for pe in "$exe" "$docshost"; do
  host_exports=$(exports "$pe" | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$host_exports" != '??2@YAPAXI@Z ??3@YAXPAX@Z ??_U@YAPAXI@Z ??_V@YAXPAX@Z' ]; then
    echo "build-win32: $(basename "$pe") must export the four operators; it exports: $host_exports" >&2
    exit 1
  fi
done

# 4. The test hosts under Wine.
if [ "$run" -eq 1 ]; then
  "$root/tests/win32/run-under-wine.sh" "$dll" "$exe" "$out/msvc"
  "$root/tests/docshost/run-under-wine.sh" "$dll" "$docshost" "$out/docshost/run"
fi
