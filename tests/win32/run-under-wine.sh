#!/usr/bin/env bash
# Runs the Win32 test host against wherewit.dll under Wine, with the local
# places service on loopback.
#
#   tests/win32/run-under-wine.sh [wherewit.dll [wherewit-win32-host.exe [MSVC-HOST-DIR]]]
#
# Everything it makes lives below build/win32/: a private Wine prefix
# (wineprefix/) and the run's files (run/: the plug-in's captured standard
# output, the service's log and the test host's media database, per framing
# of the replies). The signing settings are generated for the run in
# run/settings.ini and deleted when it ends.
# Exit status: that of the test host (0 all checks passed, 1 a check
# failed), or 3 when the set-up itself failed.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/build/win32"
dll="${1:-$out/dist/wherewit.dll}"  # the stripped DLL that ships
exe="${2:-$out/host/wherewit-win32-host.exe}"
msvc_dir="${3:-$out/msvc}"  # wherewit-msvc-host.exe and wherewit-msvc-host-bare.exe
run_dir="$out/run"
service_dir="$root/places-service"
# The host application's version and the LangID preference the plug-in
# reads from HKEY_CLASSES_ROOT.
app_version="20.0"
locale="fr-FR"
# A zone far from UTC and without daylight saving time, so that a date the
# plug-in took as UTC instead of local time would be off by nine hours.
zone="Asia/Tokyo"

say() { echo "run-under-wine: $*" >&2; }
fail() { say "$*"; exit 3; }
for tool in wine wineboot winepath wineserver node timeout; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool not found"
done
[ -f "$dll" ] || fail "no plug-in at $dll (run scripts/build-win32.sh first)"
[ -f "$exe" ] || fail "no test host at $exe (run scripts/build-win32.sh first)"
for msvc_exe in wherewit-msvc-host.exe wherewit-msvc-host-bare.exe; do
  [ -f "$msvc_dir/$msvc_exe" ] || fail "no $msvc_exe in $msvc_dir (run scripts/build-win32.sh first)"
done

export WINEPREFIX="$out/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
export TZ="$zone"
mkdir -p "$run_dir"
start=$(date +%s)

service_pid=""
settings="$run_dir/settings.ini"
shared_settings="$run_dir/settings-shared.ini"  # a copy Everyone may read
cleanup() {
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  wineserver -k 2>/dev/null || true  # this prefix's server only
  rm -f "$settings" "$shared_settings"  # the run's signing keys go with it
}
trap cleanup EXIT

# 1. The Wine prefix (the first time takes a while).
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  say "creating the Wine prefix $WINEPREFIX"
fi
timeout 180 wineboot --init >/dev/null 2>&1 || fail "wineboot --init failed or timed out"

# 2. The registry keys of the host application.
reg_add() {  # key value
  timeout 60 wine reg add "$1" /ve /d "$2" /f >/dev/null 2>&1 || fail "wine reg add $1 failed"
}
reg_add 'HKCR\Software\Hollisfen\Brimwave\CurrentVersion' "$app_version"
reg_add "HKCR\\Software\\Hollisfen\\Brimwave\\$app_version\\Preferences\\LangID" "$locale"

# 3. Settings made for this run, for the places service on loopback.
# Installed and built again where the checkout changed the service's
# dependencies or code.
"$root/scripts/places-service-data.sh" "$service_dir" || fail "making the places service ready failed"
rm -f "$settings"
(cd "$service_dir" && timeout 60 node src/cli.js --generate-settings "$settings") >/dev/null 2>&1 ||
  fail "could not generate the settings file"
# The service is started once per framing of its replies: with a
# Content-Length, then chunked without one (--no-content-length), so that
# both the HTTP file system's and the plug-in's read paths for an announced
# and an unannounced length run.
start_service() {  # label extra-flags...
  local label=$1
  shift
  service_out="$run_dir/service-$label.out"
  service_log="$run_dir/service-$label.log"
  : >"$service_out"
  (cd "$service_dir" && exec node src/cli.js --settings "$settings" --port 0 "$@") \
    >"$service_out" 2>"$service_log" &
  service_pid=$!
  server=""
  for _ in $(seq 1 200); do
    line=$(head -n 1 "$service_out" 2>/dev/null || true)
    case "$line" in
      "listening "*) server="${line#listening }"; break ;;
    esac
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$server" ] || { cat "$service_log" >&2; fail "the places service did not start"; }
}
# A media database directory of its own for each run of the test host,
# empty at the start and kept afterwards (library-1.sqlite) to look into.
fresh_media() {  # label
  media="$run_dir/media-$1"
  rm -rf "$media"
  mkdir -p "$media"
}
stop_service() {
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  service_pid=""
}

# 4. The access check of the settings file (wherewit-win32-settings.exe,
#    built from the plug-in's platform/windows/SettingsFile.cpp), on
#    descriptors made in memory and on files made here in run/acl/.
status=0
settings_exe="$(dirname "$exe")/wherewit-win32-settings.exe"
if [ -f "$settings_exe" ]; then
  acl_dir="$run_dir/acl"
  rm -rf "$acl_dir"
  mkdir -p "$acl_dir"
  for name in private world granted; do
    (umask 077 && printf '# not real settings\n' >"$acl_dir/$name.ini")
  done
  chmod 644 "$acl_dir/world.ini"
  if ! timeout 60 wine "$settings_exe" "$(winepath -w "$acl_dir")"; then
    say "FAILED: the settings file checks"
    status=1
  fi
else
  say "no $settings_exe; the settings file checks are skipped"
fi

# 4b. The locale-independent formatter as the DLL builds it
#     (wherewit-win32-format.exe, built from support/PlainFormat.cpp).
format_exe="$(dirname "$exe")/wherewit-win32-format.exe"
[ -f "$format_exe" ] || fail "no $format_exe (run scripts/build-win32.sh first)"
if ! timeout 60 wine "$format_exe"; then
  say "FAILED: the formatter checks"
  status=1
fi

# 5. The MSVC-ABI host (clang-cl, its own declarations of the interfaces):
#    the whole life of the plug-in on a minimal context of its own; then the
#    same program without exported operators, where creation must fail with
#    E_OUTOFMEMORY and one binding message on standard error per attempt.
plugin_windows="$(winepath -w "$dll")"
say "the MSVC-ABI host"
if ! timeout 60 wine "$msvc_dir/wherewit-msvc-host.exe" "$plugin_windows"; then
  say "FAILED: the MSVC-ABI host"
  status=1
fi
bare_errors="$run_dir/stderr-msvc-bare.txt"
say "the MSVC-ABI host without operators"
if ! timeout 60 wine "$msvc_dir/wherewit-msvc-host-bare.exe" --no-operators "$plugin_windows" \
     2>"$bare_errors"; then
  say "FAILED: the MSVC-ABI host without operators"
  status=1
elif [ "$(tr -d '\r' <"$bare_errors" | grep -cFx -- 'operator new: failed to bind')" != 2 ] ||
     [ "$(tr -d '\r' <"$bare_errors" | grep -cv '^$')" != 2 ]; then
  say "FAILED: wanted exactly two lines 'operator new: failed to bind' on standard error, got:"
  sed 's/^/  stderr: /' "$bare_errors" >&2
  status=1
else
  say "ok    each creation without host operators wrote 'operator new: failed to bind'"
fi

# 5b. A host source file that includes <windows.h> before host/, with the
#     runtime's own operators exported under their MSVC names by a .def file
#     (wherewit-win32-headers.exe).
headers_exe="$(dirname "$exe")/wherewit-win32-headers.exe"
[ -f "$headers_exe" ] || fail "no $headers_exe (run scripts/build-win32.sh first)"
say "the host built with <windows.h>"
if ! timeout 60 wine "$headers_exe" "$plugin_windows"; then
  say "FAILED: the host built with <windows.h>"
  status=1
fi

# 6. The test host. Wine passes the environment on; the plug-in opens the
#    settings file through its Windows path.
for framing in length chunked; do
  flags=()
  [ "$framing" = chunked ] && flags=(--no-content-length)
  start_service "$framing" "${flags[@]}"
  say "replies framed by $framing; places service at $server"
  capture="$run_dir/plugin-stdout-$framing.txt"
  rm -f "$capture"
  fresh_media "$framing"
  set +e
  WHEREWIT_SETTINGS="$(winepath -w "$settings")" timeout 180 wine "$exe" \
    --plugin "$(winepath -w "$dll")" --server "$server" --locale "$locale" \
    --media "$(winepath -w "$media")" --framing "$framing" --capture "$(winepath -w "$capture")"
  run_status=$?
  set -e
  stop_service
  case "$run_status" in
    0) ;;
    124) say "the test host did not finish within 180 s"; status=1 ;;
    *)
      say "FAILED with $framing framing (exit status $run_status); the service's log:"
      sed 's/^/  service: /' "$service_log" >&2
      status=1
      ;;
  esac
done

# 7. The same keys in a file Everyone may read (mode 644; Wine gives the
#    file an allow entry for Everyone): the plug-in must refuse it with one
#    line on standard error and send no request.
start_service refused
say "settings readable by Everyone; places service at $server"
cp "$settings" "$shared_settings"
chmod 644 "$shared_settings"
shared_windows="$(winepath -w "$shared_settings")"
capture="$run_dir/plugin-stdout-refused.txt"
errors="$run_dir/stderr-refused.txt"
rm -f "$capture"
fresh_media refused
set +e
WHEREWIT_SETTINGS="$shared_windows" timeout 180 wine "$exe" \
  --plugin "$(winepath -w "$dll")" --server "$server" --locale "$locale" \
  --media "$(winepath -w "$media")" --settings refused --capture "$(winepath -w "$capture")" \
  2>"$errors"
run_status=$?
set -e
stop_service
cat "$errors" >&2
wanted="wherewit: signing settings $shared_windows not used: its access control list lets Everyone read or write it; it holds the signing keys: allow only its owner, SYSTEM and Administrators; no place requests are sent (files stay \"In_Progress\") until valid settings are in place and the host is started again"
if [ "$run_status" -ne 0 ]; then
  say "FAILED with settings readable by Everyone (exit status $run_status)"
  status=1
elif [ "$(tr -d '\r' <"$errors" | grep -cFx -- "$wanted")" != 1 ]; then
  say "FAILED: not exactly one refusal line on standard error; wanted: $wanted"
  status=1
else
  say "ok    the plug-in refused settings readable by Everyone, in one line on standard error"
fi

if [ "$status" -eq 0 ]; then
  say "passed ($(($(date +%s) - start)) s)"
fi
exit "$status"
