#!/usr/bin/env bash
# Runs the fleet simulation's scenarios (docs/scale.md) and draws their
# plots: one fleet-sim run per line of the matrix below, a few at a time,
# each leaving its summary (.txt) and its second-by-second load (.csv) in
# the output directory; then gnuplot makes the PNGs in docs/.
#
#   bench/fleet/run-scenarios.sh [-j N] [--build DIR] [--out DIR] [--hosts N]
#
# DIR defaults: build/release (a Release build with fleet-sim built) and
# build/fleet-scenarios. --hosts scales the fleet (100000); the capacities
# scale with it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
jobs=4
build="$root/build/release"
out="$root/build/fleet-scenarios"
hosts=100000
while [ "$#" -gt 0 ]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --hosts) hosts="$2"; shift 2 ;;
    *) echo "usage: $0 [-j N] [--build DIR] [--out DIR] [--hosts N]" >&2; exit 2 ;;
  esac
done
sim="$build/bench/fleet/fleet-sim"
[ -x "$sim" ] || { echo "run-scenarios: no $sim (cmake --build $build --target fleet-sim)" >&2; exit 1; }
mkdir -p "$out"

# A day of imports (one a host a day on average, 100 files each on
# average) against a service of 2 answers a second per 1,000 hosts: the
# mean load is 1.16 per 1,000 hosts.
day=$((hosts * 2 / 1000))
# A release: every host with 100 files within a minute, against 100
# answers a second per 1,000 hosts (1,000 s of work at full capacity).
rel=$((hosts / 10))
base="--hosts $hosts --seed 1"
matrix=(
  "steady          --scenario steady   --capacity $day"
  "outage10        --scenario outage10 --capacity $day"
  "outage2h        --scenario outage2h --capacity $day"
  "outage2h-503    --scenario outage2h --capacity $day --outage-kind 503"
  "outage2h-ra30   --scenario outage2h --capacity $day --retry-after 30"
  "outage2h-ra1-60 --scenario outage2h --capacity $day --retry-after 1-60"
  "outage2h-jit50  --scenario outage2h --capacity $day --jitter 50"
  "halfcap         --scenario halfcap  --capacity $day"
  "halfcap-ra1-60  --scenario halfcap  --capacity $day --retry-after 1-60"
  "release         --scenario release  --capacity $rel --files 100"
  "release-ra30    --scenario release  --capacity $rel --files 100 --retry-after 30"
  "release-ra1-60  --scenario release  --capacity $rel --files 100 --retry-after 1-60"
  "release-jit50   --scenario release  --capacity $rel --files 100 --jitter 50"
  "release-cap2x   --scenario release  --capacity $((rel * 2)) --files 100 --retry-after 1-60"
  "release-out10   --scenario release  --capacity $rel --files 100 --outage-at 300 --outage-for 600"
  "release-out10-jit50 --scenario release --capacity $rel --files 100 --outage-at 300 --outage-for 600 --jitter 50"
)
run() {
  local name="$1"
  shift
  "$sim" $base "$@" --bins "$out/$name.csv" >"$out/$name.txt"
  echo "run-scenarios: $name done"
}
for line in "${matrix[@]}"; do
  # shellcheck disable=SC2086
  set -- $line
  while [ "$(jobs -r | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run "$@" &
done
wait

gnuplot -e "dir='$out'; docs='$root/docs'" "$root/bench/fleet/scenarios.gp"
echo "run-scenarios: summaries in $out, plots in $root/docs/scale-*.png"
