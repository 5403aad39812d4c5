#!/bin/sh
# Configures and builds everything into build/ (or $BUILD_DIR). Configuring
# again each time is cheap and picks up subsystem folders added since.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
