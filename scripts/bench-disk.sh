#!/usr/bin/env bash
# Start times of real programs on the simulated disk (testbed/simdisk): for
# each disk model and each program, the start timed cold, warmed and hot,
# and the pass that warms it beside dd reading the same files in the same
# order.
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
#           posix_fadvise DONTNEED on every file of the mount) and the disk
#           reset (it cannot see an eviction: the reset makes it forget
#           where its head and its cache were),
#   warmed  evicted, then one pass for the product (prefetchctl run ID, the
#           library's MainPrefetch), then the start,
#   hot     every file of the product read once before the start.
# A start is the whole process (or two, for 7z), timed with the Wine server
# kept running; its exit code and output are checked each time. The pass's
# peer is dd with 1 MiB reads over the files the pass read, in the order
# the disk saw it read them (mark: the pass at most 1.05 x dd); beside it,
# dd over the same files in their order on the platter. A measurement is
# taken again only when another process disturbed it (the page cache
# shrank), and the table says which, in which round and why. Where the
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
# Progress goes to standard error, the table to standard output and to
# $BUILD_DIR/bench/disk-starts.txt, every measurement (per round) to
# $BUILD_DIR/bench/disk-starts.json; both are replaced only by a run that
# finished, and a run that fails exits non-zero.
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
# The measurements and their retakes; below, the primitives they use.
. "$root/scripts/bench-disk-rounds.sh"
product_files() { find "$mountpoint/${folder_of[$1]}" -type f ! -path '*/QXPrefetch/*'; }
# Evicted, and the disk reset: it cannot see an eviction, so the reset is
# what makes it forget where its head and its cache were.
evict() {
    sync
    product_files "$1" | while read -r file; do dd if="$file" iflag=nocache count=0 status=none; done
    stats --reset >/dev/null
}
cache_all() { product_files "$1" | while read -r file; do cat "$file" >/dev/null; done; }
stats() { BUILD_DIR="$build" "$root/scripts/simdisk.sh" stats "$mountpoint" "$@"; }
pass_order() { BUILD_DIR="$build" "$root/scripts/simdisk.sh" order "$mountpoint"; }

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
        round=0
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
            measure platter "$program" "$model"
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
# verdict VALUE OP LIMIT: "VALUE OP LIMIT: yes|no", VALUE to three places and
# compared as printed, so that the figure shown is the figure judged.
verdict() {
    awk -v v="$1" -v op="$2" -v m="$3" 'BEGIN {
        if (v == "-") { printf "- %s %s: no", op, m; exit }
        shown = sprintf("%.3f", v); ok = (op == "<=") ? (shown + 0 <= m + 0) : (shown + 0 >= m + 0)
        printf "%s %s %s: %s", shown, op, m, ok ? "yes" : "no" }'
}
ratio3() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.3f", a / b }'; }
share3() { awk -v c="$1" -v w="$2" -v h="$3" 'BEGIN { if (c - h <= 0) print "-"; else printf "%.3f", (c - w) / (c - h) }'; }
# say TEXT: a paragraph of the table's notes, wrapped to 100 columns.
say() { echo "$*" | fold -s -w 96 | sed 's/ *$//; s/^/  /'; }
# retakes_of KEY: the retakes of KEY's measurements, by condition with
# their rounds, and why ("none" without any).
retakes_of() {
    local file="$figures/$1-retakes"
    if [ ! -s "$file" ]; then echo none; return; fi
    awk -F '\t' '
        !($1 in rounds) { order[++conditions] = $1 }
        { rounds[$1] = rounds[$1] (rounds[$1] == "" ? "" : ", ") $2; taken[$1]++; count++ }
        match($3, /shrank by [0-9]+ MiB/) {
            mib = substr($3, RSTART + 10, RLENGTH - 14) + 0
            if (low == "" || mib < low) low = mib
            if (mib > high) high = mib
            next
        }
        { other[$3] = 1 }
        END {
            printf "%d (", count
            for (i = 1; i <= conditions; i++)
                printf "%s%s round%s %s", (i > 1 ? "; " : ""), order[i], (taken[order[i]] > 1 ? "s" : ""), rounds[order[i]]
            printf ")"
            if (low != "") printf ", the page cache shrank by %s%s MiB", low, (high > low ? " to " high : "")
            for (why in other) printf "; %s", why
        }' "$file"
}

declare -A list_label_of=([folder]="folder entry over the folder" [hand]="written by hand" [learned]="learned (prefetchctl learn)")
# key PROGRAM LIST: the prefix of the figures of PROGRAM's warmed start with LIST.
key() { if [ "$2" = "${own_list_of[$1]}" ]; then echo "hdd-$1"; else echo "hdd-$2-$1"; fi; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
lists_table() {
    local program list f check
    echo
    say "Lists compared on hdd: the warmed start with a folder entry over the install folder, with the" \
        "list prefetchctl learn made of one real start (7z: two, merged) and, for tsc, with its list" \
        "written by hand. files, MiB: what the list makes the pass read (prefetchctl check); disk MiB:" \
        "what the pass read from the disk; w/hot: warmed / hot; still: the warmed start's requests to" \
        "the disk; hot as in the table above."
    printf '  %-7s %-30s %6s %7s %8s %6s %7s %6s %6s %6s\n' "" list files MiB "disk MiB" pass warmed hot w/hot "still"
    for program in $compared; do
        for list in folder hand learned; do
            [ "$list" = hand ] && [ "${own_list_of[$program]}" != hand ] && continue
            f="$(key "$program" "$list")"
            read -r check_files check_bytes <"$figures/hdd-$list-$program-check"
            printf '  %-7s %-30s %6s %7s %8s %6s %7s %6s %6s %6s\n' "$( [ "$list" = folder ] && echo "$program")" \
                "${list_label_of[$list]}" "$check_files" "$(mib "$check_bytes")" "$(mib "$(median "$f-pass-bytes")")" \
                "$(seconds "$(median "$f-pass")")" "$(seconds "$(median "$f-warmed")")" \
                "$(seconds "$(median "hdd-$program-hot")")" "$(ratio "$(median "$f-warmed")" "$(median "hdd-$program-hot")")" \
                "$(median "$f-warmed-requests")"
        done
    done
    say "The learned lists (prefetchctl learn's summary): $(for program in $compared; do
        printf '%s %s lines, left out below the Windows folder %s; ' "$program" \
            "$(sed -n 's/^wrote .*: \([0-9]*\) lines.*$/\1/p' "$figures/$program-learn" | tail -n 1)" \
            "$(sed -n 's/^ *left out, below the Windows folder[^:]*: //p' "$figures/$program-learn" | paste -sd + -)"
    done | sed 's/; $//')."
    say "Measurements taken again: $(for program in $compared; do for list in $(other_lists "$program"); do
        printf '%s %s: %s; ' "$program" "$list" "$(retakes_of "hdd-$list-$program")"; done; done |
        sed 's/; $//') (the table's own above)."
    say "Mark: the learned list's warmed start at most 1.1 x hot, as the folder entry's, while its pass" \
        "reads fewer bytes."
    for program in $compared; do
        local learned_key folder_key lc fc lb fb fewer met
        learned_key="$(key "$program" learned)" folder_key="$(key "$program" folder)"
        lc="$(ratio3 "$(median "$learned_key-warmed")" "$(median "hdd-$program-hot")")"
        fc="$(ratio3 "$(median "$folder_key-warmed")" "$(median "hdd-$program-hot")")"
        read -r _ lb <"$figures/hdd-learned-$program-check"
        read -r _ fb <"$figures/hdd-folder-$program-check"
        # Fewer by less than 1 %: the folder holds little but what the start
        # reads (its list file, say), and there is no saving to show.
        fewer="$(awk -v l="$lb" -v f="$fb" 'BEGIN { print (l < 0.99 * f) ? "yes" : (l < f) ? "barely" : "no" }')"
        met=no
        if [[ "$(verdict "$lc" "<=" 1.1)" == *yes ]] && [[ "$(verdict "$fc" "<=" 1.1)" == *yes ]]; then
            case "$fewer" in
                yes) met=yes ;;
                barely) met="no saving to show: the folder holds next to nothing the start does not read" ;;
            esac
        fi
        printf '  %-8s learned x hot %s  folder entry x hot %s\n' "$program" "$(verdict "$lc" "<=" 1.1)" \
            "$(verdict "$fc" "<=" 1.1)"
        printf '  %-8s bytes %s of %s MiB (%s): fewer %s; mark met: %s\n' "" "$(mib "$lb")" "$(mib "$fb")" \
            "$(awk -v l="$lb" -v f="$fb" 'BEGIN { d = f - l
                if (d >= 1048576) printf "%.0f %%, %.1f MiB fewer", 100 * l / f, d / 1048576
                else printf "%d bytes fewer", d }')" "$fewer" "$met" | fold -s -w 96 | sed 's/ *$//; 2,$s/^/           /'
    done
}

model_table() {
    local model="$1" program f cold warmed hot
    echo
    echo "Disk model $model: $(cat "$figures/$model-description")" | fold -s -w 98 | sed 's/ *$//; 2,$s/^/  /'
    printf '  %-7s %6s %7s %6s %8s %7s %8s | %6s %6s %8s %8s\n' program cold warmed hot benefit closer \
        removed pass dd pass/dd platter
    for program in $programs; do
        f="$model-$program"
        cold="$(median "$f-cold")" warmed="$(median "$f-warmed")" hot="$(median "$f-hot")"
        printf '  %-7s %6s %7s %6s %8s %7s %8s | %6s %6s %8s %8s\n' "$program" \
            "$(seconds "$cold")" "$(seconds "$warmed")" "$(seconds "$hot")" "$(ratio "$cold" "$warmed")" \
            "$(ratio "$warmed" "$hot")" "$(share "$cold" "$warmed" "$hot")" "$(seconds "$(median "$f-pass")")" \
            "$(seconds "$(median "$f-native")")" "$(ratio "$(median "$f-pass")" "$(median "$f-native")")" \
            "$(seconds "$(median "$f-platter")")"
    done
    echo
    printf '  %-7s %9s %11s %6s | %6s %5s %6s %8s %8s %8s %7s\n' program "cold wait" "warmed wait" still \
        busy use MiB requests accesses "dd busy" "dd use"
    for program in $programs; do
        f="$model-$program"
        printf '  %-7s %9s %11s %6s | %6s %5s %6s %8s %8s %8s %7s\n' "$program" \
            "$(seconds "$(median "$f-cold-busy")")" "$(seconds "$(median "$f-warmed-busy")")" \
            "$(median "$f-warmed-requests")" "$(seconds "$(median "$f-pass-busy")")" \
            "$(ratio "$(median "$f-pass-busy")" "$(median "$f-pass-span")")" "$(mib "$(median "$f-pass-bytes")")" \
            "$(median "$f-pass-requests")" "$(median "$f-pass-accesses")" \
            "$(seconds "$(median "$f-native-busy")")" \
            "$(ratio "$(median "$f-native-busy")" "$(median "$f-native-span")")"
    done
    say "The same pass over the cached product takes: $(for program in $programs; do printf '%s %s s; ' \
        "$program" "$(seconds "$(median "$model-$program-pass-cached")")"; done | sed 's/; $//') (finding it, its lists, the copying)."
    say "Measurements taken again, another process having disturbed them: $(for program in $programs; do
        printf '%s: %s; ' "$program" "$(retakes_of "$model-$program")"; done | sed 's/; $//')."
    if [ "$model" = hdd ]; then
        echo "  Marks on the spinning disk: closeness <= 1.1, removed >= 0.9, pass <= 1.05 x dd."
    else
        echo "  Mark: pass <= 1.05 x dd (closeness and removed shown for reference)."
    fi
    for program in $programs; do
        f="$model-$program"
        cold="$(median "$f-cold")" warmed="$(median "$f-warmed")" hot="$(median "$f-hot")"
        printf '  %-7s closeness %s  removed %s  pass/dd %s\n' "$program" \
            "$(verdict "$(ratio3 "$warmed" "$hot")" "<=" 1.1)" "$(verdict "$(share3 "$cold" "$warmed" "$hot")" ">=" 0.9)" \
            "$(verdict "$(ratio3 "$(median "$f-pass")" "$(median "$f-native")")" "<=" 1.05)"
    done
    if [ "$model" = hdd ]; then
        if [ -n "$compared" ]; then lists_table; fi
    else
        local in_flight most
        in_flight="$(sed -n 's/.*, \([0-9]*\) requests in flight.*/\1/p' "$figures/$model-description")"
        most="$(for program in $programs; do sort -g "$figures/$model-$program-pass-max_in_flight" | tail -n 1; done |
            sort -g | tail -n 1)"
        say "The pass reads one file at a time, one request after another: of the $in_flight requests" \
            "this disk can serve at once it kept at most $most in flight (the kernel's read-ahead), so" \
            "its time is the disk's time for one request after another, not the disk's best."
    fi
}

table() {
    echo "Start times on the simulated disk (testbed/simdisk), $(date '+%Y-%m-%d %H:%M'); medians of $rounds"
    echo "rounds in rotating order, seconds, each start a whole process with the Wine server running."
    echo "  cold      the product's files evicted, the disk reset (it forgets where its head was)"
    echo "  warmed    evicted, then one pass (prefetchctl run, MainPrefetch), then the start"
    echo "  hot       every file of the product cached"
    echo "  benefit   cold / warmed: how many times sooner the warmed start is done"
    echo "  closer    closeness, warmed / hot: 1.00 is a warmed start as quick as a cached one"
    echo "  removed   the share of the cold start's disk wait that the pass removes,"
    echo "            (cold - warmed) / (cold - hot)"
    echo "  pass      MainPrefetch's own time; dd: dd with 1 MiB reads, natively, over the files the pass"
    echo "            read, in the order it read them (the best a single reader does on this disk)"
    echo "  platter   dd over the same files in their order on the platter: the room a pass aware of"
    echo "            the layout would have (report only)"
    echo "  cold wait, warmed wait: the disk's busy time during the start; still: the warmed start's"
    echo "            requests to the disk; busy, MiB, requests, accesses: the disk for the pass's reads"
    echo "            (accesses: the requests that paid a seek); use: busy over the span from the first"
    echo "            read request to the end of the last; dd busy, dd use: the same for dd"
    echo "  Verdicts print the ratio to three places, as compared."
    for model in $models; do model_table "$model"; done
}

# --- The figures as data ------------------------------------------------------------
# Every measurement, per round, for charts and comparisons with earlier
# runs: $BUILD_DIR/bench/disk-starts.json.
write_json() {
    python3 - "$figures" "$rounds" "$(nproc) processors, Linux $(uname -r)" "$1" $models -- $programs <<'PY'
import json, os, statistics, sys

figures, rounds, machine, out = sys.argv[1:5]
rest = sys.argv[5:]
models, programs = rest[: rest.index("--")], rest[rest.index("--") + 1 :]

def values(name):
    path = os.path.join(figures, name)
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [float(line) for line in f if line.strip()]

def seconds(name):
    return [round(v / 1000, 3) for v in values(name)]

def median(name, scale=1000):
    v = values(name)
    return round(statistics.median(v) / scale, 3) if v else None

def count(name):
    v = values(name)
    return int(statistics.median_low(v)) if v else None

def ratio(a, b):
    return round(a / b, 3) if a is not None and b else None

def text(name):
    with open(os.path.join(figures, name)) as f:
        return f.read().strip()

def retakes(key):
    path = os.path.join(figures, key + "-retakes")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    return [{"state": s, "round": int(r), "why": w} for s, r, w in rows]

document = {
    "schema": 1,
    "date": __import__("time").strftime("%Y-%m-%dT%H:%M"),
    "machine": machine,
    "rounds": int(rounds),
    "models": [],
}
for model in models:
    entry = {"model": model, "description": text(model + "-description"), "programs": []}
    for program in programs:
        f = model + "-" + program
        states = {}
        for state in ("cold", "warmed", "hot"):
            states[state] = {
                "median_s": median(f + "-" + state),
                "disk_wait_s": median(f + "-" + state + "-busy"),
                "rounds_s": seconds(f + "-" + state),
            }
        cold, warmed, hot = (states[s]["median_s"] for s in ("cold", "warmed", "hot"))
        pass_s, dd_s = median(f + "-pass"), median(f + "-native")
        entry["programs"].append({
            "program": program,
            "states": states,
            "benefit": ratio(cold, warmed),
            "closeness": ratio(warmed, hot),
            "removed_share": round((cold - warmed) / (cold - hot), 3) if cold - hot > 0 else None,
            "pass": {
                "median_s": pass_s,
                "dd_s": dd_s,
                "ratio_to_dd": ratio(pass_s, dd_s),
                "platter_order_dd_s": median(f + "-platter"),
                "rounds_s": seconds(f + "-pass"),
                "disk_busy_s": median(f + "-pass-busy"),
                "bytes": count(f + "-pass-bytes"),
                "requests": count(f + "-pass-requests"),
                "accesses": count(f + "-pass-accesses"),
                "cached_s": median(f + "-pass-cached"),
            },
            "retakes": retakes(f),
        })
    document["models"].append(entry)
with open(out, "w") as f:
    json.dump(document, f, indent=2)
    f.write("\n")
PY
}

# The table and the data go in place only once both are whole: a run that
# fails leaves the last good ones.
mkdir -p "$build/bench"
table >"$figures/table.txt"
write_json "$figures/disk-starts.json"
cp "$figures/table.txt" "$build/bench/disk-starts.txt.new"
cp "$figures/disk-starts.json" "$build/bench/disk-starts.json.new"
mv "$build/bench/disk-starts.json.new" "$build/bench/disk-starts.json"
mv "$build/bench/disk-starts.txt.new" "$build/bench/disk-starts.txt"
cat "$figures/table.txt"
