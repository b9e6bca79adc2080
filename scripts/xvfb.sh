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
    # Mesa's software Vulkan shows each frame as one PutImage of the whole
    # window (4.9 MB at 1280x960). The server reads it into a buffer that
    # grows for the request and shrinks after it; until its malloc has once
    # freed a block that big, the block is mapped afresh for every frame and
    # faulted in page by page: tens of milliseconds of server time a frame
    # for the first such client, for its whole run, and a third of the
    # frame rate, where every later client of the same server is fast.
    # Large blocks kept in the heap give the first client the later ones' pace.
    GLIBC_TUNABLES=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=67108864 \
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
