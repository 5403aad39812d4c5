#!/bin/sh
# Installs what is missing, builds everything and runs every test under Wine.
# Ends with ctest's summary line; fails when any test fails.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/bootstrap.sh"
BUILD_DIR="$build" "$root/scripts/build.sh"
cd "$build"
# scripts/wine/wine-run.sh notes here each program that Wine itself crashed under.
rm -f wine-crashes.log
status=0
ctest -j "$(nproc)" --schedule-random --output-on-failure --timeout 600 | tee ctest-output.log || status=$?
# ctest's own status is lost in the pipe; take it from its summary line.
summary="$(grep -E '^[0-9]+% tests passed' ctest-output.log | tail -n 1 || true)"
if [ -z "$summary" ] || ! echo "$summary" | grep -q ', 0 tests failed'; then
    status=1
fi
if [ -s wine-crashes.log ]; then
    echo
    echo "Wine itself crashed under these programs; each was run once more:"
    cat wine-crashes.log
fi
echo
echo "$summary"
exit "$status"
