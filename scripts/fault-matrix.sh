#!/usr/bin/env bash
# The fault matrix: the plug-in in the development host program
# (wherewit-host run --until-idle), over loopback, against the local places
# service with its fault flags and against tests/faultmatrix/fault-server.js,
# one case per way the world can go wrong. Every case starts from the same
# library of six photos at distinct places and names its expected outcome:
# how the run ends (idle, or still running at the deadline and stopped with
# SIGTERM), its exit code, the files by status after it and after the next
# start against a healthy service, the number of requests where it is fixed
# and the places stored. Any difference fails the case, and so do a place
# without "Done" or "Done" without one, a crash, a sanitizer report or a
# leak (the host's own report, exit code 7, and LeakSanitizer: the host is
# built with ASan and UBSan). Prints the matrix as a table; exits 1 when a
# case fails.
#
#   scripts/fault-matrix.sh [--build DIR] [--time-scale F] [--keep] [case...]
#     --build DIR     build directory (default build/faultmatrix, configured
#                     here for the matrix). A DIR configured already keeps its
#                     own options: it must have WHEREWIT_SANITIZE=ON (and the
#                     development host), or it is refused; a new DIR is
#                     configured as the default one is.
#     --time-scale F  the host's delay scaling (default 0.01: a 600 s back-off takes 6 s)
#     --keep          keep the work directory (build/faultmatrix-work)
#     case            only these cases (names as in the table)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
own_build="$root/build/faultmatrix"
build="$own_build"
scale=0.01
keep=0
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --time-scale) scale="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) awk 'NR > 1 && /^#/ { print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    -*) echo "fault-matrix: unknown option $1" >&2; exit 2 ;;
    *) only+=("$1"); shift ;;
  esac
done
cases=(service-down killed-mid-reply short-body 10mb-reply 5mb-reply reply-over-cap json-array
  json-number place-not-string 429-retry-after-date stalled-mid-reply one-coordinate-short
  retry-after-minus-1 retry-after-2-40 settings-missing settings-mode-644 non-numeric-coordinate
  non-json clock-skew database-locked database-deleted sigterm)
for c in "${only[@]}"; do
  [[ " ${cases[*]} " == *" $c "* ]] || { echo "fault-matrix: no case $c (cases: ${cases[*]})" >&2; exit 2; }
done
mkdir -p "$build"
build="$(cd "$build" && pwd -P)"
for tool in node sqlite3 python3 timeout; do
  command -v "$tool" >/dev/null || { echo "fault-matrix: $tool is needed" >&2; exit 2; }
done

# The value of a boolean option in a configured tree's cache ("" when the
# tree does not set it), as ON or OFF.
cached_option() {
  local value
  value=$(sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | tail -n 1)
  case "${value^^}" in
    "") echo "" ;;
    ON|YES|TRUE|Y|1) echo ON ;;
    *) echo OFF ;;
  esac
}
if [ -f "$build/CMakeCache.txt" ] && [ "$build" != "$(realpath -m "$own_build")" ]; then
  # Someone's own tree (a test or bench build, say): its options stay as
  # they are; the matrix only needs the sanitizers and the host program.
  if [ "$(cached_option WHEREWIT_SANITIZE)" != ON ]; then
    echo "fault-matrix: $build is configured without WHEREWIT_SANITIZE=ON; the matrix needs" \
      "ASan and UBSan: give a tree configured with it, a new directory, or no --build" >&2
    exit 2
  fi
  if [ "$(cached_option WHEREWIT_DEVHOST)" = OFF ]; then
    echo "fault-matrix: $build is configured with WHEREWIT_DEVHOST=OFF; the matrix needs" \
      "wherewit-host: give a tree configured with it, a new directory, or no --build" >&2
    exit 2
  fi
  echo "fault-matrix: building wherewit and wherewit-host in $build, its options kept" >&2
else
  echo "fault-matrix: building wherewit and wherewit-host (ASan, UBSan) in $build" >&2
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DWHEREWIT_SANITIZE=ON -DWHEREWIT_BENCH=OFF \
    -DWHEREWIT_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target wherewit wherewit-host -j "$(nproc)" >/dev/null
host="$build/devhost/wherewit-host"
plugin="$build/core/module/libwherewit.so"
# The service's packages and data files, again where the checkout changed them.
"$root/scripts/places-service-data.sh" "$root/places-service" >/dev/null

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

# The files of a library by status, as Done/Failed/In_Progress/none in $files
# ("gone" when the library file is missing); $bad gets the reason when a
# place goes without "Done" or "Done" without a place, a status is unknown
# or a file is lost. Runs in this shell (never in $(...)): $bad must stay set.
count_files() {
  local db="$1/library-1.sqlite"
  if [ ! -f "$db" ]; then
    files="gone"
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
  local row done failed progress none doneNoPlace placeNoDone other total
  if ! row="$(sqlite3 -separator ' ' "$db" "$q" 2>&1)"; then
    files="unreadable"
    add_bad "library unreadable: $row"
    return
  fi
  read -r done failed progress none doneNoPlace placeNoDone other total <<<"$row"
  [ "$doneNoPlace" = "0" ] || add_bad "\"Done\" without a place"
  [ "$placeNoDone" = "0" ] || add_bad "a place without \"Done\""
  [ "$other" = "0" ] || add_bad "unknown status"
  [ "$total" = "6" ] || add_bad "files lost ($total of 6)"
  files="$done/$failed/$progress/$none"
}
add_bad() { bad="${bad:+$bad; }$1"; }
left_over() {  # files the next start must take up
  sqlite3 "$1/library-1.sqlite" \
    "SELECT count(*) FROM files WHERE ifnull(wherewit_status, '') IN ('', 'In_Progress');" \
    2>/dev/null || echo 0
}
# The places of the "Done" files that are not what the fault server answers
# for their coordinates ("Place <lat>,<long>", three decimals), or not $2.
wrong_places() {
  local want="printf('Place %.3f,%.3f', lat, long)"
  [ -n "${2:-}" ] && want="'$2'"
  sqlite3 "$1/library-1.sqlite" \
    "SELECT count(*) FROM files WHERE wherewit_status = 'Done' AND place <> $want;" 2>/dev/null ||
    echo "?"
}
# requests=N of the host's summary line in log $1.out ("none" without one).
summary_requests() {
  local n
  n="$(sed -n 's/^summary .* requests=\([0-9]*\) .*$/\1/p' "$1.out" 2>/dev/null | tail -n 1)"
  echo "${n:-none}"
}

# Runs the host until it goes idle, or until the deadline (seconds; a
# service that stays away keeps requests waiting for their retry, so a run
# never goes idle by itself) and then stops it with SIGTERM, as a user would.
# Sets $rc and $how ("idle", "sigterm" or "hung"). Extra arguments go to
# wherewit-host run. A case may set $case_scale (its own time scale) and
# $case_settings (a settings file handed to the plug-in through
# WHEREWIT_SETTINGS, past the host program's own check of --settings).
deadline=20
run_host_in_background() {
  local media="$1" server="$2" log="$3"
  shift 3
  local env=() given=(--settings "$settings")
  if [ -n "${case_settings:-}" ]; then
    env=("WHEREWIT_SETTINGS=$case_settings")
    given=()
  fi
  env "${env[@]}" "$host" run --media "$media" --server "$server" "${given[@]}" \
    --plugin "$plugin" --until-idle --time-scale "${case_scale:-$scale}" --quiet "$@" \
    >"$log.out" 2>"$log.err" &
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
    how="sigterm"
    kill -TERM "$host_pid" 2>/dev/null || true
    waited=0
    while kill -0 "$host_pid" 2>/dev/null && [ "$waited" -lt 150 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    if kill -0 "$host_pid" 2>/dev/null; then
      how="hung"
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
  [ "$how" = "hung" ] && what="${what:+$what, }hung after SIGTERM"
  if [ "$code" -ge 124 ]; then what="${what:+$what, }exit $code"; fi
  echo "$what"
}

rows=()
failures=0
# Every case names its expected outcome before it runs, as words NAME=VALUE:
#   run=idle|sigterm  how the first run ended (sigterm: still running at the
#                     deadline, so stopped as a user would)
#   exit=N            the first run's exit code
#   files=D/F/P/N     its files by status: "Done", "Failed", "In_Progress",
#                     none; "gone" when the library was deleted. Each number
#                     may be * (any) or a range A-B.
#   requests=N        requests the host opened (its summary line); * or A-B
#   next=D/F/P/N      the files after the next start against the healthy
#                     service (it runs when files are left over and must take
#                     them all up); "none" when nothing was left for it
#   final=D/F/P/N     the files at the end: after the next start when one ran
#   places=fault-server|TEXT  every "Done" file's place is the fault server's
#                     answer for its coordinates, or TEXT
# A case's own checks add their failures with add_bad. Any difference fails
# the case, and any failed case fails the matrix.
expect() { expected=("$@"); }
matches() {  # matches VALUE PATTERN: exact, *, A-B, or D/F/P/N made of those
  local value="$1" pattern="$2"
  if [[ "$pattern" == */*/*/* && "$value" == */*/*/* ]]; then
    local v p i
    IFS=/ read -r -a v <<<"$value"
    IFS=/ read -r -a p <<<"$pattern"
    for i in 0 1 2 3; do matches "${v[$i]}" "${p[$i]}" || return 1; done
    return 0
  fi
  [ "$pattern" = "*" ] && return 0
  if [[ "$pattern" =~ ^([0-9]+)-([0-9]+)$ ]]; then
    local low="${BASH_REMATCH[1]}" high="${BASH_REMATCH[2]}"
    [[ "$value" =~ ^[0-9]+$ ]] && [ "$value" -ge "$low" ] && [ "$value" -le "$high" ]
    return
  fi
  [ "$value" = "$pattern" ]
}
# finish_case NAME MEDIA LOG: the next start when files were left over, then
# the outcome against the case's expectation.
finish_case() {
  local name="$1" media="$2" log="$3"
  local -A got=()
  local problems word key want first_files leaks="none"
  got[run]="$how"
  got[exit]="$rc"
  got[requests]="$(summary_requests "$log")"
  problems="$(host_problems "$log" "$rc")"
  if [ -n "$problems" ]; then
    leaks="$problems"
    add_bad "$problems"
  fi
  count_files "$media"
  got[files]="$files"
  first_files="$files"
  for word in "${expected[@]}"; do
    [ "${word%%=*}" = places ] || continue
    want="${word#*=}"
    local wrong
    if [ "$want" = "fault-server" ]; then
      wrong="$(wrong_places "$media")"
    else
      wrong="$(wrong_places "$media" "$want")"
    fi
    [ "$wrong" = "0" ] || add_bad "places: $wrong \"Done\" file(s) without the place the server sent"
  done
  got[next]="none"
  got[final]="$files"
  if [ "$files" != "gone" ] && [ "$(left_over "$media")" != "0" ]; then
    local saved_how="$how" saved_rc="$rc"
    case_settings="" case_scale="" run_host "$media" "$healthy_url" "$log.next"
    problems="$(host_problems "$log.next" "$rc")"
    if [ -n "$problems" ]; then
      leaks="$leaks; next start: $problems"
      add_bad "next start: $problems"
    fi
    [ "$how/$rc" = "idle/0" ] || add_bad "next start: $how, exit $rc"
    count_files "$media"
    got[next]="$files"
    got[final]="$files"
    [ "$(left_over "$media")" = "0" ] || add_bad "files still left after the next start"
    how="$saved_how" rc="$saved_rc"
  fi
  for word in "${expected[@]}"; do
    key="${word%%=*}"
    want="${word#*=}"
    case "$key" in
      places) ;;  # checked before the next start
      *)
        matches "${got[$key]:-?}" "$want" || add_bad "$key: want $want, got ${got[$key]:-?}"
        ;;
    esac
  done
  local outcome="ok"
  if [ -n "$bad" ]; then
    outcome="FAIL: $bad"
    failures=$((failures + 1))
  fi
  rows+=("$name|${got[run]}, exit ${got[exit]}, requests ${got[requests]}|$first_files|${got[next]}|$leaks|$outcome")
  bad=""
  expected=()
  case_settings=""
  case_scale=""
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
  bad=""
}
# The server's clock (ms) at its request N, from its log $1.err.
request_ms() {
  sed -n "s/^fault-server: .* request $2 .* ms=\([0-9]*\)$/\1/p" "$1.err" | head -n 1
}

# The healthy service every next start talks to.
places_service "$work/healthy"
healthy_url="$url"
healthy_pid="$server_pid"

# Nothing listens: every request fails to connect, a kept failure; the files
# wait for the next start.
if wanted service-down; then
  new_case service-down
  expect run=sigterm exit=0 files=0/0/6/0 next=6/0/0/0
  run_host "$case_dir/media" "http://127.0.0.1:1/" "$case_dir/host"
  finish_case service-down "$case_dir/media" "$case_dir/host"
fi

if wanted killed-mid-reply; then
  new_case killed-mid-reply
  expect run=sigterm exit=0 files=0/0/6/0 next=6/0/0/0
  fault_server "$case_dir/server" --mode die
  run_host "$case_dir/media" "$url" "$case_dir/host"
  { wait "$server_pid"; } 2>/dev/null || true
  finish_case killed-mid-reply "$case_dir/media" "$case_dir/host"
fi

# The largest reply body the plug-in keeps.
reply_cap=$((8 * 1024 * 1024))
# What the first run of each fault-server case must give: a reply that is
# not a place object, or larger than the cap, fails its file (one request
# each); a reply cut short is a kept failure, retried until the deadline; 429
# keeps the request.
for name in short-body 10mb-reply 5mb-reply reply-over-cap json-array json-number \
    place-not-string 429-retry-after-date; do
  wanted "$name" || continue
  new_case "$name"
  args=()
  case "$name" in
    short-body)
      expect run=sigterm exit=0 files=0/0/6/0 next=6/0/0/0
      args=(--mode short-body) ;;
    10mb-reply)
      expect run=idle exit=0 files=0/6/0/0 requests=6
      args=(--mode big --size $((10 * 1024 * 1024))) ;;
    5mb-reply)
      expect run=idle exit=0 files=6/0/0/0 requests=6 "places=Big Reply"
      args=(--mode big --size $((5 * 1024 * 1024))) ;;
    reply-over-cap)
      expect run=idle exit=0 files=0/6/0/0 requests=6
      args=(--mode big --size $((reply_cap + 1024 * 1024))) ;;
    json-array)
      expect run=idle exit=0 files=0/6/0/0 requests=6
      args=(--mode array) ;;
    json-number)
      expect run=idle exit=0 files=0/6/0/0 requests=6
      args=(--mode number) ;;
    place-not-string)
      expect run=idle exit=0 files=0/6/0/0 requests=6
      args=(--mode nonstring) ;;
    429-retry-after-date)
      # The date counts as 0 s: three retries after the ladder's minimum.
      expect run=idle exit=0 files=6/0/0/0 requests=9 places=fault-server
      args=(--mode 429-date --faults 3) ;;
  esac
  fault_server "$case_dir/server" "${args[@]}"
  run_host "$case_dir/media" "$url" "$case_dir/host"
  stop_server "$server_pid"
  finish_case "$name" "$case_dir/media" "$case_dir/host"
done

# The host property of the "http" file system's stall time-out (ms).
stall_property="config.Http.StallTimeoutMs"
# A reply that stops coming while its connection stays open: the host's
# stall time-out ends the transfer with a kept status, the request is sent
# again after its back-off, and the queue moves on.
if wanted stalled-mid-reply; then
  new_case stalled-mid-reply
  expect run=idle exit=0 files=6/0/0/0 requests=7 places=fault-server
  printf '%s = %s\n' "$stall_property" 2000 >"$case_dir/host.config"
  fault_server "$case_dir/server" --mode stall --faults 1
  run_host "$case_dir/media" "$url" "$case_dir/host" --config "$case_dir/host.config"
  stop_server "$server_pid"
  finish_case stalled-mid-reply "$case_dir/media" "$case_dir/host"
fi

# One coordinate (the first one asked for) always gets a reply cut short: after a few kept failures in a row it goes to the back of the
# queue, so the other five resolve while it waits for its next try.
if wanted one-coordinate-short; then
  new_case one-coordinate-short
  expect run=sigterm exit=0 files=5/0/1/0 next=6/0/0/0 places=fault-server
  fault_server "$case_dir/server" --mode short-body --match first
  run_host "$case_dir/media" "$url" "$case_dir/host"
  stop_server "$server_pid"
  finish_case one-coordinate-short "$case_dir/media" "$case_dir/host"
fi

# Retry-After out of range ("-1", 2^40 s): the delay is clamped to its
# maximum, so the retry comes once that maximum (scaled) has passed: not at
# once, and not after 49.7 days.
retry_after_max_ms=3600000
for name in retry-after-minus-1 retry-after-2-40; do
  wanted "$name" || continue
  new_case "$name"
  value="-1"
  [ "$name" = retry-after-2-40 ] && value=1099511627776
  case_scale=0.002
  expect run=idle exit=0 files=6/0/0/0 requests=7 places=fault-server
  fault_server "$case_dir/server" --mode 429 --retry-after "$value" --faults 1
  run_host "$case_dir/media" "$url" "$case_dir/host"
  stop_server "$server_pid"
  t1="$(request_ms "$case_dir/server" 1)"
  t2="$(request_ms "$case_dir/server" 2)"
  if [ -z "$t1" ] || [ -z "$t2" ]; then
    add_bad "no retry after the 429"
  else
    # The scaled clamp, less 5 % for timer rounding; at most 3 s late.
    gap=$((t2 - t1))
    low="$(awk -v m="$retry_after_max_ms" -v s="$case_scale" 'BEGIN { printf "%d", m * s * 0.95 }')"
    high="$(awk -v m="$retry_after_max_ms" -v s="$case_scale" 'BEGIN { printf "%d", m * s + 3000 }')"
    [ "$gap" -ge "$low" ] && [ "$gap" -le "$high" ] ||
      add_bad "retry after $gap ms, want $low to $high ms (the clamp, scaled)"
  fi
  finish_case "$name" "$case_dir/media" "$case_dir/host"
done

# No usable signing settings (missing; readable by others): no request goes
# out, the files wait "In_Progress", one line on standard error names the
# file and what is wrong; the next start, with good settings, resolves them.
for name in settings-missing settings-mode-644; do
  wanted "$name" || continue
  new_case "$name"
  if [ "$name" = settings-missing ]; then
    case_settings="$case_dir/no-such-settings.ini"
  else
    case_settings="$case_dir/settings-644.ini"
    cp "$settings" "$case_settings"
    chmod 644 "$case_settings"
  fi
  expect run=idle exit=6 files=0/0/6/0 requests=0 next=6/0/0/0
  places_service "$case_dir/server"
  run_host "$case_dir/media" "$url" "$case_dir/host"
  stop_server "$server_pid"
  lines="$(grep -c -F "$case_settings" "$case_dir/host.err" || true)"
  [ "$lines" = "1" ] || add_bad "$lines lines name $case_settings, want 1"
  reason="No such file"
  [ "$name" = settings-mode-644 ] && reason="644"
  grep -F "$case_settings" "$case_dir/host.err" | grep -q -i -F "$reason" ||
    add_bad "the line does not say \"$reason\""
  finish_case "$name" "$case_dir/media" "$case_dir/host"
done

# Coordinates that are not numbers (a text, a blob of digits): those files
# fail with no request; the other four resolve.
if wanted non-numeric-coordinate; then
  new_case non-numeric-coordinate
  sqlite3 "$case_dir/media/library-1.sqlite" \
    "UPDATE files SET lat = 'north' WHERE asset_id = 1;
     UPDATE files SET long = x'3132' WHERE asset_id = 2;"
  expect run=idle exit=0 files=4/2/0/0 requests=4 places=fault-server
  fault_server "$case_dir/server" --mode ok
  run_host "$case_dir/media" "$url" "$case_dir/host"
  stop_server "$server_pid"
  failed_ids="$(sqlite3 "$case_dir/media/library-1.sqlite" \
    "SELECT group_concat(asset_id) FROM files WHERE wherewit_status = 'Failed';")"
  [ "$failed_ids" = "1,2" ] || add_bad "failed files $failed_ids, want 1,2"
  finish_case non-numeric-coordinate "$case_dir/media" "$case_dir/host"
fi

if wanted non-json; then
  new_case non-json
  expect run=idle exit=0 files=0/6/0/0 requests=6
  places_service "$case_dir/server" --malformed-json 1
  run_host "$case_dir/media" "$url" "$case_dir/host"
  stop_server "$server_pid"
  finish_case non-json "$case_dir/media" "$case_dir/host"
fi

# The service's clock is two hours ahead: the first request is refused (401,
# its file fails), its reply's date corrects the offset and the rest resolve.
if wanted clock-skew; then
  new_case clock-skew
  expect run=idle exit=0 files=5/1/0/0 requests=6
  places_service "$case_dir/server" --clock-offset 7200
  run_host "$case_dir/media" "$url" "$case_dir/host"
  stop_server "$server_pid"
  finish_case clock-skew "$case_dir/media" "$case_dir/host"
fi

# Cases that act while the host runs: a slow service keeps it running. What
# the first run gets done depends on timing; what is fixed is that no file
# fails and the next start finishes the rest.
if wanted database-locked; then
  new_case database-locked
  expect run=idle exit=0 files=*/0/0/* final=6/0/0/0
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
  finish_case database-locked "$case_dir/media" "$case_dir/host"
fi

if wanted database-deleted; then
  new_case database-deleted
  expect run=idle exit=0 files=gone requests=6
  places_service "$case_dir/server" --slow-ms 500
  run_host_in_background "$case_dir/media" "$url" "$case_dir/host"
  sleep 1.5
  rm -f "$case_dir/media/library-1.sqlite" "$case_dir/media/library-1.sqlite-wal" \
    "$case_dir/media/library-1.sqlite-shm"
  wait_host
  stop_server "$server_pid"
  finish_case database-deleted "$case_dir/media" "$case_dir/host"
fi

# Stopped 2 s into a run that needs 3 s at least: some files wait, none fails.
if wanted sigterm; then
  new_case sigterm
  expect run=sigterm exit=0 files=*/0/1-6/0 next=6/0/0/0
  places_service "$case_dir/server" --slow-ms 500
  run_host_in_background "$case_dir/media" "$url" "$case_dir/host"
  wait_host 2
  stop_server "$server_pid"
  finish_case sigterm "$case_dir/media" "$case_dir/host"
fi

stop_server "$healthy_pid"

printf '\n%-24s | %-34s | %-12s | %-12s | %-10s | %s\n' "case" "first run" "files D/F/P/N" \
  "next start" "leaks" "outcome"
printf '%s\n' "$(printf '%.0s-' $(seq 1 120))"
for row in "${rows[@]}"; do
  IFS='|' read -r name first files next leaks outcome <<<"$row"
  printf '%-24s | %-34s | %-12s | %-12s | %-10s | %s\n' "$name" "$first" "$files" "$next" "$leaks" \
    "$outcome"
done
echo
want_rows=${#cases[@]}
[ ${#only[@]} -eq 0 ] || want_rows=${#only[@]}
if [ ${#rows[@]} -ne "$want_rows" ]; then
  echo "fault-matrix: ${#rows[@]} of $want_rows cases ran" >&2
  failures=$((failures + 1))
fi
if [ "$failures" -gt 0 ]; then
  echo "fault-matrix: $failures case(s) failed (logs: rerun with --keep, then $work/<case>/)" >&2
  exit 1
fi
echo "fault-matrix: every case ended as expected, with nothing left behind"
