#!/usr/bin/env bash
# Runs a Windows program under Wine in a private, repeatable environment.
#   wine-run.sh PROGRAM.exe [ARGS...]   run it; its exit code is passed through
#   wine-run.sh --prepare               create the prefix and start a persistent wineserver
#   wine-run.sh --stop                  stop that wineserver
# The prefix and HOME live in the build tree (KX_WINE_ROOT overrides), so nothing of the
# user's home or the machine is reached through the prefix's Desktop or Documents links.
# Without a DISPLAY a private Xvfb is started for the run and stopped afterwards.
# KX_WINE_TIMEOUT bounds the run in seconds (default 300).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

find_wine() {
  local c
  for c in /usr/lib/wine/wine64 "$(command -v wine64 2>/dev/null)"; do
    [ -n "$c" ] && [ -x "$c" ] && { echo "$c"; return 0; }
  done
  c=$(dpkg -L wine64 2>/dev/null | grep -E '/wine64$' | head -n 1)
  [ -n "$c" ] && [ -x "$c" ] && { echo "$c"; return 0; }
  return 1
}

WINE=$(find_wine) || { echo "wine-run: wine64 not found (apt-get install wine64)" >&2; exit 127; }
WINESERVER="$(dirname "$WINE")/wineserver"
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver)

# The wine root: given, or beside the nearest CMakeCache.txt above the program, or above the cwd.
find_root() {
  if [ -n "${KX_WINE_ROOT:-}" ]; then echo "$KX_WINE_ROOT"; return; fi
  local d
  for d in "${1:-$PWD}" "$PWD"; do
    d=$(cd "$d" 2>/dev/null && pwd) || continue
    while [ "$d" != "/" ]; do
      [ -f "$d/CMakeCache.txt" ] && { echo "$d/wine"; return; }
      d=$(dirname "$d")
    done
  done
  echo "$here/../build/wine"
}

mode=run
case "${1:-}" in
  --prepare) mode=prepare; shift ;;
  --stop) mode=stop; shift ;;
  "") echo "usage: wine-run.sh PROGRAM.exe [ARGS...] | --prepare | --stop" >&2; exit 2 ;;
esac

prog_dir=.
[ "$mode" = run ] && prog_dir=$(dirname "$1")
root=$(find_root "$prog_dir")
mkdir -p "$root/home/.local/share" "$root/home/.config" "$root/tmp"
root=$(cd "$root" && pwd)

export WINEPREFIX="$root/prefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME="$root/home" XDG_DATA_HOME="$root/home/.local/share" XDG_CONFIG_HOME="$root/home/.config"
export XDG_CACHE_HOME="$root/home/.cache" XDG_RUNTIME_DIR="$root/tmp"
unset WINELOADER
# Wine maps file names through the Unix locale: without a UTF-8 one, Chinese names fail.
# One fixed locale keeps runs alike everywhere (KX_WINE_LOCALE picks another, e.g. zh_CN.UTF-8).
export LC_ALL="${KX_WINE_LOCALE:-C.UTF-8}" LANG="${KX_WINE_LOCALE:-C.UTF-8}"

xvfb_pid=""
stop_xvfb() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; xvfb_pid=""; }
trap stop_xvfb EXIT

start_xvfb() {
  [ -n "${DISPLAY:-}" ] && return 0
  local fifo="$root/tmp/displayfd.$$"
  rm -f "$fifo"; mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -nolisten unix +extension Composite 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  local num=""
  read -r -t 20 num <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$num" ]; then
    # -nolisten unix leaves only the abstract socket; some builds need the file socket.
    kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    xvfb_pid=$!
    read -r -t 20 num <"$fifo" || true
    rm -f "$fifo"
  fi
  [ -n "$num" ] || { echo "wine-run: Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$num"
}

reg_add() { "$WINE" reg add "$@" /f >/dev/null 2>&1; }

prepare_prefix() {
  exec 9>"$root/prefix.lock"
  flock 9
  # The marker names the set-up's revision: a prefix made by an older set-up is made again.
  if [ ! -f "$WINEPREFIX/.kx-ready-3" ]; then
    "$WINESERVER" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    timeout 300 "$WINE" wineboot -i >/dev/null 2>&1 || { echo "wine-run: wineboot failed" >&2; flock -u 9; return 1; }
    timeout 120 "$WINE" winecfg -v win10 >/dev/null 2>&1
    # A crash exits at once (code 5) instead of starting a debugger that hangs the run.
    reg_add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d ''
    reg_add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d '0'
    # The UI font does not exist here; without this DirectWrite measures its text as 0 x 0.
    reg_add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Microsoft YaHei UI' /t REG_SZ /d 'WenQuanYi Micro Hei'
    # An Intel adapter, so the start-up checks do not stop at the NVIDIA library box.
    reg_add 'HKCU\Software\Wine\Direct3D' /v VideoPciVendorID /t REG_DWORD /d 0x8086
    # Windows not handed to an X window manager: without one (plain Xvfb) Wine would wait
    # about 2 s for every hide or destroy of a visible window.
    reg_add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N
    # Wine ignores a vendor without a device of that vendor (it kept 10de:06cd): HD Graphics 4600.
    reg_add 'HKCU\Software\Wine\Direct3D' /v VideoPciDeviceID /t REG_DWORD /d 0x0412
    # No desktop integration: no .desktop files, no menu entries outside the prefix.
    reg_add 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe /t REG_SZ /d ''
    "$WINESERVER" -w
    touch "$WINEPREFIX/.kx-ready-3"
  fi
  flock -u 9
}

case "$mode" in
  stop)
    "$WINESERVER" -k 2>/dev/null
    exit 0
    ;;
  prepare)
    start_xvfb || exit 1
    prepare_prefix || exit 1
    # Persistent server: each later program starts in tens of milliseconds. The first
    # program starts Wine's services, which keep the standard handles they inherit: start
    # them here on /dev/null, or they would hold a test runner's output pipe open forever.
    "$WINESERVER" -p
    timeout 120 "$WINE" cmd /c exit 0 </dev/null >/dev/null 2>&1
    exit 0
    ;;
esac

start_xvfb || exit 1
prepare_prefix || exit 1
timeout -k 10 "${KX_WINE_TIMEOUT:-300}" "$WINE" "$@"
rc=$?
[ $rc -eq 124 ] && echo "wine-run: timed out after ${KX_WINE_TIMEOUT:-300} s: $*" >&2
exit $rc
