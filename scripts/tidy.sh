#!/usr/bin/env bash
# Runs clang-tidy, with the checked-in .clang-tidy, over every file of the
# plug-in's parts and of the development host in a build's compilation
# database; fails on any finding.
#
#   scripts/tidy.sh [-j N] [--win32] [build-dir]
#
# build-dir  a configured build (default build/test, the test build);
#            CMake writes its compile_commands.json.
# -j N       parallel clang-tidy processes (default: nproc).
# --win32    build-dir is the MinGW cross build of the DLL (build/win32/
#            wherewit): its files, platform/windows/ among them, are read
#            as clang for i686-w64-mingw32 with MinGW's own C++ headers.
# tests/ and bench/ are not tidied: their findings are the tests' own
# stances (moved-from objects, commands through system(), fixed seeds), and
# their GoogleTest files would double the run's time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
build="$root/build/test"
win32=0
while [ "$#" -gt 0 ]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -j*) jobs="${1#-j}"; shift ;;
    --win32) win32=1; shift ;;
    -*) echo "usage: $0 [-j N] [--win32] [build-dir]" >&2; exit 2 ;;
    *) build="$1"; shift ;;
  esac
done
if ! command -v run-clang-tidy >/dev/null 2>&1 || ! command -v clang-tidy >/dev/null 2>&1; then
  echo "tidy: clang-tidy not installed (scripts/install-deps.sh installs it)" >&2
  exit 3
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: $build/compile_commands.json not found: configure that build first" >&2
  exit 3
fi

parts='core|library|requests|cloud|http|log|support|platform|devhost'
log="$build/tidy.log"
database="$build"
if [ "$win32" -eq 1 ]; then
  # The same commands for clang: the target named, MinGW g++'s C++ include
  # directories, and without the one GCC option clang does not know.
  mingw=i686-w64-mingw32-g++
  if ! command -v "$mingw" >/dev/null 2>&1; then
    echo "tidy: $mingw not found (scripts/install-win32-deps.sh installs it)" >&2
    exit 3
  fi
  includes=$(echo | "$mingw" -x c++ -E -v - 2>&1 |
    sed -n '/#include <...> search starts here/,/End of search list/p' | grep '/c++' | sed 's/^ *//')
  database="$build/tidy-db"
  mkdir -p "$database"
  python3 - "$build/compile_commands.json" "$database/compile_commands.json" $includes <<'PY'
import json, sys
source, target, includes = sys.argv[1], sys.argv[2], sys.argv[3:]
extra = "".join(" -isystem " + d for d in includes)
entries = json.load(open(source))
for e in entries:
    words = e["command"].split(" ", 1)
    compiler = "clang++" if words[0].endswith("g++") else "clang"
    rest = words[1].replace(" -fno-keep-inline-dllexport", "")
    e["command"] = compiler + " --target=i686-w64-mingw32" + (extra if compiler == "clang++" else "") + " " + rest
json.dump(entries, open(target, "w"), indent=1)
PY
fi
start=$(date +%s)
# run-clang-tidy reads .clang-tidy beside the sources; its exit code is not
# zero when a check failed. Its output is kept whole in the log; the findings
# themselves are printed.
status=0
run-clang-tidy -p "$database" -j "$jobs" -quiet "^$root/($parts)/" >"$log" 2>&1 || status=$?
findings=$(sed -E 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/[^ ]+:[0-9]+:[0-9]+: (warning|error):' | sort -u || true)
seconds=$(($(date +%s) - start))
if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
  if [ -n "$findings" ]; then
    printf '%s\n' "$findings" | sed "s|^$root/||" >&2
  else
    sed -E 's/\x1b\[[0-9;]*m//g' "$log" | tail -n 20 >&2
  fi
  echo "tidy: clang-tidy found problems (${seconds} s; the whole output is in $log)" >&2
  exit 1
fi
files=$(grep -cE '^clang-tidy' "$log" || true)
echo "tidy: $files files clean (${seconds} s, -j $jobs)"
