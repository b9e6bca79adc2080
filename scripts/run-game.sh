#!/usr/bin/env bash
# Builds and starts `game`, passing every argument through (for example
# --data PATH to the extracted files or the disc image of your own copy).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup-deps.sh
build="${ZOLT_BUILD_DIR:-$root/build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target game
exec "$build/bin/game" "$@"
