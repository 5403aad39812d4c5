#!/bin/sh
# Builds and runs the JSON benchmark under Wine: this library against
# RapidJSON on a generated keeper-list-shaped document.
#   scripts/bench-json.sh [size in MB, default 10]
# Installs Debian's rapidjson-dev when missing (header-only, used by the
# benchmark only; installing needs root).
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
if [ ! -f /usr/include/rapidjson/document.h ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "bench-json: RapidJSON's headers are missing; run as root to install rapidjson-dev" >&2
        exit 2
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends rapidjson-dev >/dev/null ||
        { apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends rapidjson-dev >/dev/null; }
fi
BUILD_DIR="$build" "$root/scripts/build.sh" -DPREFETCH_BENCH=ON >/dev/null
PREFETCH_BUILD_DIR="$build" "$root/scripts/wine/wine-run.sh" "$build/bin/json_bench.exe" "${1:-10}"
