#!/usr/bin/env bash
# Runs the library's disk-fault tests (a Windows GoogleTest program under
# Wine) with one simulated disk mounted for them:
#   disk-faults-test.sh BUILD_DIR TEST_EXE [GTEST_ARGS...]
# The disk's folders and files reach the program in SIMDISK_FAULT_*
# variables as Windows paths. Exit 77 (ctest's skip) where FUSE is missing;
# the disk is unmounted on every way out, its held reads released first.
set -euo pipefail
build="$1"
test_exe="$2"
shift 2
root="$(cd "$(dirname "$0")/../.." && pwd)"
. "$root/tests/simdisk/disk-fixture.sh"

require_simdisk " (the disk-fault tests need the simulated disk)"
# Below the build tree, not /tmp: a pass passes over every file below a
# folder named temp, and Wine maps the build tree's path as it is.
disk_work "$build/tests/faults/disk-$$"
trap "exit 1" INT TERM

# A fast disk: the faults are what these tests are about, not its speed.
simdisk mount nvme "$backing" "$disk" --stats "$work/stats"
state="$build/simdisk/mounts/$(printf '%s' "$(cd "$disk" && pwd -P)" | tr '/' '_')"
windows() { printf 'Z:%s' "$1" | tr '/' '\\'; }
export SIMDISK_FAULT_BACKING="$(windows "$backing")"
export SIMDISK_FAULT_MOUNT="$(windows "$(cd "$disk" && pwd -P)")"
export SIMDISK_FAULT_CONTROL="$(windows "$state/control")"
export SIMDISK_FAULT_STATS="$(windows "$work/stats")"
"$root/scripts/wine/wine-run.sh" "$test_exe" "$@"
