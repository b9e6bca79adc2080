#!/usr/bin/env bash
# Builds everything and runs the whole test suite: unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, window tests (OpenGL and
# the SDL GPU device on Mesa's software drivers) in the plain build under a
# private Xvfb display, and the fuzz targets over their seed corpora.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup-deps.sh

jobs=$(nproc)
# The project's own code builds without a warning; the dependencies' code is not held to it.
strict=-DZOLT_WERROR=ON
build="${ZOLT_BUILD_DIR:-$root/build}"
san="${ZOLT_SAN_BUILD_DIR:-$root/build-san}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $strict >/dev/null
cmake --build "$build" -j "$jobs"
cmake -S . -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_SANITIZE=ON -DZOLT_BENCH=OFF $strict >/dev/null
cmake --build "$san" -j "$jobs"

# The thread and lock tests again under ThreadSanitizer, and the pack tests that
# share reads and relocation among the helper threads; only their programs are built.
tsan="${ZOLT_TSAN_BUILD_DIR:-$root/build-tsan}"
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_TSAN=ON -DZOLT_BENCH=OFF $strict >/dev/null
cmake --build "$tsan" -j "$jobs" --target test_platform test_sound test_packs

fuzzbuild=""
if command -v clang++ >/dev/null && [ -n "$(ls fuzz/*_fuzz.cpp 2>/dev/null)" ]; then
  fuzzbuild="${ZOLT_FUZZ_BUILD_DIR:-$root/build-fuzz}"
  CC=clang CXX=clang++ cmake -S . -B "$fuzzbuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZOLT_FUZZ=ON -DZOLT_TESTS=OFF -DZOLT_BENCH=OFF $strict >/dev/null
  cmake --build "$fuzzbuild" -j "$jobs"
fi

# A private X server for the window tests; SDL's dummy driver stands in for a sound card.
source scripts/xvfb.sh
xvfb_start
trap xvfb_stop EXIT
export SDL_AUDIO_DRIVER=dummy
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d /tmp/zolt-xdg-XXXXXX); export XDG_RUNTIME_DIR
fi
export ZOLT_NO_DIALOG=1

status=0
# The load test (label "load") runs once, in the plain build below.
ctest --test-dir "$san" -LE "window|load" --output-on-failure -j "$jobs" || status=1
# Everything once more as optimised without sanitizers: faults the optimiser
# exposes (aliasing, uninitialised reads) show only here.
ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=1
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$tsan" -R '^(GiantLock|HandleThreads|HelperThreads|SoundThreads|PackRelocation\.RunsInParts|Loader\.LargePacks|FileDisc\.WideReads)' --output-on-failure -j "$jobs" || status=1

if [ -n "$fuzzbuild" ]; then
  for f in "$fuzzbuild"/fuzz/*_fuzz; do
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
    if "$f" -runs=$runs -max_total_time=20 -timeout=10 "$corpus" $seeds >"$fuzzbuild/$name.log" 2>&1; then
      echo "fuzz: $name ok"
    else
      echo "fuzz: $name FAILED (see $fuzzbuild/$name.log)"; tail -30 "$fuzzbuild/$name.log"; status=1
    fi
  done
fi
exit $status
