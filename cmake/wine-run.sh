#!/bin/sh
# Runs a Windows program under Wine in the build tree's hermetic 32-bit
# prefix. The prefix lives beside the build's CMakeCache.txt, found from the
# current folder upwards, else the repository's build/; PREFETCH_BUILD_DIR
# overrides the search.
set -eu
build_dir="${PREFETCH_BUILD_DIR:-}"
if [ -z "$build_dir" ]; then
    dir="$(pwd)"
    while [ "$dir" != "/" ] && [ ! -f "$dir/CMakeCache.txt" ]; do
        dir="$(dirname "$dir")"
    done
    build_dir="$dir"
    if [ "$build_dir" = "/" ]; then
        build_dir="$(cd "$(dirname "$0")/.." && pwd)/build"
    fi
fi
export WINEPREFIX="${WINEPREFIX:-$build_dir/wineprefix}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
