#!/usr/bin/env bash
# Makes the archive a host's maker takes from us:
#
#   build/package/wherewit-<version>-win32.zip (and .zip.sha256 beside it)
#     wherewit.dll           the DLL, stripped
#     wherewit.dll.debug     its debug information (the DLL's .gnu_debuglink
#                            names it: put it beside the DLL for gdb)
#     integrating.md         how a host loads and drives the plug-in
#     host-interfaces.md     the interfaces and rules a host keeps to
#     settings.md            the signing settings file the plug-in reads
#     request-queue.md       how requests are paced and backed off, and
#     scale.md, benchmarks.md  what that does for a fleet of hosts (with
#                            their plots), as host-interfaces.md links them
#     host/                  the C++ headers of those interfaces, which a
#                            host includes (host/Host.h)
#     CHANGELOG.md
#     licences/              the notices of everything linked into the DLL:
#                            cJSON, mbed TLS, the MinGW-w64 runtime and GCC's
#                            runtime libraries, with a README saying which is
#                            which
#     SHA256SUMS             of every other file, for sha256sum -c
#
#   scripts/package.sh [--out DIR]
#
# The DLL and the dependency sources are those of scripts/build-win32.sh
# (run it first). The archive itself is reproducible: its entries are
# sorted, dated 1980-01-01 and carry fixed permissions, so the same DLL and
# documents give the same bytes. The script checks what it made: the
# archive tests sound, every checksum holds after unpacking, the DLL in it
# is the one built, and it carries no debug sections while its debug file
# does; host/ is the tree's, a source that includes host/Host.h
# compiles against it alone, and every relative link of its documents
# leads to a file (and heading) inside it (scripts/check-doc-links.py).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/package"
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out="$2"; shift ;;
    -h|--help) sed -n '2,33p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "usage: $0 [--out DIR]" >&2; exit 2 ;;
  esac
  shift
done
fail() { echo "package: $*" >&2; exit 1; }

dist="$root/build/win32/dist"
src_dir="$root/build/win32/src"
for f in "$dist/wherewit.dll" "$dist/wherewit.dll.debug"; do
  [ -f "$f" ] || fail "no $f; run scripts/build-win32.sh first"
done
cjson_src=$(ls -d "$src_dir"/cjson-*/ 2>/dev/null | head -n 1)
mbedtls_src=$(ls -d "$src_dir"/mbedtls-*/ 2>/dev/null | head -n 1)
[ -n "$cjson_src" ] && [ -n "$mbedtls_src" ] || fail "no cJSON or mbed TLS sources in $src_dir"
# What the shipped documents link to, beside them.
linked_docs=(request-queue.md scale.md benchmarks.md host-scale.svg scale-steady.png
             scale-outage.png scale-outage-policies.png scale-halfcap.png scale-release.png
             scale-release-outage.png)
mingw_copyright=/usr/share/doc/mingw-w64-i686-dev/copyright
gcc_copyright=/usr/share/doc/gcc-mingw-w64-base/copyright
gpl3=/usr/share/common-licenses/GPL-3
for f in "$cjson_src/LICENSE" "$mbedtls_src/LICENSE" "$mingw_copyright" "$gcc_copyright" "$gpl3" \
         "$root/CHANGELOG.md" "$root/docs/integrating.md" "$root/docs/host-interfaces.md" \
         "$root/docs/settings.md" "$root/host/Host.h" "${linked_docs[@]/#/$root/docs/}"; do
  [ -f "$f" ] || fail "no $f"
done

version=$(awk '/^#define WHEREWIT_VERSION_(MAJOR|MINOR|RELEASE|BUILD) / { v = v (v ? "." : "") $3 }
               END { print v }' "$root/support/ProductVersion.h")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no version in support/ProductVersion.h"
name="wherewit-$version-win32"
cjson_version=$(basename "$cjson_src" | sed 's/^cjson-//')
mbedtls_version=$(basename "$mbedtls_src" | sed 's/^mbedtls-//')
gcc_version=$(i686-w64-mingw32-gcc -dumpversion)
mingw_version=$(dpkg-query -W -f='${Version}' mingw-w64-i686-dev 2>/dev/null || echo unknown)

stage="$out/$name"
rm -rf "$stage"
mkdir -p "$stage/licences" "$stage/host"
cp "$dist/wherewit.dll" "$dist/wherewit.dll.debug" "$stage/"
cp "$root/docs/integrating.md" "$root/docs/host-interfaces.md" "$root/docs/settings.md" \
   "$root/CHANGELOG.md" "$stage/"
cp "${linked_docs[@]/#/$root/docs/}" "$stage/"
cp "$root"/host/*.h "$stage/host/"
cp "$cjson_src/LICENSE" "$stage/licences/cJSON.txt"
cp "$mbedtls_src/LICENSE" "$stage/licences/mbedtls.txt"
cp "$mingw_copyright" "$stage/licences/mingw-w64-runtime.txt"
cp "$gcc_copyright" "$stage/licences/gcc-runtime-libraries.txt"
cp "$gpl3" "$stage/licences/GPL-3.txt"
cat >"$stage/licences/README.txt" <<NOTES
What is linked into wherewit.dll $version, and under which terms

cJSON $cjson_version (JSON parser)                     cJSON.txt (MIT)
mbed TLS $mbedtls_version (HMAC-SHA256, base64)        mbedtls.txt (Apache-2.0)
MinGW-w64 runtime $mingw_version (start-up code,
  C runtime glue to msvcrt.dll)                        mingw-w64-runtime.txt
                                                       (ZPL-2.1, public domain and
                                                       the permissive licences it lists)
GCC $gcc_version runtime libraries (libgcc,
  libstdc++), linked statically                        gcc-runtime-libraries.txt
                                                       (GPL-3 with the GCC Runtime
                                                       Library Exception, whose text is
                                                       in that file; GPL-3.txt)

The DLL imports only ADVAPI32.dll, KERNEL32.dll and msvcrt.dll, which are
part of Windows. The texts are those of the Debian packages the DLL was
built from: the cJSON and mbed TLS source packages and the copyright files
of mingw-w64-i686-dev and gcc-mingw-w64-base.
NOTES
# Plain line ends in the notes a Windows user opens, too.
sed -i 's/$/\r/' "$stage/licences/README.txt"
(cd "$stage" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
  xargs sha256sum >SHA256SUMS)

zip="$out/$name.zip"
rm -f "$zip"
python3 - "$stage" "$name" "$zip" <<'PY'
import os, sys, zipfile
stage, name, target = sys.argv[1:4]
files = []
for dirpath, _, names in os.walk(stage):
    for n in names:
        path = os.path.join(dirpath, n)
        files.append(os.path.relpath(path, stage))
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for rel in sorted(files):
        info = zipfile.ZipInfo(name + "/" + rel.replace(os.sep, "/"), (1980, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3
        info.external_attr = 0o100644 << 16
        with open(os.path.join(stage, rel), "rb") as f:
            z.writestr(info, f.read())
PY
(cd "$out" && sha256sum "$name.zip" >"$name.zip.sha256")

# What was made, checked as a receiver would.
unzip -tq "$zip" >/dev/null || fail "$zip does not test sound"
check="$out/check"
rm -rf "$check"
mkdir -p "$check"
(cd "$check" && unzip -q "$zip")
(cd "$check/$name" && sha256sum --quiet -c SHA256SUMS) || fail "a checksum of SHA256SUMS does not hold"
(cd "$out" && sha256sum --quiet -c "$name.zip.sha256") || fail "the archive's checksum does not hold"
cmp -s "$check/$name/wherewit.dll" "$dist/wherewit.dll" || fail "the archive's DLL is not the one built"
objdump=i686-w64-mingw32-objdump
"$objdump" -h "$check/$name/wherewit.dll" | grep -q '\.debug_' && fail "the DLL has debug sections"
"$objdump" -h "$check/$name/wherewit.dll" | grep -q '\.gnu_debuglink' ||
  fail "the DLL does not name its debug file"
"$objdump" -h "$check/$name/wherewit.dll.debug" | grep -q '\.debug_info' ||
  fail "wherewit.dll.debug holds no debug information"
for f in wherewit.dll wherewit.dll.debug integrating.md host-interfaces.md settings.md CHANGELOG.md \
         SHA256SUMS host/Host.h \
         licences/README.txt licences/cJSON.txt licences/mbedtls.txt \
         licences/mingw-w64-runtime.txt licences/gcc-runtime-libraries.txt licences/GPL-3.txt \
         "${linked_docs[@]}"; do
  [ -s "$check/$name/$f" ] || fail "the archive has no $f"
done
# A reader of the unpacked archive can follow every link of its documents.
python3 "$root/scripts/check-doc-links.py" "$check/$name" ||
  fail "a document of the archive links to what it does not carry"
# Every header of host/, as in the tree: host/Host.h includes them all.
for h in "$root"/host/*.h; do
  cmp -s "$h" "$check/$name/host/$(basename "$h")" || fail "the archive's host/$(basename "$h") differs"
done
# A host's source compiles against the archive's headers alone.
printf '#include "host/Host.h"\nconst QXGUID* iid = &QXIidOf<IQXPlugin>();\n' >"$check/host.cpp"
i686-w64-mingw32-g++ -std=c++17 -Wall -Wextra -Werror -I"$check/$name" -c "$check/host.cpp" \
  -o "$check/host.o" || fail "a source with host/Host.h alone does not compile"
rm -rf "$check"
echo "package: $zip ($(stat -c %s "$zip") bytes), sha256 $(cut -d' ' -f1 "$zip.sha256")"
