#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the window tests (OpenGL and
# the SDL GPU device on Mesa's software drivers) and the online and load runs
# in the plain build, each lane on a private Xvfb display, the thread tests
# under ThreadSanitizer, and the fuzz targets over their seed corpora.
# It uses every core it may run on (nproc, which honours taskset); ZOLT_JOBS=N
# asks for fewer on a shared machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

jobs=$(nproc)
if [ -n "${ZOLT_JOBS:-}" ]; then
  [[ "$ZOLT_JOBS" =~ ^[1-9][0-9]*$ ]] || { echo "test.sh: ZOLT_JOBS must be a whole number above 0" >&2; exit 2; }
  jobs=$ZOLT_JOBS
fi
export ZOLT_JOBS=$jobs # the dependency build takes as many

# Each stage's wall time and CPU time (user+sys of everything it ran), listed at
# the end, also when a stage fails. On few cores the CPU time tells most: the
# builds' wall time is about their CPU time over the cores.
stats=$(mktemp -d /tmp/zolt-test-stats-XXXXXX)
stage_times=()
started=$SECONDS
stage_count=0
cpu_centis() { # cpu_centis <file of `times` output>: its four figures added, in 1/100 s
  local total=0 f m s
  for f in $(cat "$1"); do
    m=${f%%m*} s=${f#*m}
    s=${s%s}
    total=$((total + 10#$m * 6000 + 10#${s%.*} * 100 + 10#$(printf '%.2s' "${s#*.}0")))
  done
  echo "$total"
}
measure() { # measure <status file> <command...>: runs it, then writes "<rc> <wall s> <cpu 1/100 s>"
  local out=$1 start=$SECONDS rc=0
  shift
  # In a subshell, whose `times` counts exactly the processes the command ran.
  (
    "$@" && rc=0 || rc=$?
    LC_ALL=C times >"$out.cpu"
    exit $rc
  ) || rc=$?
  echo "$rc $((SECONDS - start)) $(cpu_centis "$out.cpu")" >"$out"
}
note() { # note <name> <status file>: lists the stage; fails as it did
  local rc took cpu
  read -r rc took cpu <"$2" 2>/dev/null || { rc=1 took=0 cpu=0; }
  stage_times+=("$(printf '%-15s %3d:%02d %5d:%02d%s' "$1" $((took / 60)) $((took % 60)) \
    $((cpu / 6000)) $((cpu / 100 % 60)) "$([ "$rc" = 0 ] || echo ' failed')")")
  return "$rc"
}
stage() { # stage <name> <command...>
  stage_count=$((stage_count + 1))
  measure "$stats/$stage_count" "${@:2}"
  note "$1" "$stats/$stage_count"
}
stage_bg() { # stage_bg <name> <command...>: starts it beside what follows; stage_wait ends it
  stage_count=$((stage_count + 1))
  bg_status[$1]="$stats/$stage_count"
  measure "$stats/$stage_count" "${@:2}" &
  bg_pid[$1]=$!
}
stage_wait() { # stage_wait <name>
  wait "${bg_pid[$1]}" || true
  unset "bg_pid[$1]"
  note "$1" "${bg_status[$1]}"
}
declare -A bg_pid=() bg_status=()
stop_tree() { # stop_tree <pid>: the process and all it started
  local children child
  children=$(pgrep -P "$1" 2>/dev/null || true)
  kill "$1" 2>/dev/null || true # first, so that it starts no more
  for child in $children; do stop_tree "$child"; done
}
finish() {
  local name
  for name in "${!bg_pid[@]}"; do stop_tree "${bg_pid[$name]}"; done
  if [ -n "${XVFB_PIDS+set}" ]; then xvfb_stop_many; fi
  local took=$((SECONDS - started)) cpu
  LC_ALL=C times >"$stats/all.cpu" # here, not in a subshell: that one's `times` would count nothing
  cpu=$(cpu_centis "$stats/all.cpu")
  rm -rf "$stats"
  echo "machine speed: ${machine_speed:-not measured}"
  echo "stage times on $jobs cores (wall m:s, CPU m:s):"
  printf '  %s\n' "${stage_times[@]}" "$(printf '%-15s %3d:%02d %5d:%02d' total $((took / 60)) $((took % 60)) \
    $((cpu / 6000)) $((cpu / 100 % 60)))"
}
trap finish EXIT

stage deps bash scripts/setup-deps.sh

# The machine's speed, for reading this run's figures beside another machine's:
# the CPU time of one compile that never changes (GoogleTest's own source, from
# the system package), taken before the builds load the machine.
speed_probe() {
  local src=/usr/src/googletest/googletest TIMEFORMAT='%U %S' t
  [ -f "$src/src/gtest-all.cc" ] || { echo "unknown (no $src)"; return; }
  t=$({ time g++ -std=c++17 -O2 -I"$src/include" -I"$src" -c "$src/src/gtest-all.cc" -o /dev/null 2>/dev/null; } 2>&1) \
    || { echo unknown; return; }
  awk '{ printf "%.1f s of CPU to compile gtest-all.cc at -O2\n", $1 + $2 }' <<<"$t"
}
machine_speed=$(speed_probe)

# ccache (when the system has it) keys the objects by paths under the checkout
# taken as relative ones, so a second clone on the same machine, a CI run's
# above all, reuses what the first one compiled. A setting of the caller's wins.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

# The project's own code builds without a warning; the dependencies' code is not held to it.
strict=-DZOLT_WERROR=ON
# Stack traces need line tables only; full debug info costs a fifth more compile time.
light=-DZOLT_LINE_DEBUG_INFO=ON
# The unit test programs in batches: half the compile work of one file at a time.
unity=-DZOLT_UNITY=ON
build="${ZOLT_BUILD_DIR:-$root/build}"
san="${ZOLT_SAN_BUILD_DIR:-$root/build-san}"
tsan="${ZOLT_TSAN_BUILD_DIR:-$root/build-tsan}"

# The plain build: the programs, the window tests, the tools and the benchmarks
# (built, not run). The unit tests run under the sanitizers only.
stage "configure plain" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_UNIT_TESTS=OFF \
  $light $strict $unity >/dev/null
stage "build plain" cmake --build "$build" -j "$jobs"

export SDL_AUDIO_DRIVER=dummy # SDL's dummy driver stands in for a sound card
# Mesa's software renderers draw each test's small frames in the program's own
# thread: by default each starts a rasteriser thread per core, and with a test
# on every core those threads cost a third of the window tests' CPU time for
# the same pictures. A caller's setting wins.
export LP_NUM_THREADS="${LP_NUM_THREADS:-0}"
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d /tmp/zolt-xdg-XXXXXX); export XDG_RUNTIME_DIR
fi
export ZOLT_NO_DIALOG=1

# A private X server per lane: the window tests run side by side, each on a
# display of its own (ctest hands them out from a resource file), and beside
# the builds and tests below; they are waited for at the end.
source scripts/xvfb.sh
lanes=$((jobs < 16 ? jobs : 16))
xvfb_start_many "$lanes"
displays="$(cd "$build" && pwd)/displays.json" # ctest reads a relative one from the test folder
{
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"displays": ['
  sep=""
  for n in "${XVFB_DISPLAYS[@]}"; do printf '%s{"id": "d%s", "slots": 1}' "$sep" "$n"; sep=", "; done
  printf ']}]}\n'
} >"$displays"
# Its log goes to a file, shown at the end. The load test (label "load") runs
# here for a minute, and in a short form under the sanitizers.
plain_log="$build/plain-tests.log"
plain_tests() {
  ctest --test-dir "$build" --resource-spec-file "$displays" -LE online --output-on-failure -j "$lanes" >"$plain_log" 2>&1
}
stage_bg "test plain" plain_tests

stage "configure san" cmake -S . -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_SANITIZE=ON \
  -DZOLT_BENCH=OFF $light $strict $unity >/dev/null

# The thread and lock tests again under ThreadSanitizer, and the pack tests that
# share reads and relocation among the helper threads; only the program of their
# files is built (test_threads, its files listed in tests/CMakeLists.txt).
stage "configure tsan" cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_TSAN=ON \
  -DZOLT_BENCH=OFF $light $strict $unity >/dev/null

# Only the fuzz targets are built in their configuration: nothing else runs there.
fuzzbuild=""
if command -v clang++ >/dev/null && [ -n "$(ls fuzz/*_fuzz.cpp 2>/dev/null)" ]; then
  fuzzbuild="${ZOLT_FUZZ_BUILD_DIR:-$root/build-fuzz}"
  stage "configure fuzz" env CC=clang CXX=clang++ cmake -S . -B "$fuzzbuild" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_FUZZ=ON -DZOLT_TESTS=OFF -DZOLT_BENCH=OFF $light $strict >/dev/null
fi

# A build in the background logs to a file, shown when it fails.
build_bg() { # build_bg <folder> <name> <cmake --build arguments...>
  local dir=$1 name=$2
  shift 2
  cmake --build "$dir" -j "$jobs" "$@" >"$dir/build.log" 2>&1 && return 0
  tail -40 "$dir/build.log"
  echo "$name build FAILED (see $dir/build.log)"
  return 1
}
# Each build ends on a tail that keeps few cores busy (the sanitizer build's
# long test files and links, the fuzz build's many links, the TSan build's one
# long file): the fuzz build runs beside the sanitizer build, and the TSan
# build beside the sanitizer tests.
if [ -n "$fuzzbuild" ]; then
  stage_bg "build fuzz" build_bg "$fuzzbuild" fuzz --target $(basename -s .cpp fuzz/*_fuzz.cpp)
fi
stage "build san" cmake --build "$san" -j "$jobs"
stage_bg "build tsan" build_bg "$tsan" tsan --target test_threads

status=0
if [ -n "$fuzzbuild" ]; then
  stage_wait "build fuzz" || status=1
fi
stage "test san" ctest --test-dir "$san" -LE window --output-on-failure -j "$jobs" || status=1
stage_wait "build tsan" || status=1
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
    # Only the targets' own processes count: the shell may run others.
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

if ! stage_wait "test plain"; then
  grep -E "Failed|Timeout|\*\*\*" "$plain_log" | head -40
  echo "the plain build's tests FAILED (see $plain_log)"
  status=1
fi
tail -5 "$plain_log" 2>/dev/null || true

# The online games last: how far each game's copy of a car is from where its
# own game has it depends on frames coming on time, which a machine busy
# compiling and running the other tests cannot promise; one at a time, so that
# their games do not crowd each other out either. Three games' real-time play
# can still go past its bounds now and then (a copy's p99 distance over 2
# units in one round of three games), so a failed run is played again, up to
# three times; each pass is a whole session that met every check.
stage "test online" ctest --test-dir "$build" --resource-spec-file "$displays" -L online --output-on-failure \
  --repeat until-pass:3 \
  || status=1
exit $status
