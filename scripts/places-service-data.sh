#!/usr/bin/env bash
# Makes a checkout's places service ready to run: its packages installed
# again when the lock file is newer than what is installed (a checkout that
# changed its dependencies), and every data file its install builds
# (`npm run build-data`) built again when one is missing or any of the
# service's own code is newer than the oldest of them (the service refuses
# files built by other code, and a file cut by an older script would be
# taken as it is). Quiet unless it works; exit status of the step that failed.
#   scripts/places-service-data.sh [SERVICE_DIR]
set -euo pipefail
svc="${1:-$(cd "$(dirname "$0")/.." && pwd)/places-service}"
cd "$svc"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "places service: installing its packages (npm ci)" >&2
  timeout 300 npm ci --silent --no-audit --no-fund
  exit 0  # the install built the data files
fi
oldest=""
for f in borders places admin1 states index; do
  if [ ! -f "data/$f.bin" ]; then oldest=missing; break; fi
  if [ -z "$oldest" ] || [ "data/$f.bin" -ot "$oldest" ]; then oldest="data/$f.bin"; fi
done
if [ "$oldest" = missing ] || [ -n "$(find src scripts package.json -name '*.js' -newer "$oldest" -o -name package.json -newer "$oldest" | head -n 1)" ]; then
  echo "places service: building its data files again (npm run build-data)" >&2
  npm run --silent build-data
fi
