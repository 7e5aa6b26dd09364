#!/usr/bin/env bash
# Builds Velloran.exe and starts it under Wine with a throw-away data folder.
#   tools/run.sh [--shot FILE] [--seconds N] [-- ARGS...]
# Without a display it runs under a private Xvfb. With --shot it waits N seconds
# (default 5), saves a screenshot of the whole screen to FILE and ends the program.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
shot="" seconds=5 args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --shot) shot=$(realpath -m "$2"); shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --) shift; args=("$@"); break ;;
    *) args+=("$1"); shift ;;
  esac
done

tools/setup.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target Velloran -j"$(nproc)"

source tools/display.sh
trap 'tools/wine-run.sh --stop; kx_stop_display' EXIT
kx_start_display
export KX_WINE_ROOT="$top/build/win64/wine"
data=$(mktemp -d "$top/build/run-data.XXXXXX")
# Throw-away: the data folder goes with the run.
trap 'tools/wine-run.sh --stop; kx_stop_display; rm -rf "$data"' EXIT
export KX_DATA_DIR="$data"
# A configuration with the network update check off and the search index limited to the data
# folder itself.
win_data="Z:$(printf '%s' "$data" | sed 's#/#\\\\#g')"
cat >"$data/config.cobalt.json" <<EOF
{"version":30,"boxes":[{"id":"programs"}],"general":{"check_update":false},
 "search":{"index_drives":false,"extra_dirs":["$win_data"]}}
EOF
echo "run: data folder $data, display $DISPLAY"
tools/wine-run.sh --prepare
exe="$top/build/win64/src/Velloran.exe"

if [ -z "$shot" ]; then
  rc=0
  tools/wine-run.sh "$exe" "${args[@]}" || rc=$?
  echo "run: Velloran exited with $rc"
  exit $rc
fi

tools/wine-run.sh "$exe" "${args[@]}" &
pid=$!
sleep "$seconds"
import -display "$DISPLAY" -window root "$shot"
echo "run: screenshot saved to $shot"
if kill -0 $pid 2>/dev/null; then
  tools/wine-run.sh --stop
  wait $pid 2>/dev/null || true
fi
