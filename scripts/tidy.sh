#!/usr/bin/env bash
# Runs clang-tidy, with the checked-in .clang-tidy, over every file of the
# plug-in's parts and of the development host in a build's compilation
# database; fails on any finding.
#
#   scripts/tidy.sh [-j N] [build-dir]
#
# build-dir  a configured build (default build/test, the test build);
#            CMake writes its compile_commands.json.
# -j N       parallel clang-tidy processes (default: nproc).
# tests/ and bench/ are not tidied: their findings are the tests' own
# stances (moved-from objects, commands through system(), fixed seeds), and
# their GoogleTest files would double the run's time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
build="$root/build/test"
while [ "$#" -gt 0 ]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -j*) jobs="${1#-j}"; shift ;;
    -*) echo "usage: $0 [-j N] [build-dir]" >&2; exit 2 ;;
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
start=$(date +%s)
# run-clang-tidy reads .clang-tidy beside the sources; its exit code is not
# zero when a check failed. Its output is kept whole in the log; the findings
# themselves are printed.
status=0
run-clang-tidy -p "$build" -j "$jobs" -quiet "^$root/($parts)/" >"$log" 2>&1 || status=$?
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
