#!/usr/bin/env bash
# The main command: on a fresh Debian machine, installs what is needed,
# builds the plug-in and the development host (Release), installs the local
# places service, generates a sample library of photos at real places, starts
# the service on loopback with fresh demo keys, resolves every photo's place
# with the plug-in, prints the result and writes the library's report page
# (build/demo/report.html) with a screenshot of it (build/demo/report.png,
# headless Chromium). Everything it makes is under
# build/demo/ (removed and made again at each run); nothing is committed.
#
#   scripts/run-demo.sh [--count N] [--places N] [--locale xx-YY] [--skip-install]
#
# Real pacing: one service request per 500 ms per distinct place, so the
# default 300 photos at 120 places take about a minute.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
count=300
places=120
locale="en-US"
install=1
while [ $# -gt 0 ]; do
  case "$1" in
    --count) [ $# -ge 2 ] || { echo "run-demo: --count needs a value" >&2; exit 2; }; count="$2"; shift 2 ;;
    --places) [ $# -ge 2 ] || { echo "run-demo: --places needs a value" >&2; exit 2; }; places="$2"; shift 2 ;;
    --locale) [ $# -ge 2 ] || { echo "run-demo: --locale needs a value" >&2; exit 2; }; locale="$2"; shift 2 ;;
    --skip-install) install=0; shift ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-demo: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
# Checked before the build, so that a typo does not end the run half-way.
case "$count" in ''|*[!0-9]*) echo "run-demo: --count needs a whole number, got \"$count\"" >&2; exit 2 ;; esac
case "$places" in ''|*[!0-9]*) echo "run-demo: --places needs a whole number, got \"$places\"" >&2; exit 2 ;; esac
if [ "$places" -lt 1 ] || [ "$count" -lt "$places" ]; then
  echo "run-demo: --places needs at least 1 and --count at least --places" >&2; exit 2
fi
case "$locale" in ''|*[!A-Za-z0-9_-]*) echo "run-demo: --locale needs a tag such as fr-FR, got \"$locale\"" >&2; exit 2 ;; esac

demo="$root/build/demo"
release="$root/build/release"
host="$release/devhost/wherewit-host"
started=$(date +%s)
step() { echo; echo "== run-demo: $*"; }

if [ "$install" -eq 1 ]; then
  step "1/8 system packages (scripts/install-deps.sh)"
  "$root/scripts/install-deps.sh"
fi

step "2/8 Release build of the plug-in and the host program in build/release"
cmake -S "$root" -B "$release" -DCMAKE_BUILD_TYPE=Release >/dev/null
# A failed build must not leave the demo to run an older wherewit-host.
build_status=0
cmake --build "$release" --target wherewit wherewit-host -j "$(nproc)" -- --no-print-directory \
  | { grep -E '^\[100%\]|error|warning' || true; } || build_status=$?
if [ "$build_status" -ne 0 ]; then  # pipefail: the build's own status
  echo "run-demo: the build in build/release failed (see above)" >&2
  exit 1
fi
[ -x "$host" ] || { echo "run-demo: the build did not produce $host" >&2; exit 1; }

step "3/8 places service packages (npm ci in places-service) and the report's map (devhost/report)"
(cd "$root/places-service" && npm ci --no-audit --no-fund --loglevel=error)
(cd "$root/devhost/report" && npm ci --no-audit --no-fund --loglevel=error)

step "4/8 sample library: $count photos at $places places (build/demo)"
rm -rf "$demo"
mkdir -p "$demo"
chmod 700 "$demo"
if ! node "$root/scripts/demo/make-sample.cjs" --out "$demo/photos" --count "$count" --places "$places" \
  2>"$demo/make-sample.log"; then
  echo "run-demo: making the sample library failed:" >&2
  cat "$demo/make-sample.log" >&2
  exit 1
fi
"$host" import --media "$demo/media" "$demo/photos"

step "5/8 local places service on loopback with fresh demo keys (build/demo/settings.ini, mode 600)"
node "$root/places-service/src/cli.js" --generate-settings "$demo/settings.ini"
node "$root/places-service/src/cli.js" --settings "$demo/settings.ini" --port 0 --quiet \
  >"$demo/service.out" 2>"$demo/service.log" &
service=$!
stop_service() {
  if kill -0 "$service" 2>/dev/null; then
    kill -TERM "$service" 2>/dev/null || true
    wait "$service" 2>/dev/null || true
  fi
}
trap stop_service EXIT
url=""
for _ in $(seq 1 100); do
  url="$(sed -n 's/^listening \(http[^ ]*\)$/\1/p' "$demo/service.out" 2>/dev/null | head -n 1)"
  [ -n "$url" ] && break
  kill -0 "$service" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$url" ]; then
  echo "run-demo: the places service did not start; its log:" >&2
  cat "$demo/service.log" >&2
  exit 1
fi
echo "places service: $url (log: build/demo/service.log)"

step "6/8 resolving the places (wherewit-host run --until-idle)"
"$host" run --media "$demo/media" --server "$url" --settings "$demo/settings.ini" \
  --locale "$locale" --until-idle | tee "$demo/summary.txt"

step "7/8 result (wherewit-host status)"
"$host" status --media "$demo/media"

stop_service
trap - EXIT

step "8/8 report page and its screenshot (wherewit-host report, headless Chromium)"
"$host" report --media "$demo/media" --out "$demo/report.html" --title "wherewit demo library"
browser="$(command -v chromium || command -v chromium-browser || true)"
if [ -z "$browser" ]; then
  echo "run-demo: no chromium to take the screenshot (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
no_sandbox=()
[ "$(id -u)" -ne 0 ] || no_sandbox=(--no-sandbox)  # Chromium refuses root without it
"$browser" --headless "${no_sandbox[@]}" --disable-gpu --hide-scrollbars \
  --user-data-dir="$demo/chromium-profile" --window-size=1200,1000 \
  --screenshot="$demo/report.png" "file://$demo/report.html" >"$demo/chromium.log" 2>&1 || {
  echo "run-demo: the screenshot failed; chromium's output:" >&2
  cat "$demo/chromium.log" >&2
  exit 1
}
rm -rf "$demo/chromium-profile"
[ -s "$demo/report.png" ] || { echo "run-demo: chromium wrote no screenshot" >&2; exit 1; }

echo
echo "run-demo: done in $(( $(date +%s) - started )) s; library in build/demo/media"
echo "  (again: build/release/devhost/wherewit-host status --media build/demo/media [--json])"
echo "screenshot: $demo/report.png"
echo "report: $demo/report.html"
