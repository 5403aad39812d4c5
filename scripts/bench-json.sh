#!/bin/sh
# Builds and runs the JSON benchmark under Wine: this library against
# RapidJSON on a generated keeper-list-shaped document.
#   scripts/bench-json.sh [size in MB, default 10]
# Needs Debian's rapidjson-dev (header-only, used by the benchmark only).
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
if [ ! -f /usr/include/rapidjson/document.h ]; then
    echo "bench-json: RapidJSON's headers are missing: apt-get install -y rapidjson-dev" >&2
    exit 2
fi
BUILD_DIR="$build" "$root/scripts/build.sh" -DPREFETCH_BENCH=ON >/dev/null
PREFETCH_BUILD_DIR="$build" "$root/cmake/wine-run.sh" "$build/bin/json_bench.exe" "${1:-10}"
