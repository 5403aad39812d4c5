#!/bin/sh
# Export stress: one host process under Wine drives the library's exports
# on a small demo-like setup and prints thread and handle counts, memory in
# use and the stop latency during a long pass (tools/stress/StressHost.cpp).
#
#   ./scripts/stress.sh [CYCLES] [PASSES] [ROUNDS]
#
# Defaults: 200 start/stop cycles, 1000 single passes, 50 load/start/stop/
# unload rounds. Every start sleeps the library's 2000 ms start delay, so the
# defaults take about ten minutes; ./scripts/stress.sh 10 200 5 takes about
# a minute and a half. Ends with the host's exit code (0: every count came
# back; 1: a check failed, named in the host's last line).
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cycles="${1:-200}"
passes="${2:-1000}"
rounds="${3:-50}"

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
exit "$status"
