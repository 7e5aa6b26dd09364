#!/usr/bin/env bash
# Installs what is missing, builds both builds and runs every test:
# the host build natively (ASan + UBSan), the win64 build under Wine;
# the optimised bench build is built as well, its benchmarks not run.
#   tools/test.sh [--host-only | --win-only]
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
want_host=1 want_win=1
case "${1:-}" in
  --host-only) want_win=0 ;;
  --win-only) want_host=0 ;;
esac

start=$(date +%s)
tools/setup.sh
# KX_JOBS bounds the build and test parallelism (several checkouts building at once).
jobs=${KX_JOBS:-$(nproc)}
wine_jobs=${KX_WINE_JOBS:-4}

status=0
if [ $want_host -eq 1 ]; then
  echo "== host build"
  cmake --preset host >/dev/null
  cmake --build --preset host -j"$jobs"
  echo "== host tests"
  ctest --preset host -j"$jobs" || status=1
  # The optimised build with the benchmarks: built so the README's bench command stays true,
  # never run here (timings are not tests).
  echo "== host-bench build"
  cmake --preset host-bench >/dev/null
  cmake --build --preset host-bench -j"$jobs"
fi

if [ $want_win -eq 1 ]; then
  echo "== win64 build"
  cmake --preset win64 >/dev/null
  cmake --build --preset win64 -j"$jobs"
  echo "== win64 tests (Wine)"
  source tools/display.sh
  trap 'tools/wine-run.sh --stop; kx_stop_display' EXIT
  kx_start_display
  export KX_WINE_ROOT="$top/build/win64/wine"
  tools/wine-run.sh --prepare
  ctest --preset win64 -j"$wine_jobs" || status=1
fi

echo "== done in $(( $(date +%s) - start )) s"
exit $status
