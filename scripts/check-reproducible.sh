#!/usr/bin/env bash
# Checks that wherewit.dll is reproducible: two builds from clean copies of
# the tree in different directories (of different path lengths) give the
# same bytes, for the stripped DLL and for its debug file alike, and so
# does the DLL of scripts/build-win32.sh when it is there.
#
#   scripts/check-reproducible.sh [JOBS]
#
# The copies are the tree's files as git lists them (tracked and untracked,
# not ignored), made afresh each run below build/repro/. Both builds use the
# static cJSON and mbed TLS that scripts/build-win32.sh made in
# build/win32/deps (run it first): the check is about the plug-in's own
# build, whose inputs are the tree and those libraries.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${1:-3}"
deps="$root/build/win32/deps"
work="$root/build/repro"
if [ ! -d "$deps/lib" ]; then
  echo "check-reproducible: no $deps; run scripts/build-win32.sh first" >&2
  exit 2
fi
rm -rf "$work"
trees=("$work/a/wherewit" "$work/second/place/for/the/tree/src")
for tree in "${trees[@]}"; do
  mkdir -p "$tree"
  (cd "$root" && git ls-files -z --cached --others --exclude-standard) |
    (cd "$root" && xargs -0 sh -c 'for f; do [ -f "$f" ] && printf "%s\0" "$f"; done' sh) |
    (cd "$root" && tar --null -T - -cf -) | (cd "$tree" && tar -xf -)
done
# The two builds side by side, each in its own build directory.
pids=()
for tree in "${trees[@]}"; do
  "$root/scripts/build-dll.sh" "$tree" "$tree/build-dll" "$tree/dist" "$deps" "$jobs" \
    >"$tree/build.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    tail -n 30 "${trees[$i]}/build.log" >&2
    echo "check-reproducible: the build in ${trees[$i]} failed" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] || exit 1

compare() {  # what first second
  if cmp -s "$2" "$3"; then
    echo "check-reproducible: $1 the same ($(stat -c %s "$2") bytes, sha256 $(sha256sum "$2" | cut -c1-16)...)"
  else
    echo "check-reproducible: $1 differs: $2 and $3 ($(cmp "$2" "$3" | head -n 1))" >&2
    status=1
  fi
}
for file in wherewit.dll wherewit.dll.debug; do
  compare "$file of two trees:" "${trees[0]}/dist/$file" "${trees[1]}/dist/$file"
  shipped="$root/build/win32/dist/$file"
  [ -f "$shipped" ] && compare "$file of build-win32.sh:" "${trees[0]}/dist/$file" "$shipped"
done
[ "$status" -eq 0 ] && rm -rf "$work"
exit "$status"
