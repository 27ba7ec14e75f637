#!/usr/bin/env bash
# Builds the MSVC-ABI host with clang-cl and lld-link for i686-pc-windows-msvc,
# without a Windows SDK or C runtime: kernel32's import library is made from
# kernel32.def with llvm-dlltool.
#
#   tests/win32/msvc/build.sh OUT-DIR
#
# Makes OUT-DIR/wherewit-msvc-host.exe (exports the four operators) and
# OUT-DIR/wherewit-msvc-host-bare.exe (the same program without the exports).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:?usage: $0 OUT-DIR}"
mkdir -p "$out"

find_tool() {  # name...: the first one on PATH or in an LLVM directory
  local name dir
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return; fi
    for dir in /usr/lib/llvm-*/bin; do
      [ -x "$dir/$name" ] && { echo "$dir/$name"; return; }
    done
  done
  echo "msvc/build.sh: none of $* found (scripts/install-win32-deps.sh)" >&2
  exit 3
}
clang_cl=$(find_tool clang-cl clang-cl-14)
lld_link=$(find_tool lld-link lld-link-14)
dlltool=$(find_tool llvm-dlltool llvm-dlltool-14)

"$dlltool" -m i386 -k -d "$here/kernel32.def" -l "$out/kernel32.lib"

# /Od keeps every call a plain call with a frame pointer, so that the stack
# pointer read around a call is the caller's own; no security cookie, RTTI or
# exceptions (nothing of a runtime to support them).
cflags=(--target=i686-pc-windows-msvc /nologo /c /Od /Oy- /GS- /GR- /EHs-c- /Zl /W4 /WX
        /std:c++17 -Wno-unused-parameter -fno-builtin)
objects=()
for source in Runtime MinimalContext MsvcHost; do
  "$clang_cl" "${cflags[@]}" "/Fo$out/$source.obj" -- "$here/$source.cpp"
  objects+=("$out/$source.obj")
done

lflags=(/nologo /machine:x86 /subsystem:console /entry:HostMain /nodefaultlib
        /dynamicbase /nxcompat "$out/kernel32.lib")
"$lld_link" "${lflags[@]}" "${objects[@]}" /out:"$out/wherewit-msvc-host.exe" \
  '/export:??2@YAPAXI@Z' '/export:??3@YAXPAX@Z' '/export:??_U@YAPAXI@Z' '/export:??_V@YAXPAX@Z'
"$lld_link" "${lflags[@]}" "${objects[@]}" /out:"$out/wherewit-msvc-host-bare.exe"
