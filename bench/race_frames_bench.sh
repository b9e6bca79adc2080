#!/usr/bin/env bash
# testland's race played by the autopilot at the default window (1280x960)
# on each renderer, every frame timed from outside the game: a preloaded
# library (race_frames_shim.cpp) notes when each frame goes to the display
# and when the game enters play. No frame waits (ZOLT_NO_VIWAIT,
# ZOLT_NO_VSYNC), so the time between two frames is a frame's work.
#
# Printed per renderer, in ms: the race's frames after its first second,
# their wall time (p50, p99, max) and the process's CPU time (every thread,
# the software rasterizers' too, so steadier than the wall time on a machine
# others use); and each frame of the first second (wall/CPU). Then SDL GPU's
# p50 over OpenGL's. The first frame of the race counts from the log's change
# to the play state, so it holds what the race's start builds.
#
# Each renderer plays the race twice from one new preference folder: the
# first run is a new player's, the second one's start has what the first
# kept there (the SDL GPU renderer's pipelines of earlier runs). The ratio
# compares the last runs. Mesa keeps its compiled shaders in its own cache
# (~/.cache/mesa_shader_cache), so the very first run on a machine is slower
# still; run the benchmark twice when that matters, or give -m.
#
# x-cpu is the private X server's CPU time over the whole run per frame: a
# software driver sends every frame through it, so a frame also waits for it.
#
# usage: bench/race_frames_bench.sh [-s SECONDS] [-n RUNS] [-r "opengl vulkan"] [-b BUILD] [-t TESTLAND_BUILD] [-a] [-m]
#   -s  seconds of race per run (default 20)
#   -n  runs per renderer, sharing one preference folder (default 2)
#   -r  renderers (default both; vulkan is SDL GPU, on lavapipe under Xvfb)
#   -b  build folder of the game to time (default build); an older revision's
#       build works too, the timer comes from this tree's build
#   -t  build folder whose make-testland writes the data (default: -b's)
#   -a  no autopilot: the car stands at its start, so a revision whose
#       autopilot cannot drive its testland still plays frames to time
#   -m  each renderer's first run starts with an empty Mesa shader cache too
#       (a folder of the benchmark's own, kept for the renderer's later runs):
#       a player whose compiled pipelines were all dropped
# Needs a display: without DISPLAY a private Xvfb is started.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=20 runs=2 renderers="opengl vulkan" build=$root/build testland_build= autopilot=1 mesacache=
while getopts "s:n:r:b:t:am" o; do
  case $o in
    s) seconds=$OPTARG ;;
    n) runs=$OPTARG ;;
    r) renderers=$OPTARG ;;
    b) build=$(cd "$OPTARG" && pwd) ;;
    t) testland_build=$(cd "$OPTARG" && pwd) ;;
    a) autopilot=0 ;;
    m) mesacache=1 ;;
    *) sed -n '/^# usage/,/^# Needs/p' "$0" >&2; exit 2 ;;
  esac
done
testland_build=${testland_build:-$build}
shim=$root/build/bench/librace_frames_shim.so
for f in "$build/bin/game" "$testland_build/bin/make-testland" "$shim"; do
  [ -e "$f" ] || { echo "missing $f (cmake --build build --target game make-testland race_frames_shim)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/zolt-racebench-XXXXXX)
source "$root/scripts/xvfb.sh"
trap 'xvfb_stop; rm -rf "$work"' EXIT
xvfb_start
"$testland_build/bin/make-testland" "$work/testland" >/dev/null 2>&1

# stats FRAMES XCPU: the figures of one run's frame lines; XCPU is the X
# server's CPU ms over the run (empty when unknown).
stats() {
  awk -v xcpu="$2" '
    $1 == "race" && !t0 { t0 = $2; c0 = $3; pt = t0; pc = c0; next }
    $1 == "frame" { frames++ }
    $1 == "frame" && t0 {
      w = ($2 - pt) / 1e6; c = ($3 - pc) / 1e6; pt = $2; pc = $3
      if ($2 - t0 <= 1e9) first = first sprintf(" %.0f/%.0f", w, c)
      else { n++; ws[n] = w; cs[n] = c }
    }
    function pick(a, q,   i, j, k, v, s) {
      for (i = 1; i <= n; i++) s[i] = a[i]
      for (i = 2; i <= n; i++) { v = s[i]; for (j = i - 1; j >= 1 && s[j] > v; j--) s[j + 1] = s[j]; s[j + 1] = v }
      k = int(q * n + 0.999999); if (k < 1) k = 1; if (k > n) k = n
      return s[k]
    }
    END {
      if (!t0 || !n) { print "no race frames"; exit }
      x = xcpu == "" ? "-" : sprintf("%.1f", xcpu / frames)
      printf "%6d %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %6s   %s\n", n, pick(ws, .5), pick(ws, .99), pick(ws, 1),
        pick(cs, .5), pick(cs, .99), pick(cs, 1), x, first
    }' "$1"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores; game $build; testland from $testland_build"
printf "%-10s %6s %8s %8s %8s %8s %8s %8s %6s   %s\n" renderer frames p50 p99 max cpu-p50 cpu-p99 cpu-max x-cpu \
  "first second (wall/cpu per frame)"
declare -A p50
# The X server's CPU time in ms (nothing when the display is not the benchmark's).
xcpu() {
  if [ -n "${XVFB_PID:-}" ]; then awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) * 1000 / hz }' "/proc/$XVFB_PID/stat"; fi
}
for r in $renderers; do
  rm -rf "$work/pref" "$work/mesa"
  mesaenv=()
  [ -n "$mesacache" ] && mesaenv=(MESA_SHADER_CACHE_DIR="$work/mesa")
  for run in $(seq 1 "$runs"); do
    x0=$(xcpu)
    (cd "$work" && env "${mesaenv[@]}" SDL_AUDIO_DRIVER=dummy ZOLT_NO_DIALOG=1 ZOLT_PREF_DIR="$work/pref" ZOLT_START=race ZOLT_AUTOPILOT=$autopilot \
      ZOLT_FPSLOG=1 ZOLT_NO_VIWAIT=1 ZOLT_NO_VSYNC=1 ZOLT_FRAMES_OUT="$work/$r.frames" ZOLT_FRAMES_SECONDS=$seconds \
      LD_PRELOAD="$shim" timeout $((seconds + 300)) "$build/bin/game" --data testland --renderer "$r" \
      >"$work/$r.log" 2>&1) || true
    x1=$(xcpu)
    line=$(stats "$work/$r.frames" "${x0:+$(awk -v a="$x0" -v b="$x1" 'BEGIN { print b - a }')}")
    printf "%-10s %s\n" "$r#$run" "$line"
    p50[$r]=$(awk '{print $2}' <<<"$line")
  done
done
if [ -n "${p50[opengl]:-}" ] && [ -n "${p50[vulkan]:-}" ]; then
  awk -v g="${p50[opengl]}" -v v="${p50[vulkan]}" 'BEGIN { if (g > 0) printf "SDL GPU p50 / OpenGL p50: %.2f\n", v / g }'
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
