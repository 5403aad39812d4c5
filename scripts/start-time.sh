#!/usr/bin/env bash
# What a pass is for: a product that starts faster. This sets up the start
# probe (testbed/startprobe: a main.exe that loads its own DLLs, touches their
# pages and reads its data files) as an installed product, and times its
# start three ways, in rotating order over several rounds:
#   cold    the product's files evicted from the page cache (sync, then
#           posix_fadvise DONTNEED through dd iflag=nocache),
#   warmed  evicted, then one pass for the product (prefetchctl run ID),
#   hot     every file of the product in the cache.
# It prints the three times (median and best of main.exe's own figure), the
# benefit (cold / warmed), the closeness to a cached start (warmed / hot,
# marked at most 1.1) and the pass's own cold time beside them.
#
#   start-time.sh setup FOLDER PROBE-DIR [DATA-MIB]
#       copies main.exe and its DLLs from PROBE-DIR (build/bin/startprobe)
#       into FOLDER, makes DATA-MIB (default 100) MiB of data files in
#       FOLDER/data (kept when they are there already) and writes the
#       product's list, FOLDER/QXPrefetch/start.spf. The caller registers the
#       product with FOLDER as its path.
#   start-time.sh measure PREFETCHCTL PRODUCT-ID FOLDER [ROUNDS]
#       the timing (default 5 rounds), in the Wine prefix that WINEPREFIX
#       names, where PRODUCT-ID is installed with FOLDER.
# Progress goes to standard error, the figures to standard output.
set -euo pipefail

usage() {
    echo "usage: start-time.sh setup FOLDER PROBE-DIR [DATA-MIB]" >&2
    echo "       start-time.sh measure PREFETCHCTL PRODUCT-ID FOLDER [ROUNDS]" >&2
    exit 2
}
is_count() { [[ "$1" =~ ^[1-9][0-9]*$ ]]; }

# --- Setting the product up -------------------------------------------------

data_files=10

setup() {
    local folder="$1" probe="$2" data_mib="${3:-100}" per_file i file dll
    is_count "$data_mib" || usage
    [ -f "$probe/main.exe" ] || { echo "start-time: no main.exe in $probe (build first)" >&2; exit 1; }
    mkdir -p "$folder/data" "$folder/QXPrefetch"
    rm -f "$folder"/startmod*.dll
    cp "$probe/main.exe" "$probe"/startmod*.dll "$folder/"
    per_file=$(((data_mib * 1048576 + data_files - 1) / data_files))
    for ((i = 1; i <= data_files; i++)); do
        file="$folder/data/resources$i.dat"
        [ -f "$file" ] && [ "$(stat -c %s "$file")" -eq "$per_file" ] && continue
        head -c "$per_file" /dev/urandom >"$file"
    done
    {
        printf '%%BINHOME%%\\main.exe\r\n'
        for dll in "$folder"/startmod*.dll; do printf '%%BINHOME%%\\%s\r\n' "$(basename "$dll")"; done
        printf '%%BINHOME%%\\data\\*\r\n'
    } >"$folder/QXPrefetch/start.spf"
}

# --- Timing -----------------------------------------------------------------

# The product's own files: what a pass for it reads and what eviction drops.
product_files() { find "$folder" -type f ! -path '*/QXPrefetch/*' ! -path '*/Log/*'; }

evict() {
    sync
    product_files | while read -r file; do dd if="$file" iflag=nocache count=0 status=none; done
}
cache_all() { product_files | while read -r file; do cat "$file" >/dev/null; done; }

# The share of the product's bytes in the page cache, in percent; empty
# without fincore.
resident_percent() {
    command -v fincore >/dev/null 2>&1 || return 0
    product_files | xargs -d '\n' fincore --bytes --noheadings --output RES,SIZE |
        awk '{ resident += $1; size += $2 } END { printf "%.1f", size ? 100 * resident / size : 0 }'
}

now_us() { echo "${EPOCHREALTIME/[.,]/}"; }
record() { echo "$2" >>"$figures/$1"; }

# Runs a Windows program with its output in a file, never a pipe: a Wine
# process that outlives the program (the prefix's services, when this run
# started them) would hold a pipe open.
#   run_windows OUTPUT-FILE PROGRAM ARGUMENT...
run_windows() {
    local output="$1"
    shift
    wine "$@" </dev/null >"$output" 2>&1
}

# Starts main.exe once; records its own figure (ms) under $1 and keeps its
# line for the report.
start_product() {
    if ! run_windows "$figures/.main" "$folder/main.exe"; then
        echo "start-time: main.exe failed: $(cat "$figures/.main")" >&2
        exit 1
    fi
    start_line="$(tr -d '\r' <"$figures/.main" | grep '^start: ')" ||
        { echo "start-time: no start line: $(cat "$figures/.main")" >&2; exit 1; }
    record "$1" "$(echo "$start_line" | sed 's/^start: \([0-9.]*\) ms.*/\1/')"
    record "$1-process" "$(echo "$start_line" | sed -n 's/^.*; \(-\{0,1\}[0-9.]*\) ms since the process was created$/\1/p')"
}

# One pass for the product; records its wall time and, when prefetchctl
# prints one, the pass's own elapsed time (both in ms).
run_pass() {
    local begin end output elapsed
    begin="$(now_us)"
    # Exit 3: the debug log is off, so what the pass read is not known (the
    # residency shows it); 1: its debug log says it read nothing.
    local code=0
    run_windows "$figures/.pass" "$prefetchctl" run "$product" --no-account || code=$?
    if [ "$code" -ne 0 ] && [ "$code" -ne 3 ]; then
        echo "start-time: the pass failed: $(cat "$figures/.pass")" >&2
        exit 1
    fi
    end="$(now_us)"
    output="$(tr -d '\r' <"$figures/.pass")"
    record pass-wall "$(awk -v us=$((end - begin)) 'BEGIN { printf "%.3f", us / 1e3 }')"
    elapsed="$(echo "$output" | sed -n 's/^.*elapsed[: ]*\([0-9.]*\) s.*$/\1/p' | head -n 1)"
    [ -z "$elapsed" ] || record pass-own "$(awk -v s="$elapsed" 'BEGIN { printf "%.3f", s * 1e3 }')"
}

measure_cold() {
    evict
    record evicted "$(resident_percent)"
    start_product cold
}
measure_warmed() {
    evict
    run_pass
    record after-pass "$(resident_percent)"
    start_product warmed
}
measure_hot() {
    cache_all
    start_product hot
}

median() {
    sort -g "$figures/$1" | awk '{ v[NR] = $1 } END {
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
best() { sort -g "$figures/$1" | head -n 1; }
worst() { sort -g "$figures/$1" | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
has() { [ -s "$figures/$1" ] && [ -n "$(tr -d '\n' <"$figures/$1")" ]; }

# Milliseconds with one decimal.
ms() { awk -v v="$1" 'BEGIN { printf "%.1f", v }'; }
row() { printf '  %-42s %10s %9s %11s   %s\n' "$@" | sed 's/[[:space:]]*$//'; }

report() {
    local benefit closeness met pass_own="wall time"
    benefit="$(ratio "$(median cold)" "$(median warmed)")"
    closeness="$(ratio "$(median warmed)" "$(median hot)")"
    met="$(awk -v c="$closeness" 'BEGIN { print (c <= 1.1) ? "met" : "not met" }')"
    declare -A labels=([cold]="cold: the product's files evicted" [warmed]="warmed: evicted, then one pass"
        [hot]="hot: every file of the product cached") notes=()
    has evicted && notes[cold]="at most $(worst evicted) % resident before the start"
    has after-pass && notes[warmed]="at least $(best after-pass) % resident after the pass"
    has pass-own && pass_own="wall time; the pass's own elapsed time $(ms "$(median pass-own)") ms median"
    echo "Start time of $product (main.exe: $(echo "$start_line" | sed 's/^start: [0-9.]* ms from main.s entry (\([^)]*\)).*$/\1/'))"
    echo "  timed by main.exe from its entry with QueryPerformanceCounter; $rounds rounds in rotating order;"
    echo "  process: the median time since the process was created, Wine's own start included"
    row "" "median ms" "best ms" "process ms" ""
    local condition
    for condition in cold warmed hot; do
        row "${labels[$condition]}" "$(ms "$(median "$condition")")" "$(ms "$(best "$condition")")" \
            "$(ms "$(median "$condition-process")")" "${notes[$condition]:-}"
    done
    row "the pass itself, cold (prefetchctl run)" "$(ms "$(median pass-wall)")" "$(ms "$(best pass-wall)")" \
        "" "$pass_own"
    row "benefit: cold / warmed" "$benefit" "" "" ""
    row "closeness: warmed / hot" "$closeness" "" "" "mark: at most 1.1, $met"
}

measure() {
    prefetchctl="$1" product="$2" folder="$3" rounds="${4:-5}"
    is_count "$rounds" || usage
    [ -f "$folder/main.exe" ] || { echo "start-time: $folder holds no main.exe (run setup first)" >&2; exit 1; }
    figures="$(mktemp -d)"
    own_server=0
    local round i
    # One persistent server for the rounds, unless one runs already: without
    # it every start would boot the prefix's services again.
    if wineserver -p 30 </dev/null >/dev/null 2>&1; then own_server=1; fi
    trap 'rm -rf "$figures"; if [ "$own_server" = 1 ]; then wineserver -k 2>/dev/null || true; fi' EXIT
    # The prefix's own processes start with the first program: start them
    # here, holding none of this script's handles.
    wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
    # One start first, untimed: Wine's own files come into the cache, as a
    # system's are on a desktop that has run for a while.
    start_product untimed
    local conditions=(cold warmed hot)
    for ((round = 0; round < rounds; round++)); do
        echo "start-time: round $((round + 1)) of $rounds" >&2
        for ((i = 0; i < 3; i++)); do
            "measure_${conditions[(i + round) % 3]}"
        done
    done
    report
}

case "${1:-}" in
    setup) [ $# -ge 3 ] && [ $# -le 4 ] || usage; shift; setup "$@" ;;
    measure) [ $# -ge 4 ] && [ $# -le 5 ] || usage; shift; measure "$@" ;;
    *) usage ;;
esac
