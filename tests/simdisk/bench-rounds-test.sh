#!/usr/bin/env bash
# When scripts/bench-disk.sh takes a measurement again, run natively by
# ctest: its measurements (scripts/bench-disk-rounds.sh) over stand-ins for
# the disk, the pass and the start, since only a stand-in can make another
# process shrink the page cache on cue.
#   bench-rounds-test.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d /tmp/bench-rounds.XXXXXX)"
trap 'rm -rf "$work"' EXIT
. "$root/scripts/bench-disk-rounds.sh"
# check and equals (no disk is mounted here).
. "$root/tests/simdisk/disk-fixture.sh"

progress() { :; }
evict() { :; }
cache_all() { :; }
pass() { :; }
pass_elapsed() { echo 900; }
pass_order() { echo "/mnt/product/a.dll"; }
# The disk's figures: the busy time of the last start is in $work/busy; a
# start reads from the disk (250 ms) when $work/misses says the pass left
# files out this time, which is so only for the round's first attempt.
stats() {
    printf 'requests: 40\nbytes: 1000\naccesses: 3\nmax_in_flight: 1\nspan_ns: 1000000000\n'
    printf 'busy_ns: %s\n' "$(cat "$work/busy")"
}
# The page cache, and a start that another process disturbs when
# $work/disturb holds a count of starts still to disturb.
cached_kib() { cat "$work/cached"; }
start() {
    local left
    left="$(cat "$work/disturb")"
    if [ "$left" -gt 0 ]; then
        echo $(($(cat "$work/cached") - 100 * 1024)) >"$work/cached"
        echo $((left - 1)) >"$work/disturb"
    fi
    if [ "$(cat "$work/misses")" = 1 ]; then echo 250000000 >"$work/busy"; else echo 0 >"$work/busy"; fi
    echo 0 >"$work/misses"
    disturbed_if_shrunk
    record "$2" 500
}
fresh() {
    figures="$work/figures"
    rm -rf "$figures"
    mkdir -p "$figures"
    echo 4000000 >"$work/cached"
    echo 0 >"$work/disturb"
    echo 0 >"$work/misses"
    echo 0 >"$work/busy"
}
lines() { if [ -f "$1" ]; then wc -l <"$1" | tr -d ' '; else echo 0; fi; }

# A pass that misses files only sometimes: the warmed start reads from the
# disk in those rounds, and that is what the table must show.
fresh
for round in 0 1 2 3 4; do
    echo $((round % 2)) >"$work/misses"
    measure warmed p hdd
done
check "a warmed start that read from the disk is kept, in every round" equals "$(lines "$figures/hdd-p-warmed")" 5
check "with the disk's time it waited" equals "$(tr '\n' ' ' <"$figures/hdd-p-warmed-busy")" "0 250 0 250 0 "
check "and nothing is taken again" equals "$(lines "$figures/hdd-p-retakes")" 0

# Another process shrinks the page cache during the start: taken again, and
# the retake says in which round and why.
fresh
round=2
echo 1 >"$work/disturb"
measure cold p hdd
check "a start the page cache shrank under is taken again, once" equals "$(lines "$figures/hdd-p-cold")" 1
check "the retake names the condition, the round and why" equals "$(cat "$figures/hdd-p-retakes")" \
    "$(printf 'cold\t3\tpage cache shrank by 100 MiB (another process)')"

# Disturbed every time: two retakes, then the third measurement stands.
fresh
round=0
echo 5 >"$work/disturb"
measure hot p hdd
check "three disturbed attempts: the last one stands" equals "$(lines "$figures/hdd-p-hot")" 1
check "after two retakes" equals "$(lines "$figures/hdd-p-retakes")" 2

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
