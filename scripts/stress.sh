#!/usr/bin/env bash
# Export stress: one host process under Wine drives the library's exports
# on a small demo-like setup and prints thread and handle counts, memory in
# use and the stop latency during a long pass (testbed/stress/StressHost.cpp).
#
#   ./scripts/stress.sh [CYCLES] [PASSES] [ROUNDS] [FAULT-CYCLES]
#
# Defaults: 200 start/stop cycles, 1000 single passes, 50 load/start/stop/
# unload rounds. Every start sleeps the library's 2000 ms start delay, so the
# defaults take about ten minutes; ./scripts/stress.sh 10 200 5 takes about
# a minute and a half. Ends with the host's exit code (0: every count came
# back; 1: a check failed, named in the host's last line).
#
# Then, where FUSE works, the faults phase: three products on a simulated
# disk (testbed/simdisk) that this script keeps failing at random while a
# second host runs FAULT-CYCLES (default 20) service cycles with single
# passes on three threads: read errors, reads that wait 0.2 to 4.5 s, reads
# held until every fourth change of the faults (2 to 8 s, often longer than
# a stop waits), files truncated after their open. The host's counts must come back once every fault is cleared.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cycles="${1:-200}"
passes="${2:-1000}"
rounds="${3:-50}"
fault_cycles="${4:-20}"

"$root/scripts/bootstrap.sh" >/dev/null
BUILD_DIR="$build" "$root/scripts/build.sh" >/dev/null

stress="$build/stress"
export WINEPREFIX="$stress/wineprefix"
echo "stress: preparing the Wine prefix $WINEPREFIX (made once)"
"$root/scripts/wine/wine-prefix.sh" "$WINEPREFIX"
. "$root/scripts/wine/wine-env.sh"
wineserver -p 30 2>/dev/null || true
drive_c="$WINEPREFIX/drive_c"
machine="$drive_c/Stress"
updater="$machine/Talwick/KDEnvUpdate"
rm -rf "$machine"
mkdir -p "$machine/Host" "$updater"
cp "$build/bin/RAVuzEziZudevu.dll" "$build/bin/stress_host.exe" "$machine/Host/"
cp "$build/bin/QXAppRepo.dll" "$updater/"

# Three products of 20 small files each: two in the repository, one in the
# keeper list; a list of file entries and a folder entry each.
for product in Demo1 Demo2 Demo3; do
    mkdir -p "$machine/$product/data" "$machine/$product/QXPrefetch"
    for i in $(seq 1 20); do head -c 262144 /dev/urandom >"$machine/$product/data/f$i.bin"; done
    {
        for i in $(seq 1 10); do printf '%%BINHOME%%\\data\\f%s.bin\r\n' "$i"; done
        printf '%%BINHOME%%\\data\\*\r\n'
    } >"$machine/$product/QXPrefetch/list.spf"
done
printf '[Demo1]\r\nversion=1.0\r\npath=C:\\Stress\\Demo1\\\r\ninfo=Name=Demo1\r\n[Demo2]\r\nversion=1.0\r\npath=C:\\Stress\\Demo2\r\ninfo=Name=Demo2\r\n' \
    >"$updater/QXAppRepo.store"
printf '[{"productID":"Demo3","exe":"C:\\\\Stress\\\\Demo3\\\\main.exe"},{"productID":"Demo1","exe":"C:\\\\Stress\\\\Demo1\\\\d1.exe"}]' \
    >"$updater/QXbgupKeeper.cfg"
# The long pass: a file of 64 GiB that is all hole, read in 1 MiB chunks.
mkdir -p "$machine/Long/QXPrefetch"
truncate -s 64G "$machine/Long/huge.bin"
printf '%%BINHOME%%\\huge.bin\r\n' >"$machine/Long/QXPrefetch/list.spf"

echo "stress: $passes passes, $cycles start/stop cycles, $rounds load/unload rounds (setup in $machine)"
status=0
PREFETCH_TEST_SYSTEMDRIVE='C:\Stress' wine "$machine/Host/stress_host.exe" 'C:\Stress\Host\RAVuzEziZudevu.dll' \
    "$passes" "$cycles" "$rounds" 'C:\Stress\Talwick\KDEnvUpdate\QXbgupKeeper.cfg' 'C:\Stress\Long\main.exe' \
    2>/dev/null || status=$?
rm -f "$machine/Long/huge.bin"
echo "stress: host exit code $status"

simdisk() { BUILD_DIR="$build" "$root/scripts/simdisk.sh" "$@"; }
if [ "$fault_cycles" -gt 0 ] && why="$(simdisk check)"; then
    backing="$stress/disk-backing"
    disk="$stress/disk"
    done_file="$stress/faults-done"
    clear_file="$stress/faults-clear"
    rm -rf "$backing" "$done_file" "$clear_file"
    mkdir -p "$backing" "$disk"
    files=()
    for product in Fault1 Fault2 Fault3; do
        mkdir -p "$backing/$product/data" "$backing/$product/QXPrefetch"
        for i in $(seq 1 30); do
            head -c 524288 /dev/urandom >"$backing/$product/data/f$i.bin"
            files+=("$product/data/f$i.bin")
        done
        {
            for i in $(seq 1 10); do printf '%%BINHOME%%\\data\\f%s.bin\r\n' "$i"; done
            printf '%%BINHOME%%\\data\\*\r\n'
        } >"$backing/$product/QXPrefetch/list.spf"
    done
    simdisk mount nvme "$backing" "$disk" >/dev/null
    windows_disk="Z:$(printf '%s' "$(cd "$disk" && pwd -P)" | tr '/' '\\')"
    cp "$updater/QXAppRepo.store" "$stress/store.saved"
    mv "$updater/QXbgupKeeper.cfg" "$stress/keeper.saved"
    for product in Fault1 Fault2 Fault3; do
        printf '[%s]\r\nversion=1.0\r\npath=%s\\%s\r\ninfo=Name=%s\r\n' "$product" "$windows_disk" "$product" "$product"
    done >"$updater/QXAppRepo.store"

    # Errors and truncations anew every 0.5 to 2 s, waits and holds ended at
    # every fourth change; the files evicted each time, so that the passes
    # meet the disk and not the page cache.
    (
        RANDOM=29
        round=0
        while [ ! -e "$done_file" ]; do
            commands=("clear error" "clear change")
            round=$((round + 1))
            [ $((round % 4)) -ne 0 ] || commands+=("clear delay" "release")
            for ((k = 0; k < 3; k++)); do
                file="/${files[RANDOM % ${#files[@]}]}"
                offset=$((RANDOM % 8 * 65536))
                case $((RANDOM % 4)) in
                    0) commands+=("error $file $offset") ;;
                    1) commands+=("delay $file $offset $((200 + RANDOM % 4300))") ;;
                    2) commands+=("hold $file $offset") ;;
                    3) commands+=("change $file truncate:$((RANDOM * 16)) after-open") ;;
                esac
            done
            for file in "${files[@]}"; do
                # Truncated files get their size back, behind the kernel's back.
                [ "$(stat -c %s "$backing/$file")" = 524288 ] || head -c 524288 /dev/zero >"$backing/$file"
            done
            simdisk control "$disk" "${commands[@]}" >/dev/null 2>&1 || true
            for file in "${files[@]}"; do dd if="$disk/$file" iflag=nocache count=0 status=none 2>/dev/null || true; done
            sleep "$((RANDOM % 2)).$((5 + RANDOM % 5))"
        done
        simdisk control "$disk" clear >/dev/null 2>&1 || true
        simdisk release "$disk" >/dev/null 2>&1 || true
        touch "$clear_file"
    ) &
    shaker=$!
    echo "stress: faults phase: $fault_cycles cycles on the simulated disk at $disk"
    fault_status=0
    PREFETCH_TEST_SYSTEMDRIVE='C:\Stress' wine "$machine/Host/stress_host.exe" 'C:\Stress\Host\RAVuzEziZudevu.dll' \
        --faults "$fault_cycles" "Z:$(printf '%s' "$done_file" | tr '/' '\\')" \
        "Z:$(printf '%s' "$clear_file" | tr '/' '\\')" 2>/dev/null || fault_status=$?
    touch "$done_file"
    wait "$shaker" || true
    echo "stress: faults phase: disk $(simdisk stats "$disk" | grep -E '^(requests|fault_hits|held_total):' | tr '\n' ' ')"
    simdisk unmount "$disk" || true
    mv "$stress/store.saved" "$updater/QXAppRepo.store"
    mv "$stress/keeper.saved" "$updater/QXbgupKeeper.cfg"
    rm -rf "$backing" "$done_file" "$clear_file"
    echo "stress: faults phase host exit code $fault_status"
    [ "$status" -ne 0 ] || status="$fault_status"
elif [ "$fault_cycles" -gt 0 ]; then
    echo "stress: faults phase skipped: $why"
fi
exit "$status"
