# Sourced by the run and test scripts: when there is no DISPLAY, start a private Xvfb
# (display number chosen by Xvfb itself) with a compositor, and stop both on exit.
kx_display_pids=()
kx_stop_display() {
  local p
  for p in "${kx_display_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  kx_display_pids=()
}

kx_start_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  local dir fifo num=""
  dir=$(mktemp -d)
  fifo="$dir/fd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp +extension Composite 3>"$fifo" >/dev/null 2>&1 &
  kx_display_pids+=($!)
  read -r -t 20 num <"$fifo" || true
  rm -rf "$dir"
  [ -n "$num" ] || { echo "display: Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$num"
  # Layered-window alpha needs a compositor under Xvfb.
  if command -v xcompmgr >/dev/null 2>&1; then
    xcompmgr >/dev/null 2>&1 &
    kx_display_pids+=($!)
  fi
}
