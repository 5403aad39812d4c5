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
    # Each model without a head: three small files, each one access (the
    # spinning disk's accesses depend on the distance: the datasheet case).
    for model in ssd nvme; do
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
    check "and prints the model's lines too" equals "$(simdisk stats "$disk" --reset | sed -n 's/^model: //p')" custom:1:1000:1
    stats="$(simdisk stats "$disk")"
    check "after the reset" equals "$(field requests)/$(field bytes)/$(field busy_ns)/$(field resets)" "0/0/0/2"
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
history)
    # What the device remembers of earlier requests: nothing after a reset,
    # and on a spinning disk only where its one head is.
    simdisk mount hdd "$backing" "$disk"
    make_file a.bin $((8 * 1048576))
    make_file b.bin $((8 * 1048576))
    make_file small.bin $((1536 * 1024))
    # An evicted file read again after a reset pays its access, as it did
    # the first time.
    cat "$disk/small.bin" >/dev/null
    first="$(stat_field accesses) $(stat_field busy_ns)"
    evict "$disk/small.bin"
    simdisk reset "$disk"
    cat "$disk/small.bin" >/dev/null
    read -r first_accesses first_busy <<<"$first"
    check "a cold re-read after a reset pays the access again" equals "$(stat_field accesses)" "$first_accesses"
    check "and takes the disk's time it took the first time" \
        within "$(stat_field busy_ns)" $((first_busy * 95 / 100)) $((first_busy * 105 / 100))
    # Reads without the kernel's read-ahead, so that each is one request.
    read_at() {
        python3 -c 'import os, sys
files = {}
for step in sys.argv[1:]:
    name, offset, size = step.split(":")
    if name not in files:
        files[name] = os.open(name, os.O_RDONLY)
        os.posix_fadvise(files[name], 0, 0, os.POSIX_FADV_RANDOM)
    os.pread(files[name], int(size), int(offset))' "$@"
    }
    cold() {
        evict "$disk/a.bin"
        evict "$disk/b.bin"
        simdisk reset "$disk"
    }
    cold
    steps=()
    for i in $(seq 0 31); do steps+=("$disk/a.bin:$((i * 131072)):131072" "$disk/b.bin:$((i * 131072)):131072"); done
    read_at "${steps[@]}"
    check "reads that alternate between two files pay a seek each" equals "$(stat_field accesses)" 64
    cold
    steps=()
    for i in $(seq 15 -1 0); do steps+=("$disk/a.bin:$((i * 131072)):131072"); done
    read_at "${steps[@]}"
    check "a file read backwards pays an access for each read" equals "$(stat_field accesses)" 16
    cold
    steps=()
    for i in $(seq 0 7); do steps+=("$disk/a.bin:$((i * 1048576)):4096"); done
    read_at "${steps[@]}"
    # A skip along the track costs the time the skipped bytes take to pass.
    skipped="$(cost_ns 0 150e6 $((7 * (1048576 - 4096))))"
    check "forward skips of 1 MiB cost the bytes they pass over" test "$(stat_field busy_ns)" -ge "$skipped"
    ;;
reset)
    # Figures taken and zeroed in one step lose no request, however many
    # arrive while a reader goes on.
    simdisk mount custom:1:10:1 "$backing" "$disk"
    size=$((6 * 1048576))
    make_file steady.bin "$size"
    dd if="$disk/steady.bin" of=/dev/null bs=64K status=none &
    reader=$!
    counted=0
    while kill -0 "$reader" 2>/dev/null; do
        counted=$((counted + $(simdisk stats "$disk" --reset | sed -n 's/^bytes: //p')))
    done
    wait "$reader"
    counted=$((counted + $(stat_field bytes)))
    check "the bytes of every reset's figures and the last add up to the file" equals "$counted" "$size"
    ;;
datasheet)
    # The spinning disk driven with simple patterns, beside what the data
    # sheets of 3.5-inch 7,200 rpm desktop drives give (docs/simulated-disk.md
    # has the table and the sources). Every file is made before the mount,
    # so that the platter lays them out in the order they were made.
    make_file seq.bin $((64 * 1048576))
    make_file one.bin $((32 * 1048576))
    make_file two.bin $((32 * 1048576))
    for folder in a b c; do
        mkdir "$backing/$folder"
        for i in $(seq -w 1 100); do make_file "$folder/$i.bin" 49152; done
    done
    # Sparse, so that random reads range over the whole platter.
    truncate -s 990G "$backing/platter.bin"
    simdisk mount hdd "$backing" "$disk"
    cold() {
        sync
        find "$disk" -name '*.bin' -exec dd if={} iflag=nocache count=0 status=none \;
        simdisk reset "$disk"
    }
    figure() { awk "BEGIN { printf \"%.1f\", $1 }"; }
    within_range() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }' ||
        { echo "  $1 is not within [$2, $3]"; return 1; }; }
    row() { printf '  %-44s %12s %20s\n' "$@"; }
    row pattern "model" "data sheets"

    cold
    dd if="$disk/seq.bin" of=/dev/null bs=1M status=none
    sequential="$(figure "$(stat_field bytes) * 1000 / $(stat_field busy_ns)")"
    row "sequential 1 MiB reads, MB/s" "$sequential" "150 (125 to 210)"
    check "sequential reads within 10 % of the 150 MB/s sustained" within_range "$sequential" 135 165

    cold
    python3 -c 'import os, random, sys
chooser = random.Random(7)
fd = os.open(sys.argv[1], os.O_RDONLY)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_RANDOM)
blocks = os.fstat(fd).st_size // 4096
for _ in range(300):
    os.pread(fd, 4096, chooser.randrange(blocks) * 4096)' "$disk/platter.bin"
    random_rate="$(figure "$(stat_field requests) * 1e9 / $(stat_field busy_ns)")"
    row "random 4 KiB reads over the platter, per s" "$random_rate" "75 to 120"
    check "random 4 KiB reads as many a second as a 7,200 rpm drive does" within_range "$random_rate" 75 120
    check "each of them an access" equals "$(stat_field accesses)" 300

    cold
    dd if="$disk/one.bin" of=/dev/null bs=128K status=none &
    dd if="$disk/two.bin" of=/dev/null bs=128K status=none
    wait
    interleaved="$(figure "$(stat_field bytes) * 1000 / $(stat_field busy_ns)")"
    row "two sequential streams at once, MB/s" "$interleaved" "(seek-bound)"
    check "two streams at once each pay seeks: most requests are accesses" \
        test $(($(stat_field accesses) * 2)) -gt "$(stat_field requests)"
    check "and together they read at less than half the sequential rate" \
        within_range "$interleaved" 0 "$(figure "$sequential / 2")"

    install_order() { find "$disk/a" "$disk/b" "$disk/c" -name '*.bin' -printf '%i %p\n' | sort -n | cut -d ' ' -f 2; }
    declare -A order_time
    for order in install reversed shuffled; do
        cold
        case "$order" in
            install) install_order | xargs cat >/dev/null ;;
            reversed) install_order | tac | xargs cat >/dev/null ;;
            shuffled) install_order | shuf --random-source=<(yes) | xargs cat >/dev/null ;;
        esac
        order_time[$order]="$(stat_field busy_ns)"
        row "300 files of 48 KiB in $order order, s" "$(figure "${order_time[$order]} / 1e9")" ""
    done
    check "the files read in install order take the least time" \
        test "${order_time[install]}" -lt "${order_time[shuffled]}" -a "${order_time[install]}" -lt "${order_time[reversed]}"
    # Install order reads through: about the sequential rate over the files.
    check "install order is about a sequential read of the files" \
        within_range "$(figure "300 * 49152 * 1000 / ${order_time[install]}")" $(figure "$sequential * 0.75") 1000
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
