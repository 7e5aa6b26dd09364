#!/usr/bin/env bash
# Fails when an executable imports a DLL that Windows does not ship (a MinGW runtime
# DLL, say): the program must run with nothing beside it.
set -euo pipefail
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
status=0
for exe in "$@"; do
  # Read first, so that an objdump failure or an empty import list fails the check.
  dlls=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  [ -n "$dlls" ] || { echo "$exe: no imports read"; exit 1; }
  while read -r dll; do
    lower=$(echo "$dll" | tr 'A-Z' 'a-z')
    case "$lower" in
      libstdc++*|libgcc*|libwinpthread*|libz*|zlib*|*mingw*) echo "$exe imports $dll"; status=1 ;;
      api-ms-win-*|ext-ms-*) ;;
      *) [ -f "/usr/x86_64-w64-mingw32/lib/lib${lower%.dll}.a" ] || { echo "$exe imports $dll (not a system DLL)"; status=1; } ;;
    esac
  done <<<"$dlls"
done
[ $status -eq 0 ] && echo "imports: system DLLs only"
exit $status
