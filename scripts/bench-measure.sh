# Sourced by scripts/bench.sh: timing, figures, eviction and residency.
# The caller sets bench_times (a folder for the recorded times) and
# bench_output (the file that takes each timed command's output).

# Runs "$@" and records its wall time in microseconds under the figure name
# $1; fails, showing the command's output, when the command fails. A
# command that times its own work (prefetchctl run prints "elapsed: S s",
# the bench programs "elapsed=S") also has that time recorded, under
# FIGURE.inside: the work without the start and end of a Wine process.
#   measure FIGURE COMMAND...
measure() {
    local figure="$1" start end inside
    shift
    start="${EPOCHREALTIME/[.,]/}"
    if ! "$@" >"$bench_output" 2>&1; then
        echo "bench: this failed: $*" >&2
        cat "$bench_output" >&2
        return 1
    fi
    end="${EPOCHREALTIME/[.,]/}"
    echo $((end - start)) >>"$bench_times/$figure"
    inside="$(tr -d '\r' <"$bench_output" | awk '
        $1 == "elapsed:" { printf "%d", $2 * 1e6; exit }
        /elapsed=/ { sub(/.*elapsed=/, ""); printf "%d", $1 * 1e6; exit }')"
    if [ -n "$inside" ]; then echo "$inside" >>"$bench_times/$figure.inside"; fi
}
# has FIGURE: the figure was recorded.
has() { [ -s "$bench_times/$1" ]; }

# Records a value (for example a percentage) under a figure name.
note() {
    echo "$2" >>"$bench_times/$1"
}

# best FIGURE / median FIGURE / worst FIGURE: in the figure's own unit.
best() { sort -g "$bench_times/$1" | head -n 1; }
worst() { sort -g "$bench_times/$1" | tail -n 1; }
median() {
    sort -g "$bench_times/$1" | awk '{ v[NR] = $1 } END {
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
runs_of() { wc -l <"$bench_times/$1"; }
# paired_median_ratio FIGURE REFERENCE: the median over the rounds of the
# figure's time over the reference's in the same round (line N of each).
paired_median_ratio() {
    paste "$bench_times/$1" "$bench_times/$2" | awk '$2 > 0 { print $1 / $2 }' | sort -g | awk '
        { v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Seconds with three decimals, from microseconds.
seconds() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }
# a / b with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# 1 when value <= mark (or >= mark with ge), else 0.
meets() { awk -v v="$1" -v m="$2" -v how="${3:-le}" 'BEGIN { print (how == "ge" ? v >= m : v <= m) ? 1 : 0 }'; }

# Drops the listed files' pages from the Linux page cache. Dirty pages cannot
# be dropped, hence the sync first; vmtouch -e is posix_fadvise DONTNEED.
#   evict LINUX-LIST
evict() {
    sync
    xargs -d '\n' vmtouch -q -e <"$1"
}

# The share of the listed files' bytes that is in the page cache, in percent
# with one decimal.
#   resident_percent LINUX-LIST
resident_percent() {
    xargs -d '\n' fincore --bytes --noheadings --output RES,SIZE <"$1" |
        awk '{ resident += $1; size += $2 } END { printf "%.1f", size ? 100 * resident / size : 0 }'
}

# The machine around one timed run, to tell a slow round from a slow
# contender afterwards: the free, dirty and writeback memory (KiB) when the
# run starts; the processor time (clock ticks, all processors) spent
# waiting for I/O and stolen by the host while it ran; and the read requests
# and MiB that the disks served meanwhile.
#   state_before; measure ...; state_after FIGURE
state_before() {
    state_memory="$(awk '$1 == "MemFree:" { f = $2 } $1 == "Dirty:" { d = $2 } $1 == "Writeback:" { w = $2 }
        END { print f, d, w }' /proc/meminfo)"
    state_ticks="$(awk '$1 == "cpu" { print $6, $9 }' /proc/stat)"
    state_disk="$(disk_reads)"
}
# The read requests and sectors of the whole disks so far.
disk_reads() {
    awk '$3 ~ /^(sd[a-z]+|vd[a-z]+|xvd[a-z]+|nvme[0-9]+n[0-9]+)$/ { r += $4; s += $6 } END { print r + 0, s + 0 }' \
        /proc/diskstats
}
state_after() {
    local now
    now="$(awk '$1 == "cpu" { print $6, $9 }' /proc/stat) $(disk_reads)"
    note "$1" "$state_memory $(echo "$state_ticks $state_disk $now" |
        awk '{ print $5 - $1, $6 - $2, $7 - $3, int(($8 - $4) / 2048) }')"
}
