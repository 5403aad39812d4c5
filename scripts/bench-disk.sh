#!/usr/bin/env bash
# Start times of real programs on the simulated disk (testbed/simdisk): for
# each disk model and each program, the start timed cold, warmed and hot,
# and the pass that warms it beside the disk's own time for the same reads.
#
#   scripts/bench-disk.sh [--disk MODELS] [--rounds N] [--programs NAMES] [--no-learned]
#   --disk MODELS     hdd, ssd, nvme, a list of them ("hdd ssd") or all
#                     (default: hdd ssd)
#   --rounds N        rounds of each condition, in rotating order (default 5)
#   --programs NAMES  of tsc 7z ffmpeg start (default: all four)
#   --no-learned      leave out the lists compared on hdd (below)
#
# The products (scripts/realprograms.sh, and the start probe of
# scripts/start-time.sh) are made once in $BUILD_DIR/simdisk-backing, the
# simulated disk's backing folder, which is mounted at C:\SimDisk of the
# Wine prefix WINEPREFIX (default $BUILD_DIR/bench-prefix) and listed in
# that prefix's repository store as disk-tsc, disk-7z, disk-ffmpeg and
# disk-start.
#   cold    the product's files evicted from the page cache (sync, then
#           posix_fadvise DONTNEED on every file of the mount),
#   warmed  evicted, then one pass for the product (prefetchctl run ID, the
#           library's MainPrefetch), then the start,
#   hot     every file of the product read once before the start.
# A start is the whole process (or two, for 7z), timed with the Wine server
# kept running; its exit code and output are checked each time. Where the
# machine has no FUSE device, the table says so and the script ends well.
#
# On hdd, each real program's start is also learned once (prefetchctl learn,
# one real start, two for 7z, merged) into a list of its own, and the warmed
# start is timed with that list in place of the product's, and with a folder
# entry over the install folder (for tsc, whose own list is written by hand,
# beside that one): the files and bytes each list makes the pass read, the
# pass's time and the warmed start against hot. The mark: the learned list's
# warmed start at most 1.1 x hot, as the folder entry's, while its pass reads
# fewer bytes.
# Progress goes to standard error, the table to standard output.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bin="$build/bin"
models="hdd ssd"
rounds=5
programs="tsc 7z ffmpeg start"
learned=1
usage() {
    sed -n '6,12p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
        --disk) [ $# -ge 2 ] || usage; models="$2"; shift 2 ;;
        --rounds) [ $# -ge 2 ] || usage; rounds="$2"; shift 2 ;;
        --programs) [ $# -ge 2 ] || usage; programs="$2"; shift 2 ;;
        --no-learned) learned=0; shift ;;
        *) usage ;;
    esac
done
[ "$models" = all ] && models="hdd ssd nvme"
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "bench-disk: --rounds takes a whole number above 0, not '$rounds'" >&2; exit 2; }
for model in $models; do
    case "$model" in hdd | ssd | nvme) ;; *) echo "bench-disk: unknown disk model '$model' (hdd, ssd, nvme, all)" >&2; exit 2 ;; esac
done
for program in $programs; do
    case "$program" in tsc | 7z | ffmpeg | start) ;; *) echo "bench-disk: unknown program '$program' (tsc, 7z, ffmpeg, start)" >&2; exit 2 ;; esac
done

progress() { echo "bench-disk: $*" >&2; }

if ! why="$("$root/scripts/simdisk.sh" check)"; then
    echo "Start times on the simulated disk: left out, $why."
    exit 0
fi
BUILD_DIR="$build" "$root/scripts/simdisk.sh" build
for file in prefetchctl.exe RAVuzEziZudevu.dll QXAppRepo.dll startprobe/main.exe; do
    if [ ! -f "$bin/$file" ]; then
        progress "building into $build"
        BUILD_DIR="$build" "$root/scripts/build.sh" >/dev/null
        break
    fi
done

export WINEPREFIX="${WINEPREFIX:-$build/bench-prefix}"
"$root/scripts/wine/wine-prefix.sh" "$WINEPREFIX"
. "$root/scripts/wine/wine-env.sh"
drive_c="$WINEPREFIX/drive_c"
mountpoint="$drive_c/SimDisk"
backing="$build/simdisk-backing"
figures="$(mktemp -d)"
own_server=0
mounted=0
cleanup() {
    if [ "$mounted" = 1 ]; then BUILD_DIR="$build" "$root/scripts/simdisk.sh" unmount "$mountpoint" || true; fi
    if [ "$own_server" = 1 ]; then wineserver -k 2>/dev/null || true; fi
    if [ -n "${BENCH_DISK_KEEP:-}" ]; then cp -r "$figures" "$BENCH_DISK_KEEP"; fi; rm -rf "$figures"
}
trap cleanup EXIT
# One persistent server for the rounds, unless one runs already: without
# it every start would boot the prefix's services again.
if wineserver -p 60 </dev/null >/dev/null 2>&1; then own_server=1; fi
wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true

# --- The products and their repository entries ------------------------------
declare -A folder_of=([tsc]=Tsc [7z]=SevenZip [ffmpeg]=FFmpeg [start]=Start)
declare -A label_of=([tsc]="TypeScript compiler on Node (tsc)" [7z]="7-Zip listing and testing (7za)"
    [ffmpeg]="FFmpeg decoding a clip (ffmpeg)" [start]="start probe (main.exe)")
mkdir -p "$backing" "$mountpoint"
# A disk left mounted by a run that was broken off.
BUILD_DIR="$build" "$root/scripts/simdisk.sh" unmount "$mountpoint" 2>/dev/null || true
progress "setting up the products in $backing"
for program in $programs; do
    case "$program" in
        start) "$root/scripts/start-time.sh" setup "$backing/Start" "$bin/startprobe" >&2 ;;
        *) BUILD_DIR="$build" "$root/scripts/realprograms.sh" setup "$program" "$backing/${folder_of[$program]}" >&2 ;;
    esac
done
# The lists compared on hdd wait in $backing/Lists/PROGRAM/, outside the
# product folders (a folder entry would read them, and a pass merges every
# list of QXPrefetch\): own.spf is the product's own list, folder.spf a
# folder entry over the install folder, learned.spf what prefetchctl learn
# made of a real start. Only one of them lies in QXPrefetch\ at a time.
declare -A own_list_of=([tsc]=hand [7z]=folder [ffmpeg]=folder)
compared=""
if [ "$learned" = 1 ] && [[ " $models " == *" hdd "* ]]; then
    for program in $programs; do [ "$program" = start ] || compared="$compared $program"; done
fi
for program in $programs; do
    [ "$program" = start ] && continue
    lists="$backing/Lists/$program" prefetch="$backing/${folder_of[$program]}/QXPrefetch"
    mkdir -p "$lists"
    # A list that a broken-off run left in place would be merged into every pass.
    find "$prefetch" -mindepth 1 ! -name "$program.spf" -delete
    cp "$prefetch/$program.spf" "$lists/own.spf"
    printf '%%BINHOME%%\\*\r\n' >"$lists/folder.spf"
    [ "$program" = tsc ] && cp "$prefetch/$program.spf" "$lists/hand.spf"
done
repository="$drive_c/Talwick/KDEnvUpdate"
mkdir -p "$repository"
cp "$bin/QXAppRepo.dll" "$repository/"
store="$repository/QXAppRepo.store"
touch "$store"
# This script's own entries replace those of an earlier run; the others stay.
awk '/^\[/ { keep = ($0 !~ /^\[disk-/) } keep' "$store" >"$figures/store"
{
    cat "$figures/store"
    printf '[disk-tsc]\r\nversion=5.9\r\npath=C:\\SimDisk\\Tsc\\\r\ninfo=Name=tsc;Main=node.exe\r\n'
    printf '[disk-7z]\r\nversion=5.2\r\npath=C:\\SimDisk\\SevenZip\\\r\ninfo=Name=7z;Main=7za.exe\r\n'
    printf '[disk-ffmpeg]\r\nversion=4.1\r\npath=C:\\SimDisk\\FFmpeg\\\r\ninfo=Name=ffmpeg;Main=ffmpeg.exe\r\n'
    printf '[disk-start]\r\nversion=1.0\r\npath=C:\\SimDisk\\Start\\\r\ninfo=Name=start;Main=main.exe\r\n'
} >"$store"

# --- One condition of one program -------------------------------------------
now_us() { echo "${EPOCHREALTIME/[.,]/}"; }
# A measurement's figures wait in .pending until it is known to be
# undisturbed (see measure below).
record() { echo "$1 $2" >>"$figures/.pending"; }
cached_kib() { awk '$1 == "Cached:" { print $2 }' /proc/meminfo; }
# From the end of a condition's preparation to the end of its start, the
# page cache should not shrink: when it does by more than 64 MiB, another
# process on this shared machine evicted or deleted files (Wine's own, or
# the product's), and the measurement is taken again.
watch() { watch_from="$(cached_kib)"; }
disturbed_if_shrunk() { [ "$(cached_kib)" -ge $((watch_from - 65536)) ] || disturbed=1; }
product_files() { find "$mountpoint/${folder_of[$1]}" -type f ! -path '*/QXPrefetch/*'; }
evict() {
    sync
    product_files "$1" | while read -r file; do dd if="$file" iflag=nocache count=0 status=none; done
}
cache_all() { product_files "$1" | while read -r file; do cat "$file" >/dev/null; done; }
stats() { BUILD_DIR="$build" "$root/scripts/simdisk.sh" stats "$mountpoint" "$@"; }
stat_field() { echo "$1" | sed -n "s/^$2: //p"; }

# start PROGRAM FIGURE: one start, its wall time (ms) recorded under FIGURE.
start() {
    local program="$1" begin end windows="C:\\SimDisk\\${folder_of[$1]}"
    begin="$(now_us)"
    case "$program" in
        start)
            wine "$windows\\main.exe" </dev/null >"$figures/.out" 2>&1 ||
                { echo "bench-disk: main.exe failed: $(head -c 400 "$figures/.out")" >&2; exit 1; }
            grep -q '^start: ' "$figures/.out" ||
                { echo "bench-disk: main.exe printed no start line: $(head -c 400 "$figures/.out")" >&2; exit 1; }
            ;;
        *) BUILD_DIR="$build" "$root/scripts/realprograms.sh" start "$program" "$mountpoint/${folder_of[$program]}" \
            "$windows" "$figures/.out" ;;
    esac
    end="$(now_us)"
    disturbed_if_shrunk
    record "$2" "$(((end - begin) / 1000))"
}

measure_cold() {
    local s
    evict "$1"
    stats --reset >/dev/null
    watch
    start "$1" "$2-$1-cold"
    s="$(stats)"
    record "$2-$1-cold-busy" "$(($(stat_field "$s" busy_ns) / 1000000))"
}
measure_warmed() {
    local begin end s
    evict "$1"
    stats --reset >/dev/null
    begin="$(now_us)"
    pass "$1"
    end="$(now_us)"
    watch
    s="$(stats --reset)"
    record "$2-$1-pass-wall" "$(((end - begin) / 1000))"
    local own
    own="$(pass_elapsed "$figures/.pass")"
    record "$2-$1-pass" "$own"
    record "$2-$1-pass-busy" "$(($(stat_field "$s" busy_ns) / 1000000))"
    record "$2-$1-pass-span" "$(($(stat_field "$s" span_ns) / 1000000))"
    record "$2-$1-pass-bytes" "$(stat_field "$s" bytes)"
    record "$2-$1-pass-requests" "$(stat_field "$s" requests)"
    record "$2-$1-pass-accesses" "$(stat_field "$s" accesses)"
    record "$2-$1-pass-inflight" "$(stat_field "$s" max_in_flight)"
    # The files the pass read, for the native reader below.
    product_files "$1" | xargs -d '\n' fincore --bytes --noheadings --output RES,FILE |
        awk '$1 > 0 { sub(/^ *[0-9]+ +/, ""); print }' | sort >"$figures/$1-read-files"
    start "$1" "$2-$1-warmed"
    # What the warmed start still had to read from the disk: what the pass
    # left out, or what was evicted again before the start.
    s="$(stats)"
    record "$2-$1-warmed-busy" "$(($(stat_field "$s" busy_ns) / 1000000))"
    record "$2-$1-warmed-requests" "$(stat_field "$s" requests)"
    # The pass read every file the start reads (each list was checked so):
    # more than 10 ms of the disk's time now means that something evicted
    # them in between.
    [ "$(stat_field "$s" busy_ns)" -le 10000000 ] || disturbed=1
}
# The least a reader can do on this disk: dd with 1 MiB reads over the files
# the pass read, one after another, natively; records its wall time and the
# disk's busy time and span for it.
measure_native() {
    local begin end s file
    [ -s "$figures/$1-read-files" ] || return 0
    evict "$1"
    stats --reset >/dev/null
    watch
    begin="$(now_us)"
    while read -r file; do dd if="$file" of=/dev/null bs=1M status=none; done <"$figures/$1-read-files"
    end="$(now_us)"
    disturbed_if_shrunk
    s="$(stats)"
    record "$2-$1-native" "$(((end - begin) / 1000))"
    record "$2-$1-native-busy" "$(($(stat_field "$s" busy_ns) / 1000000))"
    record "$2-$1-native-span" "$(($(stat_field "$s" span_ns) / 1000000))"
}

# pass PROGRAM: one pass for the product, its output in $figures/.pass. Exit
# code 3 says only that, with the debug log off and --no-account, nothing
# tells what the pass read: the disk's statistics do here.
pass() {
    local code=0
    wine "$bin/prefetchctl.exe" run "disk-$1" --no-account </dev/null >"$figures/.pass" 2>&1 || code=$?
    [ "$code" = 0 ] || [ "$code" = 3 ] ||
        { echo "bench-disk: the pass for disk-$1 failed (exit code $code): $(head -c 400 "$figures/.pass")" >&2; exit 1; }
}
# pass_elapsed FILE: MainPrefetch's own time (ms) that prefetchctl printed.
pass_elapsed() {
    local elapsed
    elapsed="$(tr -d '\r' <"$1" | sed -n 's/^.*elapsed[: ]*\([0-9.]*\) s.*$/\1/p' | head -n 1)"
    [ -n "$elapsed" ] || { echo "bench-disk: the pass printed no elapsed time: $(head -c 400 "$1")" >&2; exit 1; }
    awk -v s="$elapsed" 'BEGIN { printf "%d", s * 1000 }'
}
measure_hot() {
    cache_all "$1"
    # The same pass over the cached product: what it costs without the disk
    # (finding the product, its lists, copying the cached bytes).
    pass "$1"
    local own
    own="$(pass_elapsed "$figures/.pass")"
    record "$2-$1-pass-cached" "$own"
    watch
    start "$1" "$2-$1-hot"
}

# measure CONDITION PROGRAM MODEL: one measurement, taken again (twice at
# most) when it was disturbed; the count of those goes into the table.
measure() {
    local attempt name value
    for ((attempt = 1; attempt <= 3; attempt++)); do
        : >"$figures/.pending"
        disturbed=0
        "measure_$1" "$2" "$3"
        if [ "$disturbed" = 0 ] || [ "$attempt" = 3 ]; then break; fi
        echo "$1" >>"$figures/$3-$2-retried"
        progress "$3, $2: the $1 measurement was disturbed (the page cache shrank, or the warmed start read again what the pass had read); taking it again"
    done
    while read -r name value; do echo "$value" >>"$figures/$name"; done <"$figures/.pending"
}

# --- The lists compared on hdd ------------------------------------------------
# use_list PROGRAM LIST: LIST (own, folder, hand or learned) becomes the
# product's only list, through the mount.
use_list() {
    local prefetch="$mountpoint/${folder_of[$1]}/QXPrefetch"
    find "$prefetch" -mindepth 1 -delete
    if [ "$2" = own ]; then cp "$mountpoint/Lists/$1/own.spf" "$prefetch/$1.spf"
    else cp "$mountpoint/Lists/$1/$2.spf" "$prefetch/$2.spf"; fi
}
# learn_list PROGRAM: the learned list, from one real start of PROGRAM (two
# for 7z, the second merged), as realprograms.sh starts it; its summary goes
# to $figures/PROGRAM-learn.
learn_list() {
    local product="C:\\SimDisk\\${folder_of[$1]}" folder="$mountpoint/${folder_of[$1]}" status=0
    local out="C:\\SimDisk\\Lists\\$1\\learned.spf"
    learn() {
        wine "$bin/prefetchctl.exe" learn "$product" --out "$out" --seconds 60 "$@" \
            </dev/null >"$figures/.learn" 2>&1 || status=$?
        tr -d '\r' <"$figures/.learn" >>"$figures/$program-learn"
        [ "$status" = 0 ] || { echo "bench-disk: prefetchctl learn for disk-$program ended with $status:" \
            "$(tr -d '\r' <"$figures/.learn" | head -c 600)" >&2; exit 1; }
    }
    local program="$1"
    : >"$figures/$program-learn"
    case "$program" in
        tsc)
            rm -rf "$folder/project/out"
            learn --force -- "$product\\node.exe" "$product\\node_modules\\typescript\\lib\\tsc.js" -p "$product\\project"
            [ -f "$folder/project/out/main.js" ] ||
                { echo "bench-disk: the compiler's start under learn wrote no out/main.js" >&2; exit 1; }
            ;;
        7z)
            learn --force -- "$product\\7za.exe" l "$product\\data\\sample.7z"
            learn --merge -- "$product\\7za.exe" t "$product\\data\\sample.7z"
            grep -q 'Everything is Ok' "$figures/$program-learn" ||
                { echo "bench-disk: 7za t under learn did not test the archive" >&2; exit 1; }
            ;;
        ffmpeg)
            learn --force -- "$product\\ffmpeg.exe" -nostdin -hide_banner -i "$product\\data\\clip.avi" -f null -
            grep -q 'frame= *250 ' "$figures/$program-learn" ||
                { echo "bench-disk: ffmpeg under learn did not decode 250 frames" >&2; exit 1; }
            ;;
    esac
}
# list_totals PROGRAM LIST: what a pass over the product with LIST reads, by
# prefetchctl check (its dry run): "FILES BYTES" into $figures/hdd-LIST-PROGRAM-check.
list_totals() {
    local status=0
    wine "$bin/prefetchctl.exe" check "disk-$1" </dev/null >"$figures/.check" 2>&1 || status=$?
    [ "$status" = 0 ] || { echo "bench-disk: check of disk-$1 with its $2 list ended with $status:" \
        "$(tr -d '\r' <"$figures/.check" | head -c 600)" >&2; exit 1; }
    tr -d '\r' <"$figures/.check" | awk '$1 == "files:" { f = $2 } $1 == "bytes:" { b = $2 } END { print f, b }' \
        >"$figures/hdd-$2-$1-check"
}
# The lists of PROGRAM that the rounds time beside the product's own.
other_lists() {
    case "$1" in tsc) echo folder learned ;; *) echo learned ;; esac
}

# --- The rounds ---------------------------------------------------------------
for model in $models; do
    BUILD_DIR="$build" "$root/scripts/simdisk.sh" mount "$model" "$backing" "$mountpoint"
    mounted=1
    # The backing folder in the page cache, so that only the model's time
    # counts (evicting the mount's files leaves the backing folder's).
    find "$backing" -type f -exec cat {} + >/dev/null
    stat_field "$(stats)" description >"$figures/$model-description"
    for program in $programs; do
        # One start first, untimed: Wine's own files come into the cache.
        measure hot "$program" "$model-untimed"
        comparing=0
        if [ "$model" = hdd ] && [[ " $compared " == *" $program "* ]]; then
            comparing=1
            progress "hdd, $program: learning its start (prefetchctl learn)"
            learn_list "$program"
            for list in own $(other_lists "$program"); do
                use_list "$program" "$list"
                [ "$list" = own ] && list="${own_list_of[$program]}"
                list_totals "$program" "$list"
            done
            use_list "$program" own
        fi
        conditions=(cold warmed hot)
        for ((round = 0; round < rounds; round++)); do
            progress "$model, $program, round $((round + 1)) of $rounds"
            for ((i = 0; i < 3; i++)); do
                measure "${conditions[(i + round) % 3]}" "$program" "$model"
            done
            measure native "$program" "$model"
            # The other lists, after the native reader (which reads what the
            # product's own list made the pass read).
            if [ "$comparing" = 1 ]; then
                for list in $(other_lists "$program"); do
                    use_list "$program" "$list"
                    measure warmed "$program" "$model-$list"
                done
                use_list "$program" own
            fi
        done
    done
    BUILD_DIR="$build" "$root/scripts/simdisk.sh" unmount "$mountpoint"
    mounted=0
done

# --- The table ------------------------------------------------------------------
median() {
    sort -g "$figures/$1" | awk '{ v[NR] = $1 } END {
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
seconds() { awk -v v="$1" 'BEGIN { printf "%.3f", v / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }
share() { awk -v c="$1" -v w="$2" -v h="$3" 'BEGIN { if (c - h <= 0) print "-"; else printf "%.2f", (c - w) / (c - h) }'; }
at_most() { awk -v v="$1" -v m="$2" 'BEGIN { print (v != "-" && v <= m) ? "yes" : "no" }'; }
at_least() { awk -v v="$1" -v m="$2" 'BEGIN { print (v != "-" && v >= m) ? "yes" : "no" }'; }

declare -A list_label_of=([folder]="folder entry over the folder" [hand]="written by hand" [learned]="learned (prefetchctl learn)")
# key PROGRAM LIST: the prefix of the figures of PROGRAM's warmed start with LIST.
key() { if [ "$2" = "${own_list_of[$1]}" ]; then echo "hdd-$1"; else echo "hdd-$2-$1"; fi; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
lists_table() {
    local program list f check
    echo
    echo "  Lists compared on hdd: the warmed start with a folder entry over the install folder, with the list"
    echo "  prefetchctl learn made of one real start (7z: two, merged) and, for tsc, with its list written by hand."
    echo "  files, MiB: what the list makes the pass read (prefetchctl check); disk MiB: what the pass read from"
    echo "  the disk; still read: the warmed start's requests to the disk; hot as in the table above."
    printf '  %-8s %-30s %6s %7s %8s %6s %7s %6s %6s %6s\n' "" list files MiB "disk MiB" pass warmed hot w/hot "still"
    for program in $compared; do
        for list in folder hand learned; do
            [ "$list" = hand ] && [ "${own_list_of[$program]}" != hand ] && continue
            f="$(key "$program" "$list")"
            read -r check_files check_bytes <"$figures/hdd-$list-$program-check"
            printf '  %-8s %-30s %6s %7s %8s %6s %7s %6s %6s %6s\n' "$( [ "$list" = folder ] && echo "$program")" \
                "${list_label_of[$list]}" "$check_files" "$(mib "$check_bytes")" "$(mib "$(median "$f-pass-bytes")")" \
                "$(seconds "$(median "$f-pass")")" "$(seconds "$(median "$f-warmed")")" \
                "$(seconds "$(median "hdd-$program-hot")")" "$(ratio "$(median "$f-warmed")" "$(median "hdd-$program-hot")")" \
                "$(median "$f-warmed-requests")"
        done
    done
    echo "  The learned lists (prefetchctl learn's summary): $(for program in $compared; do
        printf '%s %s lines, left out below the Windows folder %s; ' "$program" \
            "$(sed -n 's/^wrote .*: \([0-9]*\) lines.*$/\1/p' "$figures/$program-learn" | tail -n 1)" \
            "$(sed -n 's/^ *left out, below the Windows folder[^:]*: //p' "$figures/$program-learn" | paste -sd + -)"
    done | sed 's/; $//')."
    echo "  Measurements taken again: $(for program in $compared; do for list in $(other_lists "$program"); do
        printf '%s %s %s; ' "$program" "$list" "$( [ -f "$figures/hdd-$list-$program-retried" ] &&
            wc -l <"$figures/hdd-$list-$program-retried" || echo 0)"; done; done | sed 's/; $//') (the table's own above)."
    echo "  Mark: the learned list's warmed start at most 1.1 x hot, as the folder entry's, while its pass reads fewer bytes."
    for program in $compared; do
        local learned_key folder_key lc fc lb fb fewer met
        learned_key="$(key "$program" learned)" folder_key="$(key "$program" folder)"
        lc="$(ratio "$(median "$learned_key-warmed")" "$(median "hdd-$program-hot")")"
        fc="$(ratio "$(median "$folder_key-warmed")" "$(median "hdd-$program-hot")")"
        read -r _ lb <"$figures/hdd-learned-$program-check"
        read -r _ fb <"$figures/hdd-folder-$program-check"
        # Fewer by less than 1 %: the folder holds little but what the start
        # reads (its list file, say), and there is no saving to show.
        fewer="$(awk -v l="$lb" -v f="$fb" 'BEGIN { print (l < 0.99 * f) ? "yes" : (l < f) ? "by under 1 %" : "no" }')"
        met=no
        if [ "$(at_most "$lc" 1.1)" = yes ] && [ "$(at_most "$fc" 1.1)" = yes ]; then
            case "$fewer" in
                yes) met=yes ;;
                "by under 1 %") met="no saving to show: the folder holds next to nothing the start does not read" ;;
            esac
        fi
        printf '  %-8s learned %s x hot: %-3s  folder entry %s x hot: %-3s  bytes %s of %s MiB (%s): fewer %-3s  mark met: %s\n' \
            "$program" "$lc" "$(at_most "$lc" 1.1)" "$fc" "$(at_most "$fc" 1.1)" "$(mib "$lb")" "$(mib "$fb")" \
            "$(awk -v l="$lb" -v f="$fb" 'BEGIN { d = f - l
                if (d >= 1048576) printf "%.0f %%, %.1f MiB fewer", 100 * l / f, d / 1048576
                else printf "%d bytes fewer", d }')" "$fewer" "$met"
    done
}

echo "Start times on the simulated disk (testbed/simdisk), $(date '+%Y-%m-%d %H:%M'); medians of $rounds rounds in"
echo "rotating order, seconds, each start a whole process with the Wine server running."
echo "cold: the product's files evicted; warmed: evicted, then one pass (prefetchctl run, MainPrefetch); hot: all cached."
echo "removed: the share of the cold start's disk wait that the pass removes, (cold - warmed) / (cold - hot)."
echo "pass: MainPrefetch's own time; busy: the simulated disk's busy time for the pass's reads; use: that busy"
echo "time over the span from the pass's first read request to the end of its last; MiB and requests: what it read."
for model in $models; do
    echo
    echo "Disk model $model: $(cat "$figures/$model-description")"
    printf '  %-36s %6s %6s %6s %8s %9s %7s | %6s %6s %6s %6s %6s %8s\n' "" cold warmed hot "benefit" "closeness" \
        removed "pass" "busy" "p/busy" "use" "MiB" requests
    for program in $programs; do
        f="$model-$program"
        cold="$(median "$f-cold")" warmed="$(median "$f-warmed")" hot="$(median "$f-hot")"
        pass="$(median "$f-pass")" busy="$(median "$f-pass-busy")"
        printf '  %-36s %6s %6s %6s %8s %9s %7s | %6s %6s %6s %6s %6s %8s\n' "${label_of[$program]}" \
            "$(seconds "$cold")" "$(seconds "$warmed")" "$(seconds "$hot")" "$(ratio "$cold" "$warmed")" \
            "$(ratio "$warmed" "$hot")" "$(share "$cold" "$warmed" "$hot")" "$(seconds "$pass")" \
            "$(seconds "$busy")" "$(ratio "$pass" "$busy")" "$(ratio "$busy" "$(median "$f-pass-span")")" \
            "$(awk -v b="$(median "$f-pass-bytes")" 'BEGIN { printf "%.1f", b / 1048576 }')" \
            "$(median "$f-pass-requests")"
    done
    echo "  The cold start kept the disk busy for: $(for program in $programs; do printf '%s %s s; ' "$program" \
        "$(seconds "$(median "$model-$program-cold-busy")")"; done | sed 's/; $//')."
    echo "  The warmed start still read from the disk: $(for program in $programs; do printf '%s %s requests, %s s busy; ' \
        "$program" "$(median "$model-$program-warmed-requests")" \
        "$(seconds "$(median "$model-$program-warmed-busy")")"; done | sed 's/; $//')."
    echo "  dd (1 MiB reads, native) over the files the pass read: $(for program in $programs; do printf '%s %s s, busy %s s, use %s; ' \
        "$program" "$(seconds "$(median "$model-$program-native")")" "$(seconds "$(median "$model-$program-native-busy")")" \
        "$(ratio "$(median "$model-$program-native-busy")" "$(median "$model-$program-native-span")")"; done | sed 's/; $//')."
    echo "  Measurements taken again, disturbed by another process evicting or deleting files on this machine: $(for program in $programs; do printf '%s %s; ' "$program" "$( [ -f "$figures/$model-$program-retried" ] && sort "$figures/$model-$program-retried" | uniq -c | awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2 }' || echo none)"; done | sed 's/; $//')."
    echo "  The same pass over the cached product takes: $(for program in $programs; do printf '%s %s s; ' "$program" \
        "$(seconds "$(median "$model-$program-pass-cached")")"; done | sed 's/; $//') (finding it, its lists, the copying)."
    if [ "$model" = hdd ]; then
        echo "  Marks on the spinning disk: closeness <= 1.1, removed >= 0.9, pass <= 1.1 x disk busy."
        for program in $programs; do
            f="$model-$program"
            cold="$(median "$f-cold")" warmed="$(median "$f-warmed")" hot="$(median "$f-hot")"
            closeness="$(ratio "$warmed" "$hot")" removed="$(share "$cold" "$warmed" "$hot")"
            pass_ratio="$(ratio "$(median "$f-pass")" "$(median "$f-pass-busy")")"
            printf '  %-36s closeness %s: %-3s  removed %s: %-3s  pass/busy %s: %-3s  (pass/dd %s)\n' \
                "${label_of[$program]}" "$closeness" "$(at_most "$closeness" 1.1)" "$removed" \
                "$(at_least "$removed" 0.9)" "$pass_ratio" "$(at_most "$pass_ratio" 1.1)" \
                "$(ratio "$(median "$f-pass")" "$(median "$f-native")")"
        done
        [ -n "$compared" ] && lists_table
    else
        in_flight="$(sed -n 's/.*, \([0-9]*\) requests in flight.*/\1/p' "$figures/$model-description")"
        echo "  The pass reads one file at a time, one request after another: of the $in_flight requests this disk"
        echo "  can serve at once it kept at most $(for program in $programs; do sort -g "$figures/$model-$program-pass-inflight" | tail -n 1; done | sort -g | tail -n 1) in flight (the kernel's read-ahead), so its time"
        echo "  is the disk's time for one request after another, not the disk's best."
    fi
done
