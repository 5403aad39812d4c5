# Sourced by the tests that need a simulated disk of their own (the disk's
# own tests and the library's disk-fault tests); needs $build, the build
# folder, and $root, the repository. Gives:
#   simdisk ...              scripts/simdisk.sh for this build
#   require_simdisk [NOTE]   exit 77 (ctest's skip) with the reason where
#                            FUSE is missing, else build the disk
#   disk_work FOLDER         $work, $backing and $disk below FOLDER; the disk
#                            is unmounted (its held reads released first) and
#                            FOLDER removed on every way out
#   check DESCRIPTION CMD... run a check, count a failure in $failures
#   equals ACTUAL EXPECTED
simdisk() { BUILD_DIR="$build" "$root/scripts/simdisk.sh" "$@"; }

require_simdisk() {
    local why
    if ! why="$(simdisk check)"; then
        echo "skipped: $why${1:-}"
        exit 77
    fi
    simdisk build
}

disk_cleanup() {
    simdisk release "$disk" >/dev/null 2>&1 || true
    simdisk unmount "$disk" >/dev/null 2>&1 || true
    rm -rf "$work"
}

disk_work() {
    work="$1"
    backing="$work/backing"
    disk="$work/disk"
    mkdir -p "$backing" "$disk"
    trap disk_cleanup EXIT
}

failures=0
check() {
    local description="$1"
    shift
    if "$@"; then echo "ok: $description"; else echo "FAILED: $description"; failures=$((failures + 1)); fi
}
equals() { [ "$1" = "$2" ] || { echo "  expected '$2', got '$1'"; return 1; }; }
