#!/bin/sh
# Creates a Wine prefix once and reuses it afterwards (the tests', the
# demo's, the stress run's and the benchmarks' each have one of their own):
#   wine-prefix.sh PREFIX [EXE-NAME-AS-WINXP ...]
# A new prefix is 32-bit, uses the null graphics driver (hidden windows need
# a driver, and the build machine has no display), and reports Windows XP to
# each named executable, so that those tests take the pre-Vista path.
# Two more letters show the pre-reader drives that are not fixed: n: is a
# network drive and r: a CD drive, each a folder of the prefix. A third, s:,
# is a plain fixed drive whose root belongs to the tests that need a drive
# root of their own (what a host finds at "\Talwick\..." of its current
# drive), so that nothing is planted at the root of a drive others use.
set -eu
prefix="$1"
shift
export WINEPREFIX="$prefix"
. "$(dirname "$0")/wine-env.sh"

stamp="$prefix/.prefetch-prefix-ready"
pending=""
[ -f "$stamp" ] || pending="prefix"
drives="$prefix/.drives-network-cdrom"
[ -f "$drives" ] || pending="$pending drives"
scratch="$prefix/.drive-scratch-root"
[ -f "$scratch" ] || pending="$pending scratch"
for exe in "$@"; do
    [ -f "$prefix/.winxp-$exe" ] || pending="$pending $exe"
done
[ -n "$pending" ] || exit 0

# A test run that was broken off leaves its persistent server behind, and
# waiting for that one below would never end: replace it with a fresh one.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true

if [ ! -f "$stamp" ]; then
    rm -rf "$prefix"
    mkdir -p "$(dirname "$prefix")"
    wineboot -i >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    touch "$stamp"
fi

# The drive type comes from the registry, read when the server starts; the
# server is ended below, so the next one sees the new drives.
if [ ! -f "$drives" ]; then
    for drive in n:network r:cdrom; do
        letter="${drive%%:*}"
        type="${drive#*:}"
        mkdir -p "$prefix/drive_$letter"
        ln -sfn "../drive_$letter" "$prefix/dosdevices/$letter:"
        wine reg add 'HKLM\Software\Wine\Drives' /v "$letter:" /d "$type" /f >/dev/null 2>&1
    done
    touch "$drives"
fi
if [ ! -f "$scratch" ]; then
    mkdir -p "$prefix/drive_s"
    ln -sfn "../drive_s" "$prefix/dosdevices/s:"
    touch "$scratch"
fi

for exe in "$@"; do
    marker="$prefix/.winxp-$exe"
    if [ ! -f "$marker" ]; then
        # Marked only once the value is written: a failed write is tried
        # again by the next build instead of leaving the tests on Vista's path.
        if wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$exe" /v Version /d winxp /f >/dev/null 2>&1; then
            touch "$marker"
        else
            echo "wine-prefix: could not make $exe see Windows XP" >&2
        fi
    fi
done
# Registry writes reach the files when the server ends.
wineserver -w
