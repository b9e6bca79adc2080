#!/usr/bin/env bash
# Installs everything the build needs on Debian 12: system packages from
# bookworm, and SDL3, mbedtls, miniaudio and stb built or unpacked from Debian
# 13 (trixie) source packages into a versioned prefix outside the work tree.
# Safe to run again: finished steps leave a stamp and are skipped.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
DEPS_VERSION=1
SDL_VERSION=3.2.10
MBEDTLS_VERSION=3.6.6
MINIAUDIO_VERSION=0.11.22
# Raised whenever stb_vorbis-fixes.patch changes: only the stb step runs again.
STB_FIXES=1
: "${ZOLT_DEPS_ROOT:=${XDG_CACHE_HOME:-$HOME/.cache}/zolt-deps}"
PREFIX="$ZOLT_DEPS_ROOT/v$DEPS_VERSION"
SRC="$ZOLT_DEPS_ROOT/src-v$DEPS_VERSION"

step=""
fail() { echo "setup-deps: step '$step' failed: $*" >&2; exit 1; }
trap 'rc=$?; [ $rc -ne 0 ] && echo "setup-deps: step \"$step\" failed (exit $rc); see the output above" >&2' EXIT

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { step="privileges"; fail "not root and no sudo: run as root or install sudo"; }
  SUDO="sudo"
fi

stb_ready() { [ -f "$PREFIX/.stb" ] && [ "$(cat "$PREFIX/.stb")" = "$STB_FIXES" ]; }

packages=$(grep -v '^#' "$here/packages-bookworm.txt" | xargs)

# --- system packages ------------------------------------------------------
step="system packages"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done

step="trixie source list"
list=/etc/apt/sources.list.d/zolt-trixie.sources
pin=/etc/apt/preferences.d/zolt-trixie
need_update=0
if [ ! -f "$list" ] || [ ! -f "$pin" ]; then
  # bookworm stays first; trixie is only for source packages and one
  # architecture-independent header package, never installed binaries.
  $SUDO tee "$pin" >/dev/null <<'PIN'
Package: *
Pin: release n=bookworm
Pin-Priority: 990

Package: *
Pin: release n=bookworm-updates
Pin-Priority: 990

Package: *
Pin: release n=bookworm-security
Pin-Priority: 990

Package: *
Pin: release n=trixie
Pin-Priority: 100
PIN
  $SUDO tee "$list" >/dev/null <<'LIST'
Types: deb deb-src
URIs: http://deb.debian.org/debian
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
LIST
  need_update=1
fi

if [ -n "$missing" ] || [ $need_update -eq 1 ] || [ ! -f "$PREFIX/.stamp" ] || ! stb_ready; then
  step="apt-get update"
  $SUDO apt-get update -qq || fail "apt-get update could not read the package lists"
fi
if [ -n "$missing" ]; then
  step="apt-get install"
  echo "setup-deps: installing$missing"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing \
    || fail "apt-get install of the bookworm packages failed"
fi

if [ -f "$PREFIX/.stamp" ] && stb_ready; then
  exit 0
fi

mkdir -p "$PREFIX" "$SRC"
# As many jobs as the cores it may use (nproc honours taskset), or ZOLT_JOBS when set.
jobs=${ZOLT_JOBS:-$(nproc)}
cd "$SRC"

# --- SDL3 -------------------------------------------------------------------
# Only what the game links: no test library, and none of the camera, haptic
# and power subsystems, which it never calls.
sdl3_step() {
  if [ ! -f "$PREFIX/.sdl3" ]; then
    step="SDL3 source"
    rm -rf sdl3 && mkdir sdl3 && cd sdl3
    apt-get source -qq --download-only "libsdl3=$SDL_VERSION+ds-1" >/dev/null || fail "apt-get source libsdl3 $SDL_VERSION (is trixie's deb-src reachable?)"
    dpkg-source -x --no-check ./*.dsc src >/dev/null || fail "unpacking the libsdl3 source"
    step="SDL3 build"
    cmake -S src -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
      -DCMAKE_INSTALL_LIBDIR=lib -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_TEST_LIBRARY=OFF \
      -DSDL_CAMERA=OFF -DSDL_HAPTIC=OFF -DSDL_POWER=OFF \
      -DSDL_X11=ON -DSDL_WAYLAND=ON -DSDL_OPENGL=ON -DSDL_VULKAN=ON -DSDL_ALSA=ON -DSDL_PULSEAUDIO=ON \
      -DSDL_RPATH=ON >build.log 2>&1 || { tail -40 build.log; fail "configuring SDL3"; }
    cmake --build build -j "$jobs" >>build.log 2>&1 || { tail -40 build.log; fail "building SDL3"; }
    cmake --install build >>build.log 2>&1 || fail "installing SDL3"
    cd "$SRC"; touch "$PREFIX/.sdl3"
  fi
}

# --- mbedtls ----------------------------------------------------------------
mbedtls_step() {
  if [ ! -f "$PREFIX/.mbedtls" ]; then
    step="mbedtls source"
    rm -rf mbedtls && mkdir mbedtls && cd mbedtls
    apt-get source -qq --download-only "mbedtls/trixie" >/dev/null || fail "apt-get source mbedtls (trixie)"
    dpkg-source -x --no-check ./*.dsc src >/dev/null || fail "unpacking the mbedtls source"
    grep -q "$MBEDTLS_VERSION" src/include/mbedtls/build_info.h || fail "mbedtls source is not $MBEDTLS_VERSION"
    step="mbedtls build"
    cmake -S src -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
      -DCMAKE_INSTALL_LIBDIR=lib -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF \
      -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DMBEDTLS_FATAL_WARNINGS=OFF >build.log 2>&1 \
      || { tail -40 build.log; fail "configuring mbedtls"; }
    cmake --build build -j "$jobs" >>build.log 2>&1 || { tail -40 build.log; fail "building mbedtls"; }
    cmake --install build >>build.log 2>&1 || fail "installing mbedtls"
    cd "$SRC"; touch "$PREFIX/.mbedtls"
  fi
}

# The two build side by side: SDL's configure runs its checks one at a time,
# and on few cores the other build fills the idle one.
sdl3_step &
sdl3_pid=$!
mbedtls_step &
mbedtls_pid=$!
wait "$sdl3_pid" || { step="SDL3"; fail "see the message above"; }
wait "$mbedtls_pid" || { step="mbedtls"; fail "see the message above"; }

# --- miniaudio (header only, unpacked from the arch-independent .deb) -------
if [ ! -f "$PREFIX/.miniaudio" ]; then
  step="miniaudio"
  rm -rf miniaudio && mkdir miniaudio && cd miniaudio
  apt-get download -qq "libminiaudio-dev=$MINIAUDIO_VERSION+dfsg-1" >/dev/null || fail "apt-get download libminiaudio-dev $MINIAUDIO_VERSION"
  dpkg-deb -x ./libminiaudio-dev_*.deb x || fail "unpacking libminiaudio-dev"
  hdr=$(find x -name miniaudio.h | head -1)
  [ -n "$hdr" ] || fail "miniaudio.h not found in libminiaudio-dev"
  mkdir -p "$PREFIX/include/miniaudio"
  cp "$hdr" "$PREFIX/include/miniaudio/miniaudio.h"
  cd "$SRC"; touch "$PREFIX/.miniaudio"
fi

# --- stb (stb_vorbis.c, stb_image_write.h) -----------------------------------
# stb_vorbis 1.22 gets the fixes of its published faults that the Debian
# source does not carry yet (stb_vorbis-fixes.patch).
if ! stb_ready; then
  step="stb source"
  rm -rf stb && mkdir stb && cd stb
  apt-get source -qq --download-only "libstb/trixie" >/dev/null || fail "apt-get source libstb (trixie)"
  dpkg-source -x --no-check ./*.dsc src >/dev/null || fail "unpacking the libstb source"
  grep -q "Ogg Vorbis audio decoder - v1.22 " src/stb_vorbis.c || fail "stb_vorbis.c is not version 1.22"
  step="stb_vorbis fixes"
  patch -s -p1 -d src <"$here/stb_vorbis-fixes.patch" || fail "stb_vorbis-fixes.patch does not apply"
  mkdir -p "$PREFIX/include/stb"
  cp src/stb_vorbis.c src/stb_image_write.h "$PREFIX/include/stb/" || fail "stb_vorbis.c or stb_image_write.h missing"
  cd "$SRC"; echo "$STB_FIXES" >"$PREFIX/.stb"
fi

step="finish"
echo "$DEPS_VERSION" > "$PREFIX/.stamp"
rm -rf "$SRC"
echo "setup-deps: dependencies ready in $PREFIX"
