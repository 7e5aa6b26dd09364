#!/usr/bin/env bash
# Builds Velloran.exe and starts it under Wine with a throw-away data folder.
#   tools/run.sh [--shot FILE] [--seconds N] [--settings-shots DIR] [--settings-lang LANG]
#                [--data-from DIR] [-- ARGS...]
# Without a display it runs under a private Xvfb. With --shot it waits N seconds
# (default 5), saves a screenshot of the whole screen to FILE and ends the program.
# With --settings-shots the program writes settings-NN.png of every settings page (or of the
# page KX_SHOT_SETTINGS names) into DIR, which must lie outside the source tree, and ends; the
# pictures show the UI language LANG of --settings-lang (zh-CN unless given, e.g. en-US).
# With --data-from the files of DIR (notes, todos, ...) are copied into the data folder first.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
shot="" seconds=5 settings_shots="" settings_lang=zh-CN data_from="" args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --shot) shot=$(realpath -m "$2"); shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --settings-shots) settings_shots=$(realpath -m "$2"); shift 2 ;;
    --settings-lang) settings_lang=$2; shift 2 ;;
    --data-from) data_from=$(realpath -m "$2"); shift 2 ;;
    --) shift; args=("$@"); break ;;
    *) args+=("$1"); shift ;;
  esac
done

case "$settings_lang" in
  *[!A-Za-z-]*|"") echo "run: --settings-lang takes a language tag such as zh-CN or en-US" >&2; exit 2 ;;
esac
if [ -n "$settings_shots" ]; then
  case "$settings_shots/" in
    "$top"/*) echo "run: --settings-shots needs a folder outside the source tree" >&2; exit 2 ;;
  esac
  mkdir -p "$settings_shots"
fi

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
# The default city's weather is asked of a closed loopback port, never the real weather site.
export KX_WEATHER_SITE_URL="${KX_WEATHER_SITE_URL:-https://localhost:9}"
export KX_WEATHER_SITE_REALTIME_URL="${KX_WEATHER_SITE_REALTIME_URL:-https://localhost:9}"
# A configuration with the network update check off and the search index limited to the data
# folder itself.
win_data="Z:$(printf '%s' "$data" | sed 's#/#\\\\#g')"
# The settings pictures show the asked UI language whatever the prefix's language.
language=auto
[ -n "$settings_shots" ] && language=$settings_lang
cat >"$data/config.cobalt.json" <<EOF
{"version":30,"boxes":[{"id":"programs"}],"general":{"check_update":false,"language":"$language"},
 "search":{"index_drives":false,"extra_dirs":["$win_data"]}}
EOF
if [ -n "$data_from" ]; then cp -R "$data_from"/. "$data"/; fi
echo "run: data folder $data, display $DISPLAY"
tools/wine-run.sh --prepare
exe="$top/build/win64/src/Velloran.exe"

if [ -n "$settings_shots" ]; then
  export KX_SHOT_SETTINGS="${KX_SHOT_SETTINGS:-all}"
  export KX_SHOT_DIR="Z:$(printf '%s' "$settings_shots" | sed 's#/#\\#g')"
  rc=0
  tools/wine-run.sh "$exe" "${args[@]}" || rc=$?
  echo "run: settings pictures in $settings_shots ($(ls "$settings_shots" | grep -c '^settings-' || true) files), exit $rc"
  exit $rc
fi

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
