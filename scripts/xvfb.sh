# Sourced: starts a private Xvfb display (xvfb_start) and stops it (xvfb_stop);
# xvfb_start_many and xvfb_stop_many do the same for one display per test lane.
xvfb_start() {
  if [ -n "${DISPLAY:-}" ] && [ -z "${ZOLT_FORCE_XVFB:-}" ]; then
    return 0
  fi
  local n
  for n in $(seq 90 150); do
    # A lock whose server is gone (killed, not stopped) is stale: the server
    # clears it and its socket on start, so only a live owner holds a number.
    if [ -e "/tmp/.X$n-lock" ]; then
      kill -0 "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" 2>/dev/null && continue
    elif [ -e "/tmp/.X11-unix/X$n" ]; then
      continue
    fi
    # A dead server's socket is only replaced once the new server listens.
    local stale
    stale=$(stat -c %i "/tmp/.X11-unix/X$n" 2>/dev/null || true)
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    local i
    for i in $(seq 1 200); do
      [ -e "/tmp/.X11-unix/X$n" ] && [ "$(stat -c %i "/tmp/.X11-unix/X$n" 2>/dev/null)" != "$stale" ] && break
      kill -0 "$XVFB_PID" 2>/dev/null || break
      sleep 0.05
    done
    # Another shell may have started a server on the same number at the same
    # moment: the socket is then the winner's, and its owner stopping it would
    # take this shell's display away mid-run. Only a display whose lock names
    # our own running server is ours; otherwise try the next number.
    if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$XVFB_PID" 2>/dev/null &&
      [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$XVFB_PID" ]; then
      export DISPLAY=":$n"
      return 0
    fi
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  done
  echo "xvfb: could not start a display" >&2
  return 1
}
xvfb_stop() {
  if [ -n "${XVFB_PID:-}" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
}
# xvfb_start_many N: starts N private displays, one per test lane, whatever
# DISPLAY says; their numbers go to XVFB_DISPLAYS, their servers to XVFB_PIDS.
# DISPLAY is left as it was: each test is told its own display.
xvfb_start_many() {
  local i had_display=${DISPLAY+set} display=${DISPLAY:-}
  XVFB_DISPLAYS=()
  XVFB_PIDS=()
  for ((i = 0; i < $1; i++)); do
    ZOLT_FORCE_XVFB=1 xvfb_start || { xvfb_stop_many; return 1; }
    XVFB_DISPLAYS+=("${DISPLAY#:}")
    XVFB_PIDS+=("$XVFB_PID")
    XVFB_PID=
  done
  if [ -n "$had_display" ]; then export DISPLAY=$display; else unset DISPLAY; fi
}
xvfb_stop_many() {
  local pid
  for pid in "${XVFB_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  XVFB_PIDS=()
}
