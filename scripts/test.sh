#!/usr/bin/env bash
# Builds everything and runs the whole test suite: unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, window tests (OpenGL and
# the SDL GPU device on Mesa's software drivers) in the plain build under a
# private Xvfb display, and the fuzz targets over their seed corpora.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The wall time of each stage, listed at the end (also when a stage fails).
stage_times=()
started=$SECONDS
stage() { # stage <name> <command...>
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  local took=$((SECONDS - start))
  stage_times+=("$(printf '%-15s %3d:%02d%s' "$name" $((took / 60)) $((took % 60)) "$([ $rc = 0 ] || echo ' failed')")")
  return $rc
}
finish() {
  if [ -n "${window_pid:-}" ]; then pkill -TERM -P "$window_pid" 2>/dev/null; kill "$window_pid" 2>/dev/null || true; fi
  if [ -n "${tsan_pid:-}" ]; then pkill -TERM -P "$tsan_pid" 2>/dev/null; kill "$tsan_pid" 2>/dev/null || true; fi
  if [ -n "${xvfb_started:-}" ]; then xvfb_stop; fi
  local took=$((SECONDS - started))
  echo "stage times (m:s):"
  printf '  %s\n' "${stage_times[@]}" "$(printf '%-15s %3d:%02d' total $((took / 60)) $((took % 60)))"
}
trap finish EXIT

stage deps bash scripts/setup-deps.sh

jobs=$(nproc)
# The project's own code builds without a warning; the dependencies' code is not held to it.
strict=-DZOLT_WERROR=ON
build="${ZOLT_BUILD_DIR:-$root/build}"
san="${ZOLT_SAN_BUILD_DIR:-$root/build-san}"
# Stack traces need line tables only; full debug info costs a fifth more compile time.
light=-DZOLT_LINE_DEBUG_INFO=ON

stage "configure plain" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $light $strict >/dev/null
stage "build plain" cmake --build "$build" -j "$jobs"

source scripts/xvfb.sh
xvfb_start
xvfb_started=1
export SDL_AUDIO_DRIVER=dummy
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d /tmp/zolt-xdg-XXXXXX); export XDG_RUNTIME_DIR
fi
export ZOLT_NO_DIALOG=1

# The window tests take turns on one display, so they leave most cores idle:
# they run beside the other builds and tests, and are waited for at the end.
window_log="$build/window-tests.log"
(
  start=$SECONDS
  rc=0
  ctest --test-dir "$build" -L window --output-on-failure -j "$jobs" >"$window_log" 2>&1 || rc=$?
  echo "$rc $((SECONDS - start))" >"$build/window-tests.status"
) &
window_pid=$!
stage "configure san" cmake -S . -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_SANITIZE=ON \
  -DZOLT_BENCH=OFF $light $strict >/dev/null
stage "build san" cmake --build "$san" -j "$jobs"

# The thread and lock tests again under ThreadSanitizer, and the pack tests that
# share reads and relocation among the helper threads; only the program of their
# files is built (test_threads, its files listed in tests/CMakeLists.txt).
tsan="${ZOLT_TSAN_BUILD_DIR:-$root/build-tsan}"
stage "configure tsan" cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_TSAN=ON \
  -DZOLT_BENCH=OFF $light $strict >/dev/null
# This small build ends on one long file and its links, the fuzz build on its
# many links: the two share the cores, this one beside the other; its log goes
# to a file, shown when it fails.
tsan_log="$tsan/build.log"
(
  start=$SECONDS
  rc=0
  cmake --build "$tsan" -j "$jobs" --target test_threads >"$tsan_log" 2>&1 || rc=$?
  echo "$rc $((SECONDS - start))" >"$tsan/build.status"
) &
tsan_pid=$!

# Only the fuzz targets are built in their configuration: nothing else runs there.
fuzzbuild=""
if command -v clang++ >/dev/null && [ -n "$(ls fuzz/*_fuzz.cpp 2>/dev/null)" ]; then
  fuzzbuild="${ZOLT_FUZZ_BUILD_DIR:-$root/build-fuzz}"
  stage "configure fuzz" env CC=clang CXX=clang++ cmake -S . -B "$fuzzbuild" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_FUZZ=ON -DZOLT_TESTS=OFF -DZOLT_BENCH=OFF $light $strict >/dev/null
  stage "build fuzz" cmake --build "$fuzzbuild" -j "$jobs" --target $(basename -s .cpp fuzz/*_fuzz.cpp)
fi

wait_tsan() {
  local rc took
  wait "$tsan_pid" || true
  tsan_pid=""
  read -r rc took <"$tsan/build.status" || { rc=1; took=0; }
  stage_times+=("$(printf '%-15s %3d:%02d%s' "build tsan" $((took / 60)) $((took % 60)) "$([ "$rc" = 0 ] || echo ' failed')")")
  [ "$rc" = 0 ] || { tail -40 "$tsan_log"; echo "tsan build FAILED (see $tsan_log)"; }
  return "$rc"
}
wait_tsan

# A private X server for the window tests; SDL's dummy driver stands in for a sound card.

status=0
# The load test (label "load") runs here in its short form, and for a minute in the plain build below.
stage "test san" ctest --test-dir "$san" -LE window --output-on-failure -j "$jobs" || status=1
# Everything once more as optimised without sanitizers: faults the optimiser
# exposes (aliasing, uninitialised reads) show only here.
stage "test plain" ctest --test-dir "$build" -LE window --output-on-failure -j "$jobs" || status=1
stage "test tsan" env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$tsan" -R '^(GiantLock|HandleThreads|HelperThreads|SoundThreads|PackRelocation\.RunsInParts|Loader\.LargePacks|FileDisc\.WideReads)' --output-on-failure -j "$jobs" || status=1

# One target over its seeds; its outcome goes to a status file beside its log.
fuzz_one() {
  local f=$1 name seeds corpus runs dict
  name=$(basename "$f")
  seeds="fuzz/seeds/${name%_fuzz}"
  [ -d "$seeds" ] || seeds=""
  # New inputs go to a scratch corpus (the first folder) so the seed folders stay as committed.
  corpus="$fuzzbuild/corpus/$name"
  rm -rf "$corpus" && mkdir -p "$corpus"
  # Targets with open findings (fuzz/open-findings.txt) replay their seeds only, until the
  # findings are mended; every other target explores.
  runs=2000
  if grep -qx "$name" fuzz/open-findings.txt 2>/dev/null; then runs=0; fi
  # A per-input timeout, so that a hang fails instead of using up the run.
  # A target's dictionary of keys, when it has one.
  dict=""
  [ -f "fuzz/${name%_fuzz}.dict" ] && dict="-dict=fuzz/${name%_fuzz}.dict"
  if "$f" -runs=$runs -max_total_time=20 -timeout=10 $dict "$corpus" $seeds >"$fuzzbuild/$name.log" 2>&1; then
    echo ok >"$fuzzbuild/$name.status"
  else
    echo failed >"$fuzzbuild/$name.status"
  fi
}

# Each target is one process on one core: they run side by side, as many as there are
# jobs, and report in name order once all are done.
fuzz_all() {
  local f p name running status=0 pids=()
  rm -f "$fuzzbuild"/*.status
  for f in "$fuzzbuild"/fuzz/*_fuzz; do
    # Only the targets' own processes count: the shell may run others (the Xvfb server).
    while :; do
      running=0
      for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && running=$((running + 1)); done
      [ "$running" -lt "$jobs" ] && break
      sleep 0.2
    done
    fuzz_one "$f" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || true; done
  for f in "$fuzzbuild"/fuzz/*_fuzz; do
    name=$(basename "$f")
    if [ "$(cat "$fuzzbuild/$name.status" 2>/dev/null)" = ok ]; then
      echo "fuzz: $name ok"
    else
      echo "fuzz: $name FAILED (see $fuzzbuild/$name.log)"; tail -30 "$fuzzbuild/$name.log"; status=1
    fi
  done
  return $status
}
if [ -n "$fuzzbuild" ]; then
  stage fuzz fuzz_all || status=1
fi

wait_windows() {
  local rc took
  wait "$window_pid" || true
  window_pid=""
  read -r rc took <"$build/window-tests.status" || { rc=1; took=0; }
  tail -5 "$window_log"
  [ "$rc" = 0 ] || { grep -E "Failed|Timeout|\*\*\*" "$window_log" | head -40; echo "window tests FAILED (see $window_log)"; }
  stage_times+=("$(printf '%-15s %3d:%02d%s' "test window" $((took / 60)) $((took % 60)) "$([ "$rc" = 0 ] || echo ' failed')")")
  return "$rc"
}
stage "wait window" wait_windows || status=1
exit $status
