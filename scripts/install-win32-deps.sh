#!/usr/bin/env bash
# Installs what the Windows part of the tests needs on a Debian machine,
# skipping what is already there: the MinGW-w64 cross compiler and
# dpkg-source (scripts/build-win32.sh), gcc and tclsh for SQLite's generated
# sources, Wine with its 32-bit half (the i386 architecture is added
# first), and clang-cl with lld-link for the MSVC-ABI host
# (tests/win32/msvc/).
#
#   scripts/install-win32-deps.sh [--check]
#
# --check only reports what is missing (exit status 1 when something is).
set -euo pipefail
check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

packages=(g++-mingw-w64-i686 dpkg-dev cmake make gcc tcl wine wine32:i386 clang clang-tools-14 lld
          llvm)
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1

if [ "${#missing[@]}" -eq 0 ] && [ "$need_i386" -eq 0 ]; then
  exit 0
fi
if [ "$check" -eq 1 ]; then
  [ "$need_i386" -eq 1 ] && echo "install-win32-deps: the i386 architecture is not added"
  [ "${#missing[@]}" -gt 0 ] && echo "install-win32-deps: missing: ${missing[*]}"
  exit 1
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ "$need_i386" -eq 1 ]; then
  echo "Adding the i386 architecture (for wine32)"
  $sudo dpkg --add-architecture i386
fi
echo "Installing: ${missing[*]}"
# The package lists first: a fresh machine has none of the i386 ones.
$sudo apt-get update -qq
# Without the recommended packages Wine's install takes under half the time
# (no fonts, Gecko or Mono), and the test host needs none of them.
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
