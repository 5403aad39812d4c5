#!/usr/bin/env bash
# Tests of the simulated disk (testbed/simdisk), run natively by ctest:
#   simdisk-test.sh BUILD_DIR CASE
# Each case mounts a disk of its own over a fresh backing folder and
# unmounts it at the end. Exit 77 (ctest's skip) where FUSE is missing.
# Times are checked against the model from below exactly (a request never
# ends early) and from above with a margin wide enough for a loaded machine.
set -euo pipefail
build="$1"
case_name="$2"
root="$(cd "$(dirname "$0")/../.." && pwd)"
. "$root/tests/simdisk/disk-fixture.sh"

require_simdisk
disk_work "$(mktemp -d /tmp/simdisk-test.XXXXXX)"
within() {
    # within VALUE LOW HIGH (integers)
    [ "$1" -ge "$2" ] && [ "$1" -le "$3" ] || { echo "  $1 is not within [$2, $3]"; return 1; }
}
stat_field() { simdisk stats "$disk" | sed -n "s/^$1: //p"; }
now_ns() { echo "${EPOCHREALTIME/[.,]/}000"; }
evict() { sync; dd if="$1" iflag=nocache count=0 status=none; }
make_file() { head -c "$2" /dev/urandom >"$backing/$1"; }
# The model's cost of a request, as the disk computes it (rounded to ns).
cost_ns() {
    awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%d", a + int(n * 1e9 / b + 0.5) }'
}
margin_ns=2000000000

case "$case_name" in
cost)
    # A read costs its model's time: the access, then its size over the
    # bandwidth; a 1 MiB read reaches the disk as one request.
    simdisk mount custom:40:100:1 "$backing" "$disk"
    make_file one.bin 1048576
    started="$(now_ns)"
    dd if="$disk/one.bin" of=/dev/null bs=1M count=1 status=none
    elapsed=$(($(now_ns) - started))
    expected="$(cost_ns 40000000 100e6 1048576)"
    check "a 1 MiB read is one request of 1 MiB" equals "$(stat_field largest_request)/$(stat_field requests)" "1048576/1"
    check "it pays one access" equals "$(stat_field accesses)" 1
    check "the disk was busy for the model's time" equals "$(stat_field busy_ns)" "$expected"
    check "the read took at least that long, and not much more" within "$elapsed" "$expected" $((expected + margin_ns))
    simdisk unmount "$disk"
    # Each named model: three small files, each one access.
    for model in hdd ssd nvme; do
        simdisk mount "$model" "$backing" "$disk"
        stats="$(simdisk stats "$disk")"
        access="$(echo "$stats" | sed -n 's/^access_ns: //p')"
        rate="$(echo "$stats" | sed -n 's/^bytes_per_second: //p')"
        for i in 1 2 3; do make_file "small-$model-$i" 6000; done
        started="$(now_ns)"
        for i in 1 2 3; do cat "$disk/small-$model-$i" >/dev/null; done
        elapsed=$(($(now_ns) - started))
        expected=$((3 * $(cost_ns "$access" "$rate" 6000)))
        check "$model: three small files are three accesses of their bytes" \
            equals "$(stat_field accesses)/$(stat_field bytes)" "3/18000"
        check "$model: busy for three requests' model time" equals "$(stat_field busy_ns)" "$expected"
        check "$model: the reads took at least that long" within "$elapsed" "$expected" $((expected + margin_ns))
        simdisk unmount "$disk"
    done
    ;;
sequential)
    simdisk mount custom:30:200:1 "$backing" "$disk"
    make_file big.bin $((16 * 1048576))
    started="$(now_ns)"
    cat "$disk/big.bin" >/dev/null
    elapsed=$(($(now_ns) - started))
    requests="$(stat_field requests)"
    busy="$(stat_field busy_ns)"
    expected="$(cost_ns 30000000 200e6 $((16 * 1048576)))"
    check "a sequential read of 16 MiB pays one access" equals "$(stat_field accesses)" 1
    check "and moves every byte once" equals "$(stat_field bytes)" $((16 * 1048576))
    # Each request's transfer time is rounded to a nanosecond on its own.
    check "busy for one access plus the bytes over the bandwidth" within "$busy" $((expected - requests)) $((expected + requests))
    check "the read took at least that long" within "$elapsed" "$busy" $((busy + margin_ns))
    simdisk reset "$disk"
    cat "$disk/big.bin" >/dev/null
    check "a second open reads from the page cache (no request)" equals "$(stat_field requests)" 0
    evict "$disk/big.bin"
    check "posix_fadvise DONTNEED evicts the mount's pages" equals "$(fincore -b -n -o RES "$disk/big.bin" | tr -d ' ')" 0
    # Three reads far apart: three accesses.
    for mib in 0 8 4; do dd if="$disk/big.bin" of=/dev/null bs=64K count=1 skip=$((mib * 16)) status=none; done
    check "three reads far apart pay three accesses" equals "$(stat_field accesses)" 3
    simdisk unmount "$disk"
    # Two readers at once on a spinning disk queue; on an SSD they overlap.
    # Each request costs a second, so that the two readers overlap even
    # when a loaded machine starts the second one late.
    for model in custom:1000:1000:1 custom:1000:1000:4; do
        simdisk mount "$model" "$backing" "$disk"
        make_file "a-$model" 4096
        make_file "b-$model" 4096
        started="$(now_ns)"
        cat "$disk/a-$model" >/dev/null &
        cat "$disk/b-$model" >/dev/null
        wait
        elapsed=$(($(now_ns) - started))
        busy="$(stat_field busy_ns)"
        if [ "${model##*:}" = 1 ]; then
            check "one request in flight: two readers wait one after the other" within "$elapsed" 2000000000 $((2000000000 + margin_ns))
            check "busy time is both requests'" within "$busy" 2000000000 2000100000
        else
            check "four in flight: two readers overlap" equals "$(stat_field max_in_flight)" 2
            check "busy time counts the overlap once" within "$busy" 1000000000 1900000000
            check "and the readers took no longer than that" within "$elapsed" "$busy" $((busy + margin_ns))
        fi
        simdisk unmount "$disk"
    done
    ;;
statistics)
    simdisk mount custom:1:1000:1 "$backing" "$disk"
    sizes=(1 4095 4096 70000 1048576 3000000)
    total=0
    for i in "${!sizes[@]}"; do
        make_file "f$i" "${sizes[$i]}"
        total=$((total + sizes[i]))
    done
    : >"$backing/empty"
    for i in "${!sizes[@]}"; do cat "$disk/f$i" >/dev/null; done
    cat "$disk/empty" >/dev/null
    stats="$(simdisk stats "$disk")"
    field() { echo "$stats" | sed -n "s/^$1: //p"; }
    check "bytes add up to the files' sizes" equals "$(field bytes)" "$total"
    check "each file is one access (an empty file none)" equals "$(field accesses)" "${#sizes[@]}"
    check "service time at least busy time" test "$(field service_ns)" -ge "$(field busy_ns)"
    check "the span of the reads at least busy time" test "$(field span_ns)" -ge "$(field busy_ns)"
    check "busy at least one access per file" test "$(field busy_ns)" -ge $((1000000 * ${#sizes[@]}))
    check "stats --reset prints, then zeroes" equals "$(simdisk stats "$disk" --reset | sed -n 's/^bytes: //p')" "$total"
    stats="$(simdisk stats "$disk")"
    check "after the reset" equals "$(field requests)/$(field bytes)/$(field busy_ns)/$(field resets)" "0/0/0/1"
    check "an unknown control command is refused by name" \
        sh -c "! BUILD_DIR='$build' '$root/scripts/simdisk.sh' control '$disk' frobnicate 2>&1 | grep -q \"unknown command 'frobnicate'\" && exit 1 || exit 0"
    ;;
passthrough)
    simdisk mount ssd "$backing" "$disk"
    echo hello >"$disk/created.txt"
    check "create and write reach the backing folder" equals "$(cat "$backing/created.txt")" hello
    echo more >>"$disk/created.txt"
    check "append" equals "$(tail -n 1 "$backing/created.txt")" more
    mkdir -p "$disk/a/b"
    check "mkdir" test -d "$backing/a/b"
    mv "$disk/created.txt" "$disk/a/b/moved.txt"
    check "rename" sh -c "[ ! -e '$backing/created.txt' ] && [ -f '$backing/a/b/moved.txt' ]"
    ln -s moved.txt "$disk/a/b/link"
    check "symlink" equals "$(readlink "$backing/a/b/link")" moved.txt
    ln "$disk/a/b/moved.txt" "$disk/a/hard"
    check "hard link" equals "$(stat -c %h "$backing/a/hard")" 2
    chmod 600 "$disk/a/hard"
    check "chmod" equals "$(stat -c %a "$backing/a/b/moved.txt")" 600
    truncate -s 3 "$disk/a/hard"
    check "truncate" equals "$(stat -c %s "$backing/a/b/moved.txt")" 3
    touch -d '2001-02-03 04:05:06' "$disk/a/hard"
    check "utimens" equals "$(stat -c %Y "$backing/a/hard")" "$(date -d '2001-02-03 04:05:06' +%s)"
    if setfattr -n user.probe -v 42 "$disk/a/hard" 2>/dev/null || python3 -c "import os; os.setxattr('$disk/a/hard', 'user.probe', b'42')"; then
        check "extended attributes" equals "$(python3 -c "import os; print(os.getxattr('$backing/a/hard', 'user.probe').decode())")" 42
    fi
    rm "$disk/a/hard" "$disk/a/b/link" "$disk/a/b/moved.txt"
    check "unlink" equals "$(find "$backing/a" -type f | wc -l)" 0
    rmdir "$disk/a/b"
    check "rmdir" test ! -e "$backing/a/b"
    # An unlinked file that is still open leaves nothing behind.
    exec 3>"$disk/open.txt"
    rm "$disk/open.txt"
    echo late >&3
    exec 3>&-
    check "an open file unlinked goes at once" equals "$(ls -A "$backing")" a
    mkdir "$backing/many"
    (cd "$backing/many" && seq -f 'file-%05g' 3000 | xargs touch)
    check "a folder of 3000 files lists whole" equals "$(ls "$disk/many" | wc -l)" 3000
    check "writes and metadata cost no device time" equals "$(stat_field requests)" 0
    echo outside >"$backing/from-outside"
    check "a file made in the backing folder is seen" equals "$(cat "$disk/from-outside")" outside
    check "statfs" equals "$(stat -f -c %b "$disk")" "$(stat -f -c %b "$backing")"
    ;;
lifecycle)
    simdisk mount hdd "$backing" "$disk"
    pid="$(cat "$build/simdisk/mounts/$(printf '%s' "$(cd "$disk" && pwd -P)" | tr / _)/pid")"
    check "the disk runs while mounted" kill -0 "$pid"
    simdisk unmount "$disk"
    check "unmounting ends its process" sh -c "! kill -0 $pid 2>/dev/null"
    check "and leaves no mount" sh -c "! grep -q ' $disk ' /proc/mounts"
    check "nothing of it runs" sh -c "! pgrep -f 'simdisk/[s]imdisk .* $disk' >/dev/null"
    message="$(simdisk mount hdd "$work/no-such-folder" "$disk" 2>&1)" && status=0 || status=$?
    check "a missing backing folder is refused" sh -c "[ $status -eq 1 ] && echo '$message' | grep -q 'backing folder .* does not exist'"
    message="$(simdisk mount floppy "$backing" "$disk" 2>&1)" && status=0 || status=$?
    check "an unknown model is refused by name" sh -c "[ $status -ne 0 ] && echo \"\$0\" | grep -q \"unknown disk model 'floppy'\"" "$message"
    mkdir -p "$work/full" && touch "$work/full/x"
    message="$(simdisk mount hdd "$backing" "$work/full" 2>&1)" && status=0 || status=$?
    check "a mount point that holds files is in use" sh -c "[ $status -eq 1 ] && echo '$message' | grep -q 'in use'"
    # A disk whose process died leaves a dead mount; the next mount clears it.
    simdisk mount hdd "$backing" "$disk"
    pid="$(cat "$build/simdisk/mounts/$(printf '%s' "$(cd "$disk" && pwd -P)" | tr / _)/pid")"
    kill -9 "$pid"
    sleep 0.2
    message="$(simdisk mount ssd "$backing" "$disk" 2>&1)"
    check "a disk left mounted is unmounted before mounting again" sh -c "echo '$message' | grep -q 'left mounted'"
    echo fine >"$backing/fine"
    check "and the new disk serves" equals "$(cat "$disk/fine")" fine
    # A mount point already served by a disk: a second mount replaces it.
    simdisk mount hdd "$backing" "$disk" 2>/dev/null
    check "a second mount at the same point leaves one disk" equals "$(grep -c " $(cd "$disk" && pwd -P) " /proc/mounts)" 1
    simdisk unmount "$disk"
    check "unmounting what is not mounted is harmless" simdisk unmount "$disk"
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
