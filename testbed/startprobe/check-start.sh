#!/bin/sh
# Runs the start probe's main.exe under Wine in a fresh folder of its own and
# checks that it reports its start with what it loaded and read, and that a
# start that cannot happen (no DLLs, or a DLL without the export) fails with
# a message instead of printing a time.
#   check-start.sh PROBE-DIR BUILD-DIR MODULE-MIB
set -eu
probe="$1"
build="$2"
module_mib="$3"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Output and exit code of main.exe in folder $1 (carriage returns dropped
# afterwards, so that the exit code is main's own).
run_main() { PREFETCH_BUILD_DIR="$build" "$root/scripts/wine/wine-run.sh" "$1/main.exe" 2>&1; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# A product of two DLLs and two data files (1 MiB and 3000 bytes).
product="$work/product"
mkdir -p "$product/data"
cp "$probe/main.exe" "$probe/startmod1.dll" "$probe/startmod2.dll" "$product/"
head -c 1048576 /dev/urandom >"$product/data/a.dat"
head -c 3000 /dev/urandom >"$product/data/b.cfg"
output="$(run_main "$product")" || fail "main.exe failed: $output"
output="$(echo "$output" | tr -d '\r')"
echo "$output"
expected="$(awk -v m="$module_mib" 'BEGIN { printf "%.1f", 2 * m }')"
echo "$output" | grep -Eq "^start: [0-9]+\.[0-9]{3} ms from main's entry \(2 DLLs, $expected MiB touched; 2 data files, 1\.0 MiB read\); -?[0-9]+\.[0-9] ms since the process was created$" ||
    fail "unexpected report: $output"

# Starts that cannot happen: each case is a folder set-up and the message.
for case in no-dlls no-export; do
    broken="$work/$case"
    mkdir -p "$broken"
    cp "$probe/main.exe" "$broken/"
    case "$case" in
        no-dlls) message="no startmod\*.dll beside main.exe" ;;
        no-export)
            # A real DLL of the build that exports something else.
            cp "$build/bin/QXAppRepo.dll" "$broken/startmod1.dll"
            message="startmod1.dll does not export TouchModulePages" ;;
    esac
    status=0
    output="$(run_main "$broken")" || status=$?
    output="$(echo "$output" | tr -d '\r')"
    echo "$case: exit $status: $output"
    [ "$status" -eq 1 ] || fail "$case: exit code $status, expected 1"
    echo "$output" | grep -q "$message" || fail "$case: no message '$message'"
    echo "$output" | grep -q '^start:' && fail "$case: reported a start time"
done
echo "PASS"
