# The measurements of scripts/bench-disk.sh, one condition of one program
# at a time, and the rule for taking one again: sourced by bench-disk.sh
# and by its test (tests/simdisk/bench-rounds-test.sh). They need
#   $figures            the folder the figures go to, one file a figure,
#                       one value a line
#   $round              the round (from 0), for the retakes' record
#   progress TEXT       a line of progress on standard error
# and the primitives bench-disk.sh defines over the disk and the products:
#   evict PROGRAM       its files evicted and the disk reset
#   cache_all PROGRAM   its files read into the page cache
#   stats [--reset]     the disk's statistics ("name: value" lines)
#   start PROGRAM NAME  one start, its time recorded under NAME
#   pass PROGRAM        one pass; pass_elapsed FILE its own time (ms)
#   pass_order          the files of the last pass, in the order it read them
now_us() { echo "${EPOCHREALTIME/[.,]/}"; }

# A measurement's figures wait in .pending until it is known to be
# undisturbed (see measure below).
record() { echo "$1 $2" >>"$figures/.pending"; }

cached_kib() { awk '$1 == "Cached:" { print $2 }' /proc/meminfo; }

# From the end of a condition's preparation to the end of its start, the
# page cache should not shrink: when it does by more than 64 MiB, another
# process on this shared machine evicted or deleted files (Wine's own, or
# the product's), and the measurement is taken again. Nothing else is: a
# start or a pass that reads from the disk is what is being measured.
watch() { watch_from="$(cached_kib)"; }

disturbed_if_shrunk() {
    local now
    now="$(cached_kib)"
    if [ "$now" -lt $((watch_from - 65536)) ]; then
        disturbed="page cache shrank by $(((watch_from - now) / 1024)) MiB (another process)"
    fi
}

stat_field() { echo "$1" | sed -n "s/^$2: //p"; }

ms_of() { echo $(($(stat_field "$1" "$2") / 1000000)); }

# Each start's disk wait: the disk's busy time during it.
measure_cold() {
    evict "$1"
    watch
    start "$1" "$2-$1-cold"
    record "$2-$1-cold-busy" "$(ms_of "$(stats)" busy_ns)"
}

measure_warmed() {
    local begin end s
    evict "$1"
    begin="$(now_us)"
    pass "$1"
    end="$(now_us)"
    watch
    s="$(stats --reset)"
    record "$2-$1-pass-wall" "$(((end - begin) / 1000))"
    record "$2-$1-pass" "$(pass_elapsed "$figures/.pass")"
    record "$2-$1-pass-busy" "$(ms_of "$s" busy_ns)"
    record "$2-$1-pass-span" "$(ms_of "$s" span_ns)"
    local field
    for field in bytes requests accesses max_in_flight; do record "$2-$1-pass-$field" "$(stat_field "$s" "$field")"; done
    # The files the pass read, in the order it read them, for dd below.
    pass_order >"$figures/$1-read-files"
    start "$1" "$2-$1-warmed"
    # What the warmed start still had to read from the disk: what the pass
    # left out, or what was evicted again before the start.
    s="$(stats)"
    record "$2-$1-warmed-busy" "$(ms_of "$s" busy_ns)"
    record "$2-$1-warmed-requests" "$(stat_field "$s" requests)"
}

# dd_files PROGRAM FIGURE FILES: dd with 1 MiB reads over FILES, one after
# another, natively, from an evicted product: its wall time and the disk's
# busy time and span under FIGURE.
dd_files() {
    local begin end s file
    evict "$1"
    watch
    begin="$(now_us)"
    while read -r file; do dd if="$file" of=/dev/null bs=1M status=none; done <"$3"
    end="$(now_us)"
    disturbed_if_shrunk
    s="$(stats)"
    record "$2" "$(((end - begin) / 1000))"
    record "$2-busy" "$(ms_of "$s" busy_ns)"
    record "$2-span" "$(ms_of "$s" span_ns)"
}

# The pass's peer, the least a single reader does on this disk: dd over the
# files the pass read, in the order it read them.
measure_native() {
    [ -s "$figures/$1-read-files" ] || return 0
    dd_files "$1" "$2-$1-native" "$figures/$1-read-files"
}

# The same files in their order on the platter (the order of their inode
# numbers, as the disk lays them out): the room a pass aware of the layout
# would have.
measure_platter() {
    [ -s "$figures/$1-read-files" ] || return 0
    local file
    while read -r file; do printf '%s %s\n' "$(stat -c %i "$file")" "$file"; done <"$figures/$1-read-files" |
        sort -n | cut -d ' ' -f 2- >"$figures/$1-platter-files"
    dd_files "$1" "$2-$1-platter" "$figures/$1-platter-files"
}

measure_hot() {
    cache_all "$1"
    # The same pass over the cached product: what it costs without the disk
    # (finding the product, its lists, copying the cached bytes).
    pass "$1"
    record "$2-$1-pass-cached" "$(pass_elapsed "$figures/.pass")"
    stats --reset >/dev/null
    watch
    start "$1" "$2-$1-hot"
    record "$2-$1-hot-busy" "$(ms_of "$(stats)" busy_ns)"
}

# measure CONDITION PROGRAM MODEL: one measurement, taken again (twice at
# most) when another process disturbed it; each retake, its round and why
# go into the table.
measure() {
    local attempt name value
    for ((attempt = 1; attempt <= 3; attempt++)); do
        : >"$figures/.pending"
        disturbed=""
        "measure_$1" "$2" "$3"
        if [ -z "$disturbed" ] || [ "$attempt" = 3 ]; then break; fi
        printf '%s\t%s\t%s\n' "$1" "$((round + 1))" "$disturbed" >>"$figures/$3-$2-retakes"
        progress "$3, $2: the $1 measurement of round $((round + 1)) was disturbed ($disturbed); taking it again"
    done
    while read -r name value; do echo "$value" >>"$figures/$name"; done <"$figures/.pending"
}
