#!/bin/sh
# Runs a Windows program under Wine in the build tree's hermetic 32-bit
# prefix. The prefix lives beside the build's CMakeCache.txt, found from the
# current folder upwards, else the repository's build/; PREFETCH_BUILD_DIR
# overrides the search.
#
# A fault in the Windows program never kills the Wine process with a Linux
# signal: Wine turns it into an exception and the program ends with an exit
# code. A Linux signal (SIGSEGV, SIGBUS, SIGABRT) means that Wine itself
# crashed (seen once, as a test program exited). Such a run
# is started once more, and the crash is written to wine-crashes.log in the
# build tree, which the test command reports after the run.
set -eu
build_dir="${PREFETCH_BUILD_DIR:-}"
if [ -z "$build_dir" ]; then
    dir="$(pwd)"
    while [ "$dir" != "/" ] && [ ! -f "$dir/CMakeCache.txt" ]; do
        dir="$(dirname "$dir")"
    done
    build_dir="$dir"
    if [ "$build_dir" = "/" ]; then
        build_dir="$(cd "$(dirname "$0")/../.." && pwd)/build"
    fi
fi
export WINEPREFIX="${WINEPREFIX:-$build_dir/wineprefix}"
. "$(dirname "$0")/wine-env.sh"

status=0
wine "$@" || status=$?
case "$status" in
    134 | 135 | 139)
        echo "wine-run: Wine itself died of signal $((status - 128)) running: $*; running it once more" >&2
        echo "$(date '+%Y-%m-%d %H:%M:%S') signal $((status - 128)): $*" >>"$build_dir/wine-crashes.log" 2>/dev/null || true
        status=0
        wine "$@" || status=$?
        ;;
esac
exit "$status"
