#!/usr/bin/env bash
# The simulated disk (testbed/simdisk): builds it natively and mounts and
# unmounts it.
#
#   simdisk.sh build                 builds $BUILD_DIR/simdisk/simdisk (system g++, libfuse3)
#   simdisk.sh models                lists the disk models
#   simdisk.sh check                 tells whether a mount can work here (exit 3 if not: no FUSE)
#   simdisk.sh mount MODEL BACKING MOUNTPOINT [--stats FILE] [--fault COMMAND]...
#                                    serves BACKING at MOUNTPOINT at MODEL's speed, with the
#                                    given faults from the start; a disk left mounted there
#                                    by a broken-off run is unmounted first
#   simdisk.sh unmount MOUNTPOINT    unmounts it and waits for its process to end
#   simdisk.sh stats MOUNTPOINT [--reset]
#                                    prints its statistics as of now (with --reset: zeroes
#                                    them in the same step and prints what they were)
#   simdisk.sh order MOUNTPOINT      the files (paths on the mount) in the order of their
#                                    first read between the last two resets
#   simdisk.sh reset MOUNTPOINT      zeroes its statistics and forgets where the head and
#                                    every file left off (an evicted file is cold again)
#   simdisk.sh control MOUNTPOINT COMMAND...
#                                    hands commands to the running disk (one a line),
#                                    fault commands among them (docs/simulated-disk.md, "Faults of the disk")
#   simdisk.sh release MOUNTPOINT    lets every held read go on (a signal, no control file)
#
# Each mount keeps its process id, log, control and statistics files in
# $BUILD_DIR/simdisk/mounts/<mount point>/ (the statistics file elsewhere
# with --stats). The statistics file's fields are "name: value" lines:
# requests, bytes, accesses (requests that paid the access time),
# access_time_ns (the time they paid for it), cache_hits (requests the
# spinning disk's cache served), busy_ns (time with a request in service),
# span_ns (from the first request's arrival to the last one's end),
# largest_request, service_ns, max_in_flight, resets, answered.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
binary="$build/simdisk/simdisk"
sources="$root/testbed/simdisk"

fail() {
    echo "simdisk: $*" >&2
    exit 1
}
usage() {
    sed -n '5,23p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

build() {
    command -v g++ >/dev/null 2>&1 || fail "no g++ (scripts/bootstrap.sh installs it)"
    pkg-config --exists fuse3 2>/dev/null || fail "no libfuse3 development files (scripts/bootstrap.sh installs libfuse3-dev)"
    local newest
    newest="$(ls -t "$sources"/*.cpp "$sources"/*.h "$0" | head -n 1)"
    if [ -x "$binary" ] && [ "$binary" -nt "$newest" ]; then return 0; fi
    mkdir -p "$(dirname "$binary")"
    # shellcheck disable=SC2046
    # Built under a name of its own and renamed, so that tests building at
    # once never run half a binary.
    g++ -std=c++20 -O2 -Wall -Wextra -Werror $(pkg-config --cflags fuse3) "$sources"/*.cpp \
        -o "$binary.$$" $(pkg-config --libs fuse3) -pthread
    mv "$binary.$$" "$binary"
}

# Why a mount cannot work here, or nothing.
fuse_missing() {
    if [ ! -e /dev/fuse ]; then
        echo "no FUSE device (/dev/fuse) on this machine"
    elif ! [ -r /dev/fuse ] || ! [ -w /dev/fuse ]; then
        echo "the FUSE device /dev/fuse is not usable by $(id -un)"
    elif ! command -v fusermount3 >/dev/null 2>&1; then
        echo "no fusermount3 (Debian's fuse3; scripts/bootstrap.sh installs it)"
    fi
}

absolute() { (cd "$1" 2>/dev/null && pwd -P); }
state_of() { echo "$build/simdisk/mounts/$(printf '%s' "$1" | tr '/' '_')"; }
# The file system type mounted at $1, or nothing.
mounted_type() { awk -v mp="$1" '$2 == mp { type = $3 } END { if (type) print type }' /proc/mounts; }

wait_for_exit() {
    local pid="$1" i
    for ((i = 0; i < 100; i++)); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}

unmount() {
    local mountpoint="$1" state pid type i
    state="$(state_of "$mountpoint")"
    type="$(mounted_type "$mountpoint")"
    if [ -n "$type" ]; then
        [ "$type" = fuse.simdisk ] || fail "$mountpoint holds a $type mount, not a simulated disk: left alone"
        for ((i = 0; i < 20; i++)); do
            fusermount3 -u "$mountpoint" 2>/dev/null && break
            sleep 0.25
        done
        if [ -n "$(mounted_type "$mountpoint")" ]; then
            fail "$mountpoint is busy (a process has a file or folder of it open); close it and unmount again"
        fi
    fi
    if [ -f "$state/pid" ]; then
        pid="$(cat "$state/pid")"
        if ! wait_for_exit "$pid"; then
            kill "$pid" 2>/dev/null || true
            wait_for_exit "$pid" || fail "the disk's process $pid did not end"
        fi
        rm -f "$state/pid"
    fi
}

mount_disk() {
    local model="$1" backing="$2" mountpoint="$3" stats="" state pid i why type
    local -a faults=()
    shift 3
    while [ $# -gt 0 ]; do
        case "$1" in
            --stats) [ $# -ge 2 ] || usage; stats="$2"; shift 2 ;;
            --fault) [ $# -ge 2 ] || usage; faults+=(--fault "$2"); shift 2 ;;
            *) usage ;;
        esac
    done
    why="$(fuse_missing)"
    [ -z "$why" ] || { echo "simdisk: $why" >&2; exit 3; }
    [ -d "$backing" ] || fail "the backing folder $backing does not exist"
    [ -d "$mountpoint" ] || fail "the mount point $mountpoint does not exist (make an empty folder)"
    backing="$(absolute "$backing")"
    # A disk left mounted by a run that was broken off reports "not
    # connected" to cd; its path is still the mount's.
    mountpoint="$(absolute "$mountpoint" || echo "$mountpoint")"
    build
    "$binary" --models | cut -f 1 | grep -qx "$model" || [[ "$model" == custom:* ]] ||
        fail "unknown disk model '$model' (known: $("$binary" --models | cut -f 1 | tr '\n' ' '))"
    type="$(mounted_type "$mountpoint")"
    if [ "$type" = fuse.simdisk ]; then
        echo "simdisk: unmounting the disk left mounted at $mountpoint" >&2
        unmount "$mountpoint"
    elif [ -n "$type" ]; then
        fail "the mount point $mountpoint is in use: a $type file system is mounted there"
    fi
    [ -z "$(ls -A "$mountpoint")" ] || fail "the mount point $mountpoint is in use: it holds files (it must be an empty folder)"
    state="$(state_of "$mountpoint")"
    mkdir -p "$state"
    [ -n "$stats" ] || stats="$state/stats"
    mkdir -p "$(dirname "$stats")"
    stats="$(absolute "$(dirname "$stats")")/$(basename "$stats")"
    echo "$stats" >"$state/stats-path"
    : >"$state/control"
    setsid "$binary" "$model" "$backing" "$mountpoint" --stats "$stats" --control "$state/control" \
        "${faults[@]}" </dev/null >"$state/log" 2>&1 &
    pid=$!
    echo "$pid" >"$state/pid"
    for ((i = 0; i < 100; i++)); do
        [ "$(mounted_type "$mountpoint")" = fuse.simdisk ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    rm -f "$state/pid"
    fail "the disk did not mount at $mountpoint: $(grep -v 'Ignoring invalid max threads' "$state/log" | tr '\n' ' ')"
}

# Hands commands to the running disk and waits for its answer (the
# statistics file, rewritten with "answered" raised).
control() {
    local mountpoint state pid stats before i
    mountpoint="$(absolute "$1" || echo "$1")"
    shift
    state="$(state_of "$mountpoint")"
    [ -f "$state/pid" ] && [ "$(mounted_type "$mountpoint")" = fuse.simdisk ] ||
        fail "no simulated disk is mounted at $mountpoint"
    pid="$(cat "$state/pid")"
    stats="$(cat "$state/stats-path")"
    before="$(sed -n 's/^answered: //p' "$stats")"
    printf '%s\n' "$@" >"$state/control"
    kill -USR1 "$pid"
    for ((i = 0; i < 100; i++)); do
        [ "$(sed -n 's/^answered: //p' "$stats")" != "$before" ] && break
        sleep 0.05
    done
    [ "$(sed -n 's/^answered: //p' "$stats")" != "$before" ] || fail "the disk at $mountpoint did not answer"
    local error
    error="$(sed -n 's/^control_error: //p' "$stats")"
    [ -z "$error" ] || fail "$error"
    echo "$stats"
}

case "${1:-}" in
    build) [ $# -eq 1 ] || usage; build ;;
    models) [ $# -eq 1 ] || usage; build; "$binary" --models ;;
    check)
        [ $# -eq 1 ] || usage
        why="$(fuse_missing)"
        if [ -n "$why" ]; then echo "$why"; exit 3; fi
        ;;
    mount) [ $# -ge 4 ] || usage; shift; mount_disk "$@" ;;
    unmount)
        [ $# -eq 2 ] || usage
        mountpoint="$(absolute "$2" || echo "$2")"
        unmount "$mountpoint"
        ;;
    stats)
        [ $# -ge 2 ] && [ $# -le 3 ] || usage
        if [ -z "${3:-}" ]; then
            cat "$(control "$2" stats)"
        elif [ "$3" = --reset ]; then
            # The counters the reset took in the same step, so that no
            # request falls between the figures and the reset; the model's
            # lines from the statistics file.
            stats="$(control "$2" reset)"
            sed -n '/^requests: /q; p' "$stats"
            cat "$stats.reset"
        else
            usage
        fi
        ;;
    reset) [ $# -eq 2 ] || usage; control "$2" reset >/dev/null ;;
    order)
        [ $# -eq 2 ] || usage
        mountpoint="$(absolute "$2" || echo "$2")"
        state="$(state_of "$mountpoint")"
        [ -f "$state/stats-path" ] || fail "no simulated disk is mounted at $mountpoint"
        order="$(cat "$state/stats-path").order"
        [ -f "$order" ] || fail "the disk at $mountpoint has not been reset yet"
        # The mount shows the backing files' inode numbers.
        find "$mountpoint" -xdev -type f -printf '%i %p\n' |
            awk 'NR == FNR { rank[$2] = FNR; next }
                 { inode = $1; sub(/^[0-9]+ /, ""); if (inode in rank) print rank[inode], $0 }' "$order" - |
            sort -n | cut -d ' ' -f 2-
        ;;
    control) [ $# -ge 3 ] || usage; mp="$2"; shift 2; control "$mp" "$@" >/dev/null ;;
    release)
        [ $# -eq 2 ] || usage
        mountpoint="$(absolute "$2" || echo "$2")"
        state="$(state_of "$mountpoint")"
        [ -f "$state/pid" ] || fail "no simulated disk is mounted at $mountpoint"
        kill -USR2 "$(cat "$state/pid")"
        ;;
    *) usage ;;
esac
