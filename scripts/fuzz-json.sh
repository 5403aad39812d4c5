#!/bin/sh
# Builds the project and runs the JSON fuzzer under Wine.
#   scripts/fuzz-json.sh [N inputs, default 1000000] [SEED, default 1]
# Failing inputs go to build/fuzz-failures/ (as found and minimised); the
# exit status is 1 when any input failed.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
inputs="${1:-1000000}"
seed="${2:-1}"
# At most eight compile jobs: the machine is shared.
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" >/dev/null
cmake --build "$build" -j "$(($(nproc) < 8 ? $(nproc) : 8))" --target jsonfuzz wineprefix >/dev/null
# Wine reaches the Linux root as drive Z:.
windows_path() { printf 'Z:%s' "$1" | tr '/' '\\'; }
mkdir -p "$build/fuzz-failures"
"$root/scripts/wine/wineserver.sh" start "$build/wineprefix" >/dev/null 2>&1 || true
status=0
PREFETCH_BUILD_DIR="$build" "$root/scripts/wine/wine-run.sh" "$build/bin/jsonfuzz.exe" run "$inputs" "$seed" \
    "$(windows_path "$build/fuzz-failures")" "$(windows_path "$root/tests/json")" \
    "$(windows_path "$root/tests/json/fuzz-regressions")" || status=$?
"$root/scripts/wine/wineserver.sh" stop "$build/wineprefix" >/dev/null 2>&1 || true
exit "$status"
