#!/usr/bin/env bash
# Fetches Debian's cJSON source package into a directory and prints the path
# of the unpacked source (the directory that holds cJSON.c).
#
#   scripts/fetch-cjson-source.sh [DIR]     (default: build/deps/cjson)
#
# The Linux plug-in compiles its own private copy of cJSON from it (see
# cmake/WherewitDependencies.cmake), so that the plug-in's allocation hooks
# never reach a cJSON that the host process uses itself. The version is the
# one of the installed libcjson-dev when Debian still offers it, else the
# newest of the release. The package is fetched through a private sources
# list and apt state under DIR, so the machine's apt configuration stays as
# it is; a second run finds the source and does nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build/deps/cjson}"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

found() { ls -d "$dir"/src/cjson-*/ 2>/dev/null | head -n 1 || true; }

# Two builds configured at the same time fetch once.
exec 9>"$dir/.lock"
command -v flock >/dev/null 2>&1 && flock 9

src=$(found)
if [ -n "$src" ] && [ -f "$src/cJSON.c" ]; then
  echo "${src%/}"
  exit 0
fi

if ! command -v dpkg-source >/dev/null 2>&1; then
  echo "fetch-cjson-source: dpkg-source is needed (Debian: dpkg-dev; scripts/install-deps.sh installs it)" >&2
  exit 1
fi

apt_dir="$dir/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/etc"
. /etc/os-release
codename="${VERSION_CODENAME:-bookworm}"
{
  echo "deb-src http://deb.debian.org/debian $codename main"
  echo "deb-src http://deb.debian.org/debian $codename-updates main"
  echo "deb-src http://deb.debian.org/debian-security $codename-security main"
} >"$apt_dir/etc/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/etc/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" update -qq >&2

# Unpacked in a scratch directory and moved in place at the end, so an
# interrupted fetch leaves nothing that looks complete.
scratch="$dir/.fetch"
rm -rf "$scratch"
mkdir -p "$scratch"
version=$(dpkg-query -W -f='${Version}' libcjson-dev 2>/dev/null || true)
(
  cd "$scratch"
  if [ -z "$version" ] || ! apt-get "${apt_opts[@]}" source -qq "cjson=$version" >&2 2>/dev/null; then
    apt-get "${apt_opts[@]}" source -qq cjson >&2
  fi
)
unpacked=$(ls -d "$scratch"/cjson-*/ 2>/dev/null | head -n 1 || true)
if [ -z "$unpacked" ] || [ ! -f "$unpacked/cJSON.c" ]; then
  echo "fetch-cjson-source: no cJSON.c in the fetched source package" >&2
  exit 1
fi
mkdir -p "$dir/src"
rm -rf "$dir/src/$(basename "$unpacked")"
mv "$unpacked" "$dir/src/"
rm -rf "$scratch"
src=$(found)
echo "${src%/}"
