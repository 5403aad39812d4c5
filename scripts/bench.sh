#!/usr/bin/env bash
# The benchmark suite. Builds what it needs, makes its trees once, and prints
# a table of figures: each one a ratio against the least Win32 work that does
# the same job under Wine, measured side by side in the same run (best and
# median of several rounds), with native tools beside as outside anchors.
# These machines are shared, so absolute times move from run to run; the
# ratios of one run much less.
#   scripts/bench.sh [--runs N] [--size MB] [--no-json] [--remove-trees]
#                    [--disk MODELS] [--disk-only]
#   scripts/bench.sh --quick [--rounds N] [--no-build]
#   --quick         only the guard of the pass's speed (scripts/bench-quick.sh:
#                   cold, warm and walk ratios against the committed baseline
#                   bench/quick-baseline.json, about a minute on a built tree;
#                   exit 1 where one is more than 10 % slower); run it before
#                   every change on the pass's path lands
#   --runs N        rounds of every timed figure (default 5; the cold and
#                   warm reads take three times as many)
#   --disk MODELS   the disk models of the start-time table of real programs
#                   on the simulated disk (scripts/bench-disk.sh): hdd, ssd,
#                   nvme, a quoted list, all, or none (default "hdd ssd")
#   --disk-only     only that table (no trees, no other figures)
#   --size MB       size of the read tree, 512 files (default 1024)
#   --no-json       leaves out the JSON benchmark
#   --remove-trees  removes the trees at the end (kept for the next run)
# Every argument is checked before anything is installed or built: a bad
# one ends the script with its usage and exit 2. A run that fails ends with
# a non-zero exit and leaves the results of the last good run in place.
# BUILD_DIR is the build tree (default build/), BENCH_DATA the folder of the
# trees (default $BUILD_DIR/bench-data, about 1.1 GiB). The table is also
# written to $BUILD_DIR/bench-results.txt, and every recorded time to
# $BUILD_DIR/bench-times (a file per figure, a line per round, in
# microseconds; FIGURE.state beside a cold figure: the free, dirty and
# writeback KiB at the start of each run; the I/O-wait and stolen ticks,
# the disk read requests and the MiB they read during it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
data="${BENCH_DATA:-$build/bench-data}"
runs=5
tree_mb=1024
with_json=1
remove_trees=0
disk_models="hdd ssd"
disk_only=0
# The synopsis (lines 8 to 10 above), and with --help the options too.
usage() {
    sed -n "8,${1:-10}p" "$0" | sed 's/^# \{0,1\}//' >&2
    [ -n "${1:-}" ] || echo "(scripts/bench.sh --help describes the options)" >&2
    exit 2
}
bad() {
    echo "bench: $*" >&2
    usage
}
# The value of option $1, which must be there: value OPTION "$@".
need_value() { [ "$2" -ge 2 ] || bad "option $1 needs a value"; }
whole_number() { [[ "$2" =~ ^[1-9][0-9]*$ ]] || bad "$1 takes a whole number above 0, not '$2'"; }
if [ "${1:-}" = --quick ]; then
    shift
    exec "$root/scripts/bench-quick.sh" "$@"
fi
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) need_value "$1" $#; whole_number "$1" "$2"; runs="$2"; shift 2 ;;
        --size) need_value "$1" $#; whole_number "$1" "$2"; tree_mb="$2"; shift 2 ;;
        --no-json) with_json=0; shift ;;
        --remove-trees) remove_trees=1; shift ;;
        --disk) need_value "$1" $#; disk_models="$2"; shift 2 ;;
        --disk-only) disk_only=1; shift ;;
        --quick) bad "--quick comes first and alone with its own options (--rounds N, --no-build)" ;;
        -h | --help) usage 27 ;;
        *) bad "unexpected argument '$1'" ;;
    esac
done
[ "$disk_models" = all ] && disk_models="hdd ssd nvme"
for model in $disk_models; do
    case "$model" in
        hdd | ssd | nvme | none) ;;
        *) bad "unknown disk model '$model' (hdd, ssd, nvme, all or none)" ;;
    esac
done
[ -n "$disk_models" ] || bad "--disk takes one or more of hdd, ssd, nvme, all or none"
if [ "$disk_models" != none ] && [[ " $disk_models " == *" none "* ]]; then
    bad "--disk none stands alone"
fi

progress() { echo "bench: $*" >&2; }

# --- What the suite needs ---------------------------------------------------

# The peers and probes come from Debian: vmtouch (touch and evict), fincore
# (util-linux: residency) and RapidJSON's headers for the JSON benchmark.
install_peers() {
    local missing="" package
    for package in vmtouch util-linux rapidjson-dev; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing="$missing $package"
    done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "bench: missing$missing; run as root to install them" >&2
        exit 1
    fi
    progress "installing$missing"
    export DEBIAN_FRONTEND=noninteractive
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing >/dev/null ||
        { apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends $missing >/dev/null; }
}

"$root/scripts/bootstrap.sh" >/dev/null
install_peers
progress "building into $build"
BUILD_DIR="$build" "$root/scripts/build.sh" -DPREFETCH_BENCH=ON >/dev/null

# --- Real programs on the simulated disk ------------------------------------
# scripts/bench-disk.sh times each real program's start cold, warmed and hot
# on each disk model, in the suite's prefix (its repository store keeps the
# other products' entries).
# A failed table says so in the output and, through the file below, in the
# script's exit status at the end.
failed_marker="$build/.bench-failed.$$"
rm -f "$failed_marker"
bench_disk() {
    if [ "$disk_models" = none ]; then
        echo "Start times on the simulated disk: left out (--disk none)."
        return 0
    fi
    if BUILD_DIR="$build" WINEPREFIX="$build/bench-prefix" "$root/scripts/bench-disk.sh" \
        --disk "$disk_models" --rounds "$runs"; then
        draw_disk_chart
        return 0
    fi
    echo "Start times on the simulated disk: failed (its message is above)."
    : >"$failed_marker"
}
# The start table as a chart, drawn from the figures bench-disk.sh wrote.
draw_disk_chart() {
    local figures="$build/bench/disk-starts.json" chart="$build/bench/disk-starts.svg"
    if [ ! -s "$figures" ]; then
        echo "The chart of the start table: no figures in $figures to draw."
        return 0
    fi
    if python3 "$root/scripts/bench-chart.py" "$figures" "$chart" >&2; then
        echo "The chart of the start table: $chart (drawn from $figures)"
    else
        echo "The chart of the start table: not drawn (the message is above)."
        : >"$failed_marker"
    fi
}
# The results of a run replace the last good ones only when the run did not
# fail: written beside them first, moved into place at the end.
results="$build/bench-results.txt"
results_new="$results.$$"
finish_results() {
    if [ -e "$failed_marker" ]; then
        rm -f "$failed_marker"
        echo "bench: a part of the run failed; the last good results stay in $results (this run's: $results_new)" >&2
        exit 1
    fi
    mv "$results_new" "$results"
}
if [ "$disk_only" = 1 ]; then
    bench_disk | tee "$results_new"
    finish_results
    exit 0
fi
# ---------------------------------------------------------------------------

"$root/scripts/bench-trees.sh" "$data" "$tree_mb"
data="$(cd "$data" && pwd)"
bin="$build/bin"
lists="$data/lists"

bench_times="$(mktemp -d)"
bench_output="$bench_times/.output"
. "$root/scripts/bench-measure.sh"

# A prefix of the suite's own, so that a test run beside it is not disturbed
# and the repository below can lie on its C: drive.
. "$root/scripts/bench-prefix.sh"
bench_prefix "$build/bench-prefix" "$bin"
finish() {
    "$root/scripts/wine/wineserver.sh" stop "$WINEPREFIX" || true
    rm -rf "$build/bench-times"
    cp -r "$bench_times" "$build/bench-times" 2>/dev/null || true
    rm -rf "$bench_times"
    if [ "$remove_trees" = 1 ]; then rm -rf "$data"; fi
}
trap finish EXIT

windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# The file lists of the first Q quarters of the read tree (Q = 1, 2, 4).
declare -A linux_list windows_list
for quarters in 1 2 4; do
    linux_list[$quarters]="$lists/io-q$quarters.linux"
    windows_list[$quarters]="$(windows_path "$lists/io-q$quarters.win")"
done
empty_list="$(windows_path "$lists/empty.win")"
walk_folder="$(windows_path "$data/walk")"

# --- The pass under test (P1, P2 and the growth figures) --------------------
# The library's own pass, as a host runs it: prefetchctl run loads
# RAVuzEziZudevu.dll and calls MainPrefetch for one product (--no-account:
# without the dry run that would tell what it read). The bench prefix
# is set up as an installed system: its C: holds the reference repository
# library with a store that lists one product per tree size (bench-q1,
# bench-q2, bench-q4), each product folder's QXPrefetch\tree.spf naming its
# quarters of the read tree as folder entries. Wine sets SYSTEMDRIVE to C: in
# every process, so the pass finds the repository where a real one lies. The
# debug log stays off (no KDConfig.ini): logging every file is not the cost
# being measured.
pass_fixture() {
    local quarters="$1" product="$data/product-q$1" q
    mkdir -p "$product/QXPrefetch"
    : >"$product/QXPrefetch/tree.spf"
    for ((q = 0; q < quarters; q++)); do
        printf '%s\\*\r\n' "$(windows_path "$data/io/q$q")" >>"$product/QXPrefetch/tree.spf"
    done
    printf '[bench-q%s]\r\nversion=1.0\r\npath=%s\\\r\ninfo=Name=bench-q%s\r\n' \
        "$quarters" "$(windows_path "$product")" "$quarters" >>"$repository/QXAppRepo.store"
}
# With the debug log off and no account, run exits with 3: what the pass
# read is not known, which is no failure here (fincore measures it).
run_pass() {
    wine "$bin/prefetchctl.exe" run --no-account "bench-q$1" || [ $? -eq 3 ]
}
# ---------------------------------------------------------------------------

# --- The mixed tree: a product of the keeper list ---------------------------
# 512 files of 0.2 to 4 MiB in 16 folders, named by one folder entry of a
# product that the keeper list (C:\Talwick\KDEnvUpdate\QXbgupKeeper.cfg)
# names; the repository's products do not match the pass's product ID.
# json_path PATH: a Windows path with its backslashes doubled for JSON text.
json_path() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
keeper_list="$repository/QXbgupKeeper.cfg"
mixed_fixture() {
    local product="$data/product-mixed"
    mkdir -p "$product/QXPrefetch"
    : >"$product/mixed.exe"
    printf '%s\\*\r\n' "$(windows_path "$data/mixed")" >"$product/QXPrefetch/tree.spf"
    printf '[{"productID": "bench-mixed", "exe": "%s"}]\r\n' \
        "$(json_path "$(windows_path "$product/mixed.exe")")" >"$keeper_list"
}
run_mixed_pass() { wine "$bin/prefetchctl.exe" run --no-account bench-mixed || [ $? -eq 3 ]; }
mixed_list="$(windows_path "$lists/mixed.win")"
mixed_loop() { wine "$bin/read_loop_bench.exe" "$mixed_list"; }
mixed_loop_no_type() { wine "$bin/read_loop_bench.exe" "$mixed_list" --no-file-type; }
linux_list[mixed]="$lists/mixed.linux"
# ---------------------------------------------------------------------------

# --- P5: the background service ----------------------------------------------
# A scheduled event with the plan "60" on worker threads, as the manager runs
# its own, for two intervals; prints "CYCLES-PER-INTERVAL MAX-LATENESS-MS
# IDLE-CPU-MS RUNS".
service_seconds=60
service_intervals=2
bench_service() {
    wine "$bin/service_bench.exe" "$service_seconds" "$service_intervals"
}
# ---------------------------------------------------------------------------

# --- The start of a product: cold, after one pass, and cached ---------------
# The start probe (testbed/startprobe) installed as bench-start, its files on
# the bench data's drive, timed by scripts/start-time.sh; prints its block.
bench_start_time() {
    local product="$data/start-product"
    "$root/scripts/start-time.sh" setup "$product" "$bin/startprobe"
    printf '[bench-start]\r\nversion=1.0\r\npath=%s\\\r\ninfo=Name=bench-start;Main=main.exe\r\n' \
        "$(windows_path "$product")" >>"$repository/QXAppRepo.store"
    "$root/scripts/start-time.sh" measure "$bin/prefetchctl.exe" bench-start "$product" "$runs"
}
# ---------------------------------------------------------------------------

# --- The growth table: how the pass's cost grows with its input -------------
# Each row times MainPrefetch (the "elapsed" that prefetchctl run prints, so
# that the start of a Wine process is left out) over inputs of growing size,
# with its own repository store and keeper list in place of the suite's:
#   products  N products, half of them in the repository's store and half in
#             the keeper list, each with one list naming one file of 4 KiB
#   list      one product whose one list has N lines naming files that do
#             not exist: only the interpretation of the lines is timed
#   keeper    a keeper list of N items whose folders do not exist
#   walk      a folder entry over N empty files (20 to a folder), every file
#             filtered out by a FILTEREXT directive
# The inputs are made once under $data/growth. The time per unit should stay
# flat; the last column is the exponent of the growth from the size before
# (1 for linear, about 1.1 for n log n at these sizes).
growth="$data/growth"
growth_sizes_products="10 100 1000"
growth_sizes_list="1000 10000 100000 1000000"
growth_sizes_keeper="100 1000 10000 100000"
growth_sizes_walk="10000 100000 1000000"
growth_runs=3

# A product folder with a 4 KiB file and a list naming it.
growth_product() {
    mkdir -p "$1/QXPrefetch"
    head -c 4096 /dev/zero >"$1/p.dll"
    : >"$1/p.exe"
    printf '%%BINHOME%%\\p.dll\r\n' >"$1/QXPrefetch/p.spf"
}
# growth_inputs KIND N: makes the input once; prints the folder that holds
# its store and keeper list.
growth_inputs() {
    local kind="$1" n="$2" folder="$growth/$1-$2" i half
    if [ ! -f "$folder/.complete" ]; then
        progress "growth: making the $kind input of $n"
        rm -rf "$folder"
        mkdir -p "$folder"
        : >"$folder/QXAppRepo.store"
        case "$kind" in
            products)
                half=$((n / 2))
                {
                    printf '['
                    for ((i = 0; i < n; i++)); do
                        growth_product "$folder/p$i"
                        if ((i < half)); then
                            printf '[grow-%d]\r\nversion=1.0\r\npath=%s\\\r\ninfo=Name=grow-%d\r\n' \
                                "$i" "$(windows_path "$folder/p$i")" "$i" >>"$folder/QXAppRepo.store"
                        else
                            ((i > half)) && printf ','
                            printf '{"productID": "grow-%d", "exe": "%s"}' "$i" \
                                "$(json_path "$(windows_path "$folder/p$i/p.exe")")"
                        fi
                    done
                    printf ']\r\n'
                } >"$folder/QXbgupKeeper.cfg"
                ;;
            list)
                mkdir -p "$folder/p/QXPrefetch"
                : >"$folder/p/p.exe"
                # In sorted order, so that the merge appends; lines of 14
                # bytes, so that a million of them stay below the 16 MiB
                # that a list file may hold.
                awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "C:\\q\\%07d\r\n", i }' \
                    >"$folder/p/QXPrefetch/p.spf"
                printf '[{"productID": "grow", "exe": "%s"}]\r\n' \
                    "$(json_path "$(windows_path "$folder/p/p.exe")")" >"$folder/QXbgupKeeper.cfg"
                ;;
            keeper)
                awk -v n="$n" 'BEGIN { printf "["; for (i = 0; i < n; i++) printf "%s{\"productID\": \"k%06d\", \"exe\": \"C:\\\\nx\\\\k%06d\\\\k.exe\"}", (i ? "," : ""), i, i; printf "]\r\n" }' \
                    >"$folder/QXbgupKeeper.cfg"
                ;;
            walk)
                local started="$EPOCHSECONDS"
                mkdir -p "$folder/p/QXPrefetch" "$folder/tree"
                : >"$folder/p/p.exe"
                # 20 empty files to a folder, made by xargs touch in batches.
                (cd "$folder/tree" && awk -v n="$n" 'BEGIN { for (d = 0; d < n / 20; d++) printf "d%05d\n", d }' |
                    xargs mkdir -p &&
                    awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "d%05d/n%02d.dat\n", int(i / 20), i % 20 }' |
                    xargs touch)
                printf '!%%CMD:FILTEREXT%%=.dat\r\n%s\\*\r\n' "$(windows_path "$folder/tree")" \
                    >"$folder/p/QXPrefetch/p.spf"
                printf '[{"productID": "grow", "exe": "%s"}]\r\n' \
                    "$(json_path "$(windows_path "$folder/p/p.exe")")" >"$folder/QXbgupKeeper.cfg"
                note "growth-made-walk-$n" $((EPOCHSECONDS - started))
                ;;
        esac
        touch "$folder/.complete"
    fi
    echo "$folder"
}
# growth_run FOLDER: one pass with FOLDER's store and keeper list in place;
# records MainPrefetch's elapsed microseconds under the figure given.
growth_run() {
    local folder="$1" figure="$2" elapsed
    cp "$folder/QXAppRepo.store" "$repository/QXAppRepo.store"
    if [ -f "$folder/QXbgupKeeper.cfg" ]; then cp "$folder/QXbgupKeeper.cfg" "$keeper_list"; else rm -f "$keeper_list"; fi
    # Exit 3 is no failure here: without the log or an account, what the
    # pass read is not known (run_pass above).
    elapsed="$({ wine "$bin/prefetchctl.exe" run --no-account || [ $? -eq 3 ]; } | tr -d '\r' |
        awk '$1 == "elapsed:" { printf "%d", $2 * 1e6 }')" || elapsed=""
    # A failed run leaves its figure out (the table says "failed"), not the script.
    if [ -n "$elapsed" ]; then note "$figure" "$elapsed"; fi
}
growth_rounds() {
    local kind n folder round sizes_var
    cp "$repository/QXAppRepo.store" "$bench_times/suite.store"
    cp "$keeper_list" "$bench_times/suite.keeper" 2>/dev/null || true
    for kind in products list keeper walk; do
        sizes_var="growth_sizes_$kind"
        for n in ${!sizes_var}; do
            folder="$(growth_inputs "$kind" "$n")"
            growth_run "$folder" "growth-warmup-$kind-$n"
            for ((round = 0; round < growth_runs; round++)); do
                progress "growth: $kind $n, round $((round + 1)) of $growth_runs"
                growth_run "$folder" "growth-$kind-$n"
            done
        done
    done
    cp "$bench_times/suite.store" "$repository/QXAppRepo.store"
    cp "$bench_times/suite.keeper" "$keeper_list" 2>/dev/null || true
}
# Medians, time per unit and the growth exponent of each row.
print_growth() {
    local kind n previous_n previous_t t sizes_var label
    echo "How the pass's cost grows (MainPrefetch's own time, median of $growth_runs; exponent from the size before)"
    printf '  %-40s %9s %10s %12s %9s\n' "" "n" "median s" "us per unit" "exponent"
    for kind in products list keeper walk; do
        case "$kind" in
            products) label="products, one small list each" ;;
            list) label="one list, lines naming no file" ;;
            keeper) label="keeper list items, no folder" ;;
            walk) label="folder entry, files filtered out" ;;
        esac
        sizes_var="growth_sizes_$kind"
        previous_n=""
        for n in ${!sizes_var}; do
            if [ ! -s "$bench_times/growth-$kind-$n" ]; then
                printf '  %-40s %9s %10s\n' "$label" "$n" "failed"
                continue
            fi
            t="$(median "growth-$kind-$n")"
            printf '  %-40s %9s %10s %12s %9s\n' "$label" "$n" "$(seconds "$t")" \
                "$(awk -v t="$t" -v n="$n" 'BEGIN { printf "%.2f", t / n }')" \
                "$([ -n "$previous_n" ] && awk -v t="$t" -v p="$previous_t" -v n="$n" -v m="$previous_n" \
                    'BEGIN { printf "%.2f", log(t / p) / log(n / m) }' || echo -)"
            previous_n="$n"
            previous_t="$t"
            label=""
        done
    done
    echo "  (the products row's repository half is served by the reference QXAppRepo.dll, which reads its"
    echo "  whole store file on every call: that half grows as n squared, whatever the pass does)"
    [ -s "$bench_times/growth-made-walk-1000000" ] &&
        echo "  (the 1,000,000 empty files of the walk row took $(cat "$bench_times/growth-made-walk-1000000") s to make, once)"
    return 0
}
# growth_exponent KIND: the exponent between the two largest sizes.
growth_exponent() {
    local sizes_var="growth_sizes_$1" sizes last before
    read -r -a sizes <<<"${!sizes_var}"
    last="${sizes[-1]}"
    before="${sizes[-2]}"
    [ -s "$bench_times/growth-$1-$last" ] && [ -s "$bench_times/growth-$1-$before" ] || { echo failed; return; }
    awk -v t="$(median "growth-$1-$last")" -v p="$(median "growth-$1-$before")" -v n="$last" -v m="$before" \
        'BEGIN { printf "%.2f", log(t / p) / log(n / m) }'
}
# ---------------------------------------------------------------------------

# The contenders of the read figures, each given Q.
loop_hint() { wine "$bin/read_loop_bench.exe" "${windows_list[$1]}"; }
loop_no_hint() { wine "$bin/read_loop_bench.exe" "${windows_list[$1]}" --no-hint; }
loop_fresh_buffer() { wine "$bin/read_loop_bench.exe" "${windows_list[$1]}" --fresh-buffer; }
loop_no_type() { wine "$bin/read_loop_bench.exe" "${windows_list[$1]}" --no-file-type; }
native_vmtouch() { xargs -d '\n' vmtouch -q -t <"${linux_list[$1]}"; }
native_cat() { xargs -d '\n' cat <"${linux_list[$1]}" >/dev/null; }
# The contenders of the folder-walk figure.
entry_filtered() { wine "$bin/folder_entry_bench.exe" "$walk_folder" .dat; }
walk_minimal() { wine "$bin/find_walk_bench.exe" "$walk_folder"; }
walk_opening_folders() { wine "$bin/find_walk_bench.exe" "$walk_folder" --open-folders; }
native_find() { find "$data/walk" >/dev/null; }
# What a Win32 program costs to start and end under this server.
wine_empty() { wine "$bin/read_loop_bench.exe" "$empty_list"; }

# One round runs every contender once, starting at a different one each
# round, so that none always follows the same neighbour.
rotated() {
    local shift_by="$1" count i
    shift
    count=$#
    local contenders=("$@")
    for ((i = 0; i < count; i++)); do echo "${contenders[(i + shift_by) % count]}"; done
}

# cold_rounds Q CONTENDER...: every run starts with the tree's pages evicted.
# The virtual disk serves a whole run either fast or 1.5 to 2.5 times
# slower, whichever program reads, so that five rounds can leave one
# contender slow in most of them: three times the rounds, as warm.
cold_rounds() {
    local quarters="$1" round contender cold_runs=$((runs * 3))
    shift
    for ((round = 0; round < cold_runs; round++)); do
        progress "cold, $quarters/4 of the tree, round $((round + 1)) of $cold_runs"
        for contender in $(rotated "$round" "$@"); do
            evict "${linux_list[$quarters]}"
            note "evicted-q$quarters" "$(resident_percent "${linux_list[$quarters]}")"
            state_before
            measure "cold-$contender-q$quarters" "$contender" "$quarters"
            state_after "cold-$contender-q$quarters.state"
            note "resident-$contender-q$quarters" "$(resident_percent "${linux_list[$quarters]}")"
        done
    done
}

# warm_rounds Q CONTENDER...: the tree is read once before the first round.
# A warm run takes a fifth of a second, and on a shared machine two runs of
# the same loop in a row can differ by a tenth: three times the rounds.
warm_rounds() {
    local quarters="$1" round contender warm_runs=$((runs * 3))
    shift
    native_cat "$quarters"
    for ((round = 0; round < warm_runs; round++)); do
        progress "warm, $quarters/4 of the tree, round $((round + 1)) of $warm_runs"
        for contender in $(rotated "$round" "$@"); do
            measure "warm-$contender-q$quarters" "$contender" "$quarters"
        done
    done
}

walk_rounds() {
    local round contender
    native_find
    walk_minimal >/dev/null
    for ((round = 0; round < runs; round++)); do
        progress "folder walk, round $((round + 1)) of $runs"
        for contender in $(rotated "$round" entry_filtered walk_minimal walk_opening_folders native_find); do
            measure "walk-$contender" "$contender"
        done
    done
}

# --- The runs ---------------------------------------------------------------

for quarters in 1 2 4; do pass_fixture "$quarters"; done
for ((round = 0; round < runs; round++)); do measure wine-empty wine_empty; done

cold_rounds 4 run_pass loop_hint loop_no_type loop_no_hint native_vmtouch native_cat
warm_rounds 4 run_pass loop_hint loop_no_type loop_no_hint loop_fresh_buffer native_cat
for quarters in 1 2; do
    cold_rounds "$quarters" run_pass loop_hint
    warm_rounds "$quarters" run_pass loop_hint
done
walk_rounds
start_time_output="$(bench_start_time)" ||
    { start_time_output="Start time of bench-start: failed (its message is above)"; : >"$failed_marker"; }
disk_output="$(bench_disk)"

# --- The mixed tree and the growth table ------------------------------------
mixed_fixture
cold_rounds mixed run_mixed_pass mixed_loop mixed_loop_no_type native_cat
warm_rounds mixed run_mixed_pass mixed_loop mixed_loop_no_type native_cat
growth_rounds
# ---------------------------------------------------------------------------

progress "background service, plan $service_seconds s, $service_intervals intervals"
service_figures=""
if service_figures="$(bench_service 2>/dev/null | tr -d '\r')"; then :; else service_figures=""; fi

json_output=""
if [ "$with_json" = 1 ]; then
    progress "JSON benchmark"
    json_output="$(BUILD_DIR="$build" "$root/scripts/bench-json.sh")"
fi

dll="$bin/RAVuzEziZudevu.dll"
dll_bytes="$(stat -c %s "$dll")"
stripped="$bench_times/stripped.dll"
i686-w64-mingw32-strip -o "$stripped" "$dll"
stripped_bytes="$(stat -c %s "$stripped")"

# --- The table --------------------------------------------------------------

# detail LABEL FIGURE REFERENCE: best and median wall time in seconds, each
# over the reference's, and, for a contender that times its own work, the
# median of that time over the reference's own ("-" for a native tool).
detail() {
    local label="$1" figure="$2" reference="$3" inside="-" inside_ratio="-"
    if has "$figure.inside"; then
        inside="$(seconds "$(median "$figure.inside")")"
        has "$reference.inside" && inside_ratio="$(ratio "$(median "$figure.inside")" "$(median "$reference.inside")")"
    fi
    printf '  %-50s %8s %8s %7s %7s %8s %7s\n' "$label" \
        "$(seconds "$(best "$figure")")" "$(seconds "$(median "$figure")")" \
        "$(ratio "$(best "$figure")" "$(best "$reference")")" \
        "$(ratio "$(median "$figure")" "$(median "$reference")")" "$inside" "$inside_ratio"
}
detail_header() {
    printf '%s\n  %-50s %8s %8s %7s %7s %8s %7s\n' "$1" "" "best s" "median s" "x best" "x med" "inside s" "x in"
}

# summary ID WHAT AGAINST BEST MEDIAN MARK MET
summary() {
    printf '| %-3s | %-46s | %-29s | %-16s | %-12s | %-10s | %-3s |\n' "$@"
}
# ratio_summary ID WHAT AGAINST FIGURE REFERENCE MARK: the ratio of the
# best times, and the median of the rounds' own ratios (each round runs
# every contender once, side by side), on which met is judged: the load of
# a shared machine drifts between rounds more than within one.
ratio_summary() {
    local best_ratio median_ratio met
    best_ratio="$(ratio "$(best "$4")" "$(best "$5")")"
    median_ratio="$(paired_median_ratio "$4" "$5")"
    met=no
    [ "$(meets "$median_ratio" "$6")" = 1 ] && met=yes
    summary "$1" "$2" "$3" "$best_ratio" "$median_ratio" "<= $6" "$met"
}

# inside_summary ID WHAT AGAINST FIGURE REFERENCE MARK: as ratio_summary, on
# the time each contender gives for its own work (MainPrefetch's call, the
# loop's), which is how a host sees the pass; met is judged on the median.
inside_summary() {
    ratio_summary "$1" "$2" "$3" "$4.inside" "$5.inside" "$6"
}

# The ratio a line of the JSON benchmark prints before its aim.
json_ratio() {
    echo "$json_output" | awk -v tag="$1" '$1 == tag {
        for (i = 2; i <= NF; i++) if ($i == "aim:") { print $(i - 1); exit } }'
}
json_summary() {
    local value met=no
    value="$(json_ratio "$1")"
    if [ -z "$value" ]; then
        summary "P4$2" "$3" "RapidJSON, same Wine run" "not printed" "" "<= $4" "-"
        return
    fi
    [ "$(meets "$value" "$4")" = 1 ] && met=yes
    summary "P4$2" "$3" "RapidJSON, same Wine run" "$value" "(best of)" "<= $4" "$met"
}

mib() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1048576 }'; }
tree_files() { wc -l <"${linux_list[$1]}"; }
tree_mib() { xargs -d '\n' stat -c %s <"${linux_list[$1]}" | awk '{ s += $1 } END { printf "%d", s / 1048576 }'; }

print_table() {
    echo "Benchmarks, $(date '+%Y-%m-%d %H:%M'), $(nproc) processors; $runs rounds of each figure, $((runs * 3)) of the cold and warm reads."
    echo "Wall time of each process, Wine start-up included (inside: the time the program gives for its own" \
        "work); an empty Win32 program takes" \
        "$(seconds "$(median wine-empty)") s (median). x: over the first row of the block."
    echo
    detail_header "P1 cold: $(tree_mib 4) MiB in $(tree_files 4) files, evicted before every run (then at most $(worst evicted-q4) % resident)"
    detail "minimal Win32 loop, sequential-scan hint" cold-loop_hint-q4 cold-loop_hint-q4
    detail "the pass" cold-run_pass-q4 cold-loop_hint-q4
    detail "minimal Win32 loop without the file-type query" cold-loop_no_type-q4 cold-loop_hint-q4
    detail "minimal Win32 loop, no hint" cold-loop_no_hint-q4 cold-loop_hint-q4
    detail "vmtouch -t (native)" cold-native_vmtouch-q4 cold-loop_hint-q4
    detail "cat (native)" cold-native_cat-q4 cold-loop_hint-q4
    echo "  resident after the pass: lowest $(best resident-run_pass-q4) % of the listed files' bytes (fincore)"
    echo
    detail_header "P2 warm: the same files, all in the cache"
    detail "minimal Win32 loop, sequential-scan hint" warm-loop_hint-q4 warm-loop_hint-q4
    detail "the pass" warm-run_pass-q4 warm-loop_hint-q4
    detail "minimal Win32 loop without the file-type query" warm-loop_no_type-q4 warm-loop_hint-q4
    detail "minimal Win32 loop, no hint" warm-loop_no_hint-q4 warm-loop_hint-q4
    detail "minimal Win32 loop, a fresh 1 MiB buffer per file" warm-loop_fresh_buffer-q4 warm-loop_hint-q4
    detail "cat (native)" warm-native_cat-q4 warm-loop_hint-q4
    echo
    # --- The mixed tree ---------------------------------------------------------
    detail_header "P1m cold: $(tree_mib mixed) MiB in $(tree_files mixed) files of 0.2 to 4 MiB, one folder entry, a keeper-list product"
    detail "minimal Win32 loop" cold-mixed_loop-qmixed cold-mixed_loop-qmixed
    detail "the pass" cold-run_mixed_pass-qmixed cold-mixed_loop-qmixed
    detail "minimal Win32 loop without the file-type query" cold-mixed_loop_no_type-qmixed cold-mixed_loop-qmixed
    detail "cat (native)" cold-native_cat-qmixed cold-mixed_loop-qmixed
    echo
    detail_header "P2m warm: the same files, all in the cache"
    detail "minimal Win32 loop" warm-mixed_loop-qmixed warm-mixed_loop-qmixed
    detail "the pass" warm-run_mixed_pass-qmixed warm-mixed_loop-qmixed
    detail "minimal Win32 loop without the file-type query" warm-mixed_loop_no_type-qmixed warm-mixed_loop-qmixed
    detail "cat (native)" warm-native_cat-qmixed warm-mixed_loop-qmixed
    echo
    # ---------------------------------------------------------------------------
    detail_header "P3 a folder entry over 100,000 files in 5,000 folders, every file filtered out"
    detail "minimal FindFirstFileA/FindNextFileA walk" walk-walk_minimal walk-walk_minimal
    detail "the pre-reader's folder entry" walk-entry_filtered walk-walk_minimal
    detail "minimal walk, each folder also opened (identity)" walk-walk_opening_folders walk-walk_minimal
    detail "find (native)" walk-native_find walk-walk_minimal
    echo
    echo "How the pass grows with the tree (medians in seconds; per GiB read)"
    printf '  %-9s %6s | %9s %9s %8s | %9s %9s %8s\n' "tree" "files" "cold pass" "cold loop" "pass/GiB" \
        "warm pass" "warm loop" "pass/GiB"
    local quarters size
    for quarters in 1 2 4; do
        size="$(tree_mib "$quarters")"
        printf '  %-9s %6s | %9s %9s %8s | %9s %9s %8s\n' "$size MiB" "$(tree_files "$quarters")" \
            "$(seconds "$(median "cold-run_pass-q$quarters")")" \
            "$(seconds "$(median "cold-loop_hint-q$quarters")")" \
            "$(awk -v t="$(median "cold-run_pass-q$quarters")" -v m="$size" 'BEGIN { printf "%.3f", t / 1e6 * 1024 / m }')" \
            "$(seconds "$(median "warm-run_pass-q$quarters")")" \
            "$(seconds "$(median "warm-loop_hint-q$quarters")")" \
            "$(awk -v t="$(median "warm-run_pass-q$quarters")" -v m="$size" 'BEGIN { printf "%.3f", t / 1e6 * 1024 / m }')"
    done
    echo
    print_growth
    if [ -n "$json_output" ]; then
        echo
        echo "P4 the JSON benchmark (scripts/bench-json.sh):"
        echo "$json_output" | sed 's/^/  /'
    fi
    echo
    echo "$start_time_output"
    echo
    echo "$disk_output"
    echo
    summary "#" "What" "Against" "ratio best" "ratio median" "Mark" "Met"
    summary "---" "---" "---" "---" "---" "---" "---"
    inside_summary P1 "cold pass, $(tree_mib 4) MiB in $(tree_files 4) files" "minimal Win32 loop, in-process" \
        cold-run_pass-q4 cold-loop_hint-q4 1.05
    local resident met=no
    resident="$(best resident-run_pass-q4)"
    [ "$(meets "$resident" 99 ge)" = 1 ] && met=yes
    summary P1 "pages resident after the cold pass (lowest)" "fincore" "$resident %" "" ">= 99 %" "$met"
    inside_summary P1m "cold pass, mixed tree" "minimal Win32 loop, in-process" \
        cold-run_mixed_pass-qmixed cold-mixed_loop-qmixed 1.05
    inside_summary P2 "warm pass (aim 1.05)" "minimal Win32 loop, in-process" warm-run_pass-q4 warm-loop_hint-q4 1.1
    inside_summary P2m "warm pass, mixed tree (aim 1.05)" "minimal Win32 loop, in-process" \
        warm-run_mixed_pass-qmixed warm-mixed_loop-qmixed 1.1
    ratio_summary P3 "folder entry, 100,000 files filtered out" "minimal FindFirstFileA walk" \
        walk-entry_filtered walk-walk_minimal 1.05
    if [ -n "$json_output" ]; then
        json_summary "(a)" a "JSON: load and Count" 0.33
        json_summary "(b)" b "JSON: load, every member as a string" 2
        json_summary "(c)" c "JSON: compact write" 2
    else
        summary P4 "JSON library" "RapidJSON" "left out" "" "" "-"
    fi
    if [ -n "$service_figures" ]; then
        local cycles lateness idle service_runs
        read -r cycles lateness idle service_runs <<<"$service_figures"
        met=no
        [ "$(meets "$lateness" 50)" = 1 ] && met=yes
        summary P5 "service \"$service_seconds\": $cycles cycles/interval, $service_runs runs" "due times" \
            "${lateness} ms late" "" "<= 50 ms" "$met"
        summary P5 "service: CPU while idle for $((service_seconds * service_intervals)) s" "GetProcessTimes" \
            "${idle} ms" "" "no busy wait" "$([ "$idle" -le $((service_seconds * service_intervals)) ] && echo yes || echo no)"
    else
        summary P5 "background service, short plan" "its own due times" "failed" "" "<= 50 ms" "no"
    fi
    local kind exponent
    for kind in products list keeper walk; do
        exponent="$(growth_exponent "$kind")"
        met=no
        [ "$exponent" != failed ] && [ "$(meets "$exponent" 1.2)" = 1 ] && met=yes
        summary P7 "growth of the $kind row, two largest sizes" "its own smaller size" "exponent $exponent" "" \
            "<= 1.2" "$met"
    done
    met=no
    [ "$(meets "$(mib "$dll_bytes")" 1.5)" = 1 ] && met=yes
    summary P6 "RAVuzEziZudevu.dll (stripped: $(mib "$stripped_bytes") MiB)" "-" "$(mib "$dll_bytes") MiB" "" \
        "<= 1.5 MiB" "$met"
    echo "Met: judged on the median of the rounds' own ratios (ratio median; each round times every contender"
    echo "once); P4 gives the JSON benchmark's best-of ratios."
    echo "P1 and P2: MainPrefetch's own time (prefetchctl run's elapsed) against the loop's own time (its elapsed),"
    echo "the \"inside\" columns above; the wall times beside them also hold each process's start and end (for"
    echo "prefetchctl its own start and the loading and unloading of the DLL), which no pass can change."
}

print_table | tee "$results_new"

# --- The merge of a large prefetch list ----------------------------------------
# A product's lines sorted into its merged list: 100,000 distinct lines in
# descending order (and ascending, and 200,000), against adding them one by
# one as the sorted list's Add does. Printed after the table.
progress "list merge"
{
    echo
    echo "List merge (list_merge_bench.exe; merges best of 3 rounds):"
    wine "$bin/list_merge_bench.exe" 100000 | tr -d '\r' | sed 's/^/  /'
} | tee -a "$results_new"
finish_results
# ---------------------------------------------------------------------------
