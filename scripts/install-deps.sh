#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on a Debian machine,
# skipping what is already there.
#
#   scripts/install-deps.sh [--win32]
#
# --win32  also what the Windows part of the tests needs
#          (scripts/install-win32-deps.sh: MinGW-w64, Wine, clang-cl).
set -euo pipefail
win32=0
case "${1:-}" in
  --win32) win32=1 ;;
  "") ;;
  *) echo "usage: $0 [--win32]" >&2; exit 2 ;;
esac

packages=(cmake g++ make pkg-config libcjson-dev libmbedtls-dev libsqlite3-dev
          libcurl4-openssl-dev libgtest-dev libgmock-dev libbenchmark-dev
          nodejs npm sqlite3 openssl libexiv2-dev exiv2 libexpat1-dev dpkg-dev gnuplot-nox
          locales clang clang-format clang-tidy libclang-rt-14-dev valgrind python3
          chromium)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# chromium (headless) loads wherewit-host's report page in the tests and
# takes the demo's screenshot; about 8 s to install from a fresh package list.
# A machine with its own Node.js (not Debian's) keeps it.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs}")
  missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]:-}"
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# One non-English locale with a decimal comma, so the tests can show that HTTP
# dates stay English and that numbers keep their decimal point (the tests that
# need it fail under CI=true when it is missing).
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [ -f /etc/locale.gen ] && command -v locale-gen >/dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >/dev/null
  fi
fi

# The source of the plug-in's private cJSON (Debian's source package, under
# build/deps/cjson); a configure run fetches it too when it is missing.
"$(dirname "$0")/fetch-cjson-source.sh" >/dev/null

if [ "$win32" -eq 1 ]; then
  "$(dirname "$0")/install-win32-deps.sh"
fi
