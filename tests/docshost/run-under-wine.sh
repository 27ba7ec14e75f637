#!/usr/bin/env bash
# Runs the MinGW build of docshost under Wine against the DLL, twice: with
# the signing settings as wherewit.ini beside a copy of the DLL (found
# through the DLL's own path) and named by WHEREWIT_SETTINGS, the second
# time with the DBLibraries entries of an earlier run in the registry.
#
#   tests/docshost/run-under-wine.sh DLL DOCSHOST.EXE SCRATCH-DIR
set -euo pipefail
dll=$1 exe=$2 dir=$3
rm -rf "$dir"
mkdir -p "$dir/module" "$dir/keys"
cp "$dll" "$dir/module/wherewit.dll"
key() { LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c "$1"; }
settings() {  # path
  (umask 077 && printf '[wherewit]\nservice_key = %s\nfallback_key = %s\nservice_hosts = %s\n' \
    "$(key 50)" "$(key 6)" \
    "media.docshost.test, events.docshost.test, users.docshost.test, media.staging.docshost.test, events.staging.docshost.test, users.staging.docshost.test" \
    >"$1")
  chmod 600 "$1"
}
settings "$dir/module/wherewit.ini"
settings "$dir/keys/wherewit.ini"
# A Wine prefix of its own: the host writes the LangID preference into the
# prefix's registry (HKEY_CLASSES_ROOT), which no other prefix should get.
export WINEPREFIX="$(cd "$dir/.." && pwd)/wine" WINEDEBUG="${WINEDEBUG:--all}"
mkdir -p "$WINEPREFIX"
module=$(winepath -w "$dir/module/wherewit.dll" 2>/dev/null)
keys=$(winepath -w "$dir/keys/wherewit.ini" 2>/dev/null)
echo "docshost under Wine: settings beside the DLL"
env -u WHEREWIT_SETTINGS wine "$exe" "$module" --settings-given
echo "docshost under Wine: settings named by WHEREWIT_SETTINGS, registry entries of an earlier run"
# Without the file beside the DLL: only the named one can serve.
rm "$dir/module/wherewit.ini"
WHEREWIT_SETTINGS="$keys" wine "$exe" "$module" --settings-given --registry-from-earlier-run
