#!/usr/bin/env bash
# Builds and starts `game`, passing every argument through (for example
# --data PATH to the extracted files or the disc image of your own copy).
#
# The build runs at the top of the repository, but the game runs in the
# caller's folder: a relative --data, ZOLT_DUMP, ZOLT_PREF_DIR, ZOLT_LEVEL or
# any other path given to it means what it meant where the command was typed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZOLT_BUILD_DIR:-$root/build}"
case "$build" in
  /*) ;;
  *) build="$PWD/$build" ;;
esac
(
  cd "$root"
  bash scripts/setup-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)" --target game
)
exec "$build/bin/game" "$@"
