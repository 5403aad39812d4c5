#!/bin/sh
# Installs what is missing, builds everything and runs every test under Wine.
# Ends with ctest's summary line; the exit code is ctest's.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/bootstrap.sh"
BUILD_DIR="$build" "$root/scripts/build.sh"
cd "$build"
ctest -j "$(nproc)" --output-on-failure --timeout 600
