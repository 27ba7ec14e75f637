#!/usr/bin/env bash
# The fault matrix: the plug-in in the development host program
# (wherewit-host run --until-idle), over loopback, against the local places
# service with its fault flags and against tests/faultmatrix/fault-server.js,
# one case per way the world can go wrong. Every case starts from the same
# library of six photos at distinct places and must end with every file
# "Done" with a place, "Failed", or left for the next start ("In_Progress"
# or no status) and then resolved by that next start (against a healthy
# service); with no crash and nothing left behind (the host's own leak
# report, exit code 7, and LeakSanitizer: the host is built with ASan and
# UBSan). Prints the matrix as a table; exits 1 when a case fails.
#
#   scripts/fault-matrix.sh [--build DIR] [--time-scale F] [--keep] [case...]
#     --build DIR     build directory (default build/faultmatrix)
#     --time-scale F  the host's delay scaling (default 0.01: a 600 s back-off takes 6 s)
#     --keep          keep the work directory (build/faultmatrix-work)
#     case            only these cases (names as in the table)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/faultmatrix"
scale=0.01
keep=0
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --time-scale) scale="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    -*) echo "fault-matrix: unknown option $1" >&2; exit 2 ;;
    *) only+=("$1"); shift ;;
  esac
done
mkdir -p "$build"
build="$(cd "$build" && pwd)"
for tool in node sqlite3 python3 timeout; do
  command -v "$tool" >/dev/null || { echo "fault-matrix: $tool is needed" >&2; exit 2; }
done

echo "fault-matrix: building wherewit and wherewit-host (ASan, UBSan) in $build" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DWHEREWIT_SANITIZE=ON -DWHEREWIT_BENCH=OFF \
  -DWHEREWIT_TESTS=OFF >/dev/null
cmake --build "$build" --target wherewit wherewit-host -j "$(nproc)" >/dev/null
host="$build/devhost/wherewit-host"
plugin="$build/core/module/libwherewit.so"
[ -d "$root/places-service/node_modules" ] ||
  (cd "$root/places-service" && npm ci --no-audit --no-fund --loglevel=error)

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:exitcode=23"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

work="$root/build/faultmatrix-work"
rm -rf "$work"
mkdir -p "$work"
chmod 700 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ "$keep" -eq 1 ] || rm -rf "$work"
}
trap cleanup EXIT

settings="$work/settings.ini"
node "$root/places-service/src/cli.js" --generate-settings "$settings" >/dev/null

# Starts a server in the background; sets $url and $server_pid.
start_server() {
  local log="$1"
  shift
  "$@" >"$log.out" 2>"$log.err" &
  server_pid=$!
  pids+=("$server_pid")
  url=""
  for _ in $(seq 1 100); do
    url="$(sed -n 's/^listening \(http[^ ]*\)$/\1/p' "$log.out" 2>/dev/null | head -n 1)"
    [ -n "$url" ] && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "fault-matrix: server did not start: $*" >&2
  cat "$log.err" >&2
  return 1
}
stop_server() {
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
places_service() {  # extra flags of the places service
  start_server "$1" node "$root/places-service/src/cli.js" --settings "$settings" --port 0 \
    --max-rps 0 --quiet "${@:2}"
}
fault_server() {
  start_server "$1" node "$root/tests/faultmatrix/fault-server.js" "${@:2}"
}

# Six photos at distinct places (so no answer comes from the place cache),
# in a library the host made (an import of nothing gives it its schema).
mkdir -p "$work/empty"
make_library() {
  local media="$1"
  "$host" import --media "$media" --quiet "$work/empty" >/dev/null
  sqlite3 "$media/library-1.sqlite" <<'SQL'
INSERT INTO files (asset_id, path, lat, long, create_date) VALUES
  (1, '/photos/paris.jpg', 48.85661, 2.35222, 1600000001),
  (2, '/photos/tokyo.jpg', 35.68950, 139.69171, 1600000002),
  (3, '/photos/sydney.jpg', -33.86785, 151.20732, 1600000003),
  (4, '/photos/newyork.jpg', 40.71427, -74.00597, 1600000004),
  (5, '/photos/cairo.jpg', 30.06263, 31.24967, 1600000005),
  (6, '/photos/lima.jpg', -12.04318, -77.02824, 1600000006);
SQL
}

# "Done=2 Failed=1 In_Progress=3 none=0"; also checks that a place goes
# with "Done" and only with it. Sets $bad to a reason when it does not.
counts() {
  local db="$1/library-1.sqlite"
  if [ ! -f "$db" ]; then
    echo "library gone"
    return
  fi
  local q="SELECT
      sum(wherewit_status = 'Done'), sum(wherewit_status = 'Failed'),
      sum(wherewit_status = 'In_Progress'), sum(ifnull(wherewit_status, '') = ''),
      sum(wherewit_status = 'Done' AND ifnull(place, '') = ''),
      sum(ifnull(wherewit_status, '') <> 'Done' AND ifnull(place, '') <> ''),
      sum(ifnull(wherewit_status, '') NOT IN ('', 'Done', 'Failed', 'In_Progress')),
      count(*)
    FROM files;"
  local row
  row="$(sqlite3 -separator ' ' "$db" "$q" 2>&1)" || { echo "unreadable: $row"; return; }
  read -r done failed progress none doneNoPlace placeNoDone other total <<<"$row"
  [ "$doneNoPlace" = "0" ] || bad="\"Done\" without a place"
  [ "$placeNoDone" = "0" ] || bad="a place without \"Done\""
  [ "$other" = "0" ] || bad="unknown status"
  [ "$total" = "6" ] || bad="files lost ($total of 6)"
  echo "Done=$done Failed=$failed In_Progress=$progress none=$none"
}
left_over() {  # files the next start must take up
  sqlite3 "$1/library-1.sqlite" \
    "SELECT count(*) FROM files WHERE ifnull(wherewit_status, '') IN ('', 'In_Progress');" \
    2>/dev/null || echo 0
}

# Runs the host until it goes idle, or until the deadline (seconds; a
# service that stays away keeps requests waiting for their retry, so a run
# never goes idle by itself) and then stops it with SIGTERM, as a user would.
# Sets $rc and $how. Extra arguments go to wherewit-host run.
deadline=20
run_host_in_background() {
  local media="$1" server="$2" log="$3"
  shift 3
  "$host" run --media "$media" --server "$server" --settings "$settings" --plugin "$plugin" \
    --until-idle --time-scale "$scale" --quiet "$@" >"$log.out" 2>"$log.err" &
  host_pid=$!
}
wait_host() {  # waits for $host_pid with the deadline; sets $rc and $how
  local limit="${1:-$deadline}" waited=0
  how="idle"
  while kill -0 "$host_pid" 2>/dev/null && [ "$waited" -lt $((limit * 10)) ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  if kill -0 "$host_pid" 2>/dev/null; then
    how="SIGTERM after ${limit} s"
    kill -TERM "$host_pid" 2>/dev/null || true
    waited=0
    while kill -0 "$host_pid" 2>/dev/null && [ "$waited" -lt 150 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    if kill -0 "$host_pid" 2>/dev/null; then
      how="hung after SIGTERM"
      kill -KILL "$host_pid" 2>/dev/null || true
    fi
  fi
  set +e
  wait "$host_pid"
  rc=$?
  set -e
}
run_host() {
  run_host_in_background "$@"
  wait_host
}
host_problems() {  # crash, sanitizer report or leak in a host log ($1) and exit code ($2)
  local log="$1" code="$2" what=""
  grep -q "ERROR: AddressSanitizer\|runtime error:" "$log.err" && what="sanitizer report"
  grep -q "ERROR: LeakSanitizer" "$log.err" && what="${what:+$what, }LeakSanitizer leak"
  [ "$code" = "7" ] && what="${what:+$what, }host leak report"
  [ "$how" = "hung after SIGTERM" ] && what="${what:+$what, }hung after SIGTERM"
  if [ "$code" -ge 124 ]; then what="${what:+$what, }exit $code"; fi
  echo "$what"
}

rows=()
failures=0
# One case: the first run as the case makes it, then the next start against
# a healthy service when files were left over.
#   finish_case NAME MEDIA RC LOG
finish_case() {
  local name="$1" media="$2" code="$3" log="$4"
  bad=""
  local problems first resumed="" leaks="none" outcome
  problems="$(host_problems "$log" "$code")"
  local first_how="$how"
  first="$(counts "$media")"
  if [ -n "$problems" ]; then
    leaks="$problems"
    bad="${bad:+$bad; }$problems"
  fi
  if [ "$first" != "library gone" ] && [ "$(left_over "$media")" != "0" ]; then
    run_host "$media" "$healthy_url" "$log.next"
    local next_problems
    next_problems="$(host_problems "$log.next" "$rc")"
    [ -z "$next_problems" ] || { leaks="$leaks; next start: $next_problems"; bad="next start: $next_problems"; }
    resumed="$(counts "$media")"
    [ "$(left_over "$media")" = "0" ] || bad="${bad:+$bad; }files still left after the next start"
    resumed=" -> next start: $resumed"
  fi
  if [ -n "$bad" ]; then
    outcome="FAIL ($bad)"
    failures=$((failures + 1))
  else
    outcome="ok ($first_how, exit $code)"
  fi
  rows+=("$name|$outcome|$first$resumed|$leaks")
}
wanted() {
  [ ${#only[@]} -eq 0 ] && return 0
  local c
  for c in "${only[@]}"; do [ "$c" = "$1" ] && return 0; done
  return 1
}
new_case() {
  case_dir="$work/$1"
  mkdir -p "$case_dir"
  make_library "$case_dir/media"
}

# The healthy service every next start talks to.
places_service "$work/healthy"
healthy_url="$url"
healthy_pid="$server_pid"

if wanted service-down; then
  new_case service-down
  run_host "$case_dir/media" "http://127.0.0.1:1/" "$case_dir/host"
  finish_case service-down "$case_dir/media" "$rc" "$case_dir/host"
fi

if wanted killed-mid-reply; then
  new_case killed-mid-reply
  fault_server "$case_dir/server" --mode die
  run_host "$case_dir/media" "$url" "$case_dir/host"
  wait "$server_pid" 2>/dev/null || true
  finish_case killed-mid-reply "$case_dir/media" "$rc" "$case_dir/host"
fi

for mode in short-body big array number nonstring 429-date; do
  name="$mode"
  case "$mode" in
    big) name="10mb-reply" ;;
    array) name="json-array" ;;
    number) name="json-number" ;;
    nonstring) name="place-not-string" ;;
    429-date) name="429-retry-after-date" ;;
  esac
  wanted "$name" || continue
  new_case "$name"
  faults=()
  [ "$mode" = "429-date" ] && faults=(--faults 3)
  fault_server "$case_dir/server" --mode "$mode" "${faults[@]}"
  run_host "$case_dir/media" "$url" "$case_dir/host"
  stop_server "$server_pid"
  finish_case "$name" "$case_dir/media" "$rc" "$case_dir/host"
done

if wanted non-json; then
  new_case non-json
  places_service "$case_dir/server" --malformed-json 1
  run_host "$case_dir/media" "$url" "$case_dir/host"
  stop_server "$server_pid"
  finish_case non-json "$case_dir/media" "$rc" "$case_dir/host"
fi

if wanted clock-skew; then
  new_case clock-skew
  places_service "$case_dir/server" --clock-offset 7200
  run_host "$case_dir/media" "$url" "$case_dir/host"
  stop_server "$server_pid"
  finish_case clock-skew "$case_dir/media" "$rc" "$case_dir/host"
fi

# Cases that act while the host runs: a slow service keeps it running.
if wanted database-locked; then
  new_case database-locked
  places_service "$case_dir/server" --slow-ms 300
  # Another writer holds the library's write lock for 3 s, from before the
  # host starts until well into its run.
  python3 - "$case_dir/media/library-1.sqlite" 3 >"$case_dir/locker.out" 2>&1 <<'PY' &
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=10)
db.execute("BEGIN EXCLUSIVE")
db.execute("UPDATE files SET path = path")
print("locked", flush=True)
time.sleep(float(sys.argv[2]))
db.execute("COMMIT")
PY
  locker=$!
  for _ in $(seq 1 50); do grep -q locked "$case_dir/locker.out" 2>/dev/null && break; sleep 0.1; done
  run_host_in_background "$case_dir/media" "$url" "$case_dir/host"
  wait_host
  wait "$locker" 2>/dev/null || true
  stop_server "$server_pid"
  finish_case database-locked "$case_dir/media" "$rc" "$case_dir/host"
fi

if wanted database-deleted; then
  new_case database-deleted
  places_service "$case_dir/server" --slow-ms 500
  run_host_in_background "$case_dir/media" "$url" "$case_dir/host"
  sleep 1.5
  rm -f "$case_dir/media/library-1.sqlite" "$case_dir/media/library-1.sqlite-wal" \
    "$case_dir/media/library-1.sqlite-shm"
  wait_host
  stop_server "$server_pid"
  finish_case database-deleted "$case_dir/media" "$rc" "$case_dir/host"
fi

if wanted sigterm; then
  new_case sigterm
  places_service "$case_dir/server" --slow-ms 500
  run_host_in_background "$case_dir/media" "$url" "$case_dir/host"
  wait_host 2
  stop_server "$server_pid"
  finish_case sigterm "$case_dir/media" "$rc" "$case_dir/host"
fi

stop_server "$healthy_pid"

printf '\n%-22s | %-34s | %-92s | %s\n' "case" "outcome" "files by status" "leaks"
printf '%s\n' "$(printf '%.0s-' $(seq 1 170))"
for row in "${rows[@]}"; do
  IFS='|' read -r name outcome files leaks <<<"$row"
  printf '%-22s | %-34s | %-92s | %s\n' "$name" "$outcome" "$files" "$leaks"
done
echo
if [ "$failures" -gt 0 ]; then
  echo "fault-matrix: $failures case(s) failed (logs: rerun with --keep, then $work/<case>/)" >&2
  exit 1
fi
echo "fault-matrix: every case accounted for every file, with nothing left behind"
