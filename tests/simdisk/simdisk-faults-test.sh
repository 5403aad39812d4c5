#!/usr/bin/env bash
# The simulated disk's fault modes, run natively by ctest:
#   simdisk-faults-test.sh BUILD_DIR
# One disk over a fresh backing folder; each check sets its faults, looks
# at what a plain Linux reader or writer gets, and clears them. Exit 77
# (ctest's skip) where FUSE is missing.
set -euo pipefail
build="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
. "$root/tests/simdisk/disk-fixture.sh"

require_simdisk
disk_work "$(mktemp -d /tmp/simdisk-faults.XXXXXX)"
fault() { simdisk control "$disk" "$@"; }
stat_field() { simdisk stats "$disk" | sed -n "s/^$1: //p"; }
# Bytes a reader gets from the file before the disk stops it.
bytes_read() { { cat "$disk/$1" 2>/dev/null || true; } | wc -c; }
new_file() { head -c "$2" /dev/zero | tr '\0' 'x' >"$backing/$1"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

simdisk mount nvme "$backing" "$disk" --fault "error /start.bin 0"

new_file start.bin 10000
check "a fault given at the mount fails the read" equals "$(bytes_read start.bin)" 0

fault clear "error /e*.bin 1048576"
new_file e1.bin 3000000
check "an error at 1 MiB ends the read there, every time" \
    equals "$(bytes_read e1.bin) $(bytes_read e1.bin)" "1048576 1048576"

fault clear "error /e2.bin 0 once"
new_file e2.bin 5000
first="$(bytes_read e2.bin)"
sleep 0.5
check "an error given once fails the first read only" equals "$first $(bytes_read e2.bin)" "0 5000"

fault clear "delay /d.bin 0 800"
new_file d.bin 5000
started="$(now_ms)"
bytes_read d.bin >/dev/null
check "a delayed read waits its time" test $(($(now_ms) - started)) -ge 800

fault clear "hold /h*.bin 0"
new_file h1.bin 5000
new_file h2.bin 5000
bytes_read h1.bin >"$work/h1" &
reader=$!
for _ in $(seq 100); do [ "$(stat_field held_reads)" = 1 ] && break; sleep 0.05; done
check "a held read waits" equals "$(stat_field held_reads)" 1
fault release
wait "$reader"
check "release lets it go, with its data" equals "$(cat "$work/h1")" 5000
fault "hold /h2.bin 0"
bytes_read h2.bin >"$work/h2" &
reader=$!
for _ in $(seq 100); do [ "$(stat_field held_reads)" = 1 ] && break; sleep 0.05; done
simdisk release "$disk"
wait "$reader"
check "SIGUSR2 releases a held read too" equals "$(cat "$work/h2")" 5000

fault clear "change /t.bin truncate:100 after-open"
new_file t.bin 300000
check "a file truncated after its open reads to its new end" equals "$(bytes_read t.bin)" 100
fault clear "change /r.bin replace:7 after-read"
new_file r.bin 2000000
first="$(bytes_read r.bin)"
check "a file replaced after its first read: the open reader goes on with the old one, the next reads the new" \
    equals "$first $(bytes_read r.bin)" "2000000 7"
mkdir -p "$backing/folder"
new_file folder/gone.bin 10
fault clear "change /folder/gone.bin remove after-listing"
ls "$disk/folder" >/dev/null
check "a file removed after its listing is gone" test ! -e "$backing/folder/gone.bin"

mkdir -p "$backing/list"
for i in 1 2 3 4 5 6; do new_file "list/f$i" 1; done
fault clear "listing /list 4"
listed="$(ls -f "$disk/list" 2>/dev/null | grep -c '^f' || true)"
check "a listing fails after the names it gave" equals "$listed" 4
check "and says so" bash -c "! ls '$disk/list' >/dev/null 2>&1"

mkdir -p "$backing/full"
fault clear "full /full 10"
printf '0123456789abcdef' >"$disk/full/log" 2>/dev/null || true
check "a full folder takes the bytes it has room for" equals "$(cat "$backing/full/log")" 0123456789
check "then refuses writes" bash -c "! printf x >>'$disk/full/log' 2>/dev/null"
check "and new files" bash -c "! : >'$disk/full/new' 2>/dev/null"
fault "clear full"
check "clear gives the room back" bash -c "printf x >>'$disk/full/log'"

check "a wrong fault command is refused with its usage" \
    bash -c "BUILD_DIR='$build' '$root/scripts/simdisk.sh' control '$disk' 'error /x' 2>&1 | grep -q 'fault commands'"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
