#!/usr/bin/env bash
# The quick benchmark: the guard that a change on the pass's path has not
# made it slower. Three ratios against the least Win32 work that does the
# same job under the same Wine, in the same run, each the median of five
# paired rounds (every round runs both contenders, in rotating order):
#   cold  the pass over the mixed tree (512 files of 0.2 to 4 MiB, about
#         1 GiB, one folder entry of a keeper-list product), every file
#         evicted before each run, against the minimal read loop;
#         MainPrefetch's own time against the loop's own time
#   warm  the same, every file in the cache (three pairs a round)
#   walk  the pre-reader's folder entry over 100,000 files in 5,000
#         folders, every file filtered out, against a minimal
#         FindFirstFileA/FindNextFileA walk (whole processes)
# Each ratio is printed beside the committed baseline (bench/quick-baseline.json)
# and called "slower" where it is more than 10 % above it; then the exit is 1.
# Ratios, not times: these machines are noisy and of more than one kind, and
# a ratio taken in one run holds across them. Not a test: timing belongs here.
#
#   scripts/bench.sh --quick [--rounds N] [--no-build]
#   --rounds N   paired rounds of each figure (default 5)
#   --no-build   measure the binaries already in BUILD_DIR as they are (an
#                older commit's build, say) instead of building first
# BUILD_DIR is the build tree (default build/), BENCH_DATA the trees' folder
# (default $BUILD_DIR/bench-data: made once, about 2 GiB). The figures are
# also written as JSON to $BUILD_DIR/bench/quick.json.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
data="${BENCH_DATA:-$build/bench-data}"
baseline_file="$root/bench/quick-baseline.json"
rounds=5
do_build=1
usage() {
    sed -n '19,22p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds)
            [ $# -ge 2 ] || { echo "bench: option --rounds needs a value" >&2; usage; }
            [[ "$2" =~ ^[1-9][0-9]*$ ]] || { echo "bench: --rounds takes a whole number above 0, not '$2'" >&2; usage; }
            rounds="$2"
            shift 2
            ;;
        --no-build) do_build=0; shift ;;
        *) echo "bench: unexpected argument '$1'" >&2; usage ;;
    esac
done

progress() { echo "bench: $*" >&2; }

if [ "$do_build" = 1 ]; then
    "$root/scripts/bootstrap.sh" >/dev/null
    progress "building into $build"
    BUILD_DIR="$build" "$root/scripts/build.sh" -DPREFETCH_BENCH=ON >/dev/null
fi
bin="$build/bin"
for program in prefetchctl.exe RAVuzEziZudevu.dll QXAppRepo.dll read_loop_bench.exe folder_entry_bench.exe \
    find_walk_bench.exe; do
    [ -f "$bin/$program" ] || { echo "bench: $bin/$program is missing (build with -DPREFETCH_BENCH=ON)" >&2; exit 2; }
done
for tool in vmtouch fincore; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/bench.sh installs it)" >&2; exit 2; }
done

"$root/scripts/bench-trees.sh" "$data" >/dev/null
data="$(cd "$data" && pwd)"
bench_times="$(mktemp -d)"
bench_output="$bench_times/.output"
. "$root/scripts/bench-measure.sh"

# A prefix of its own: the keeper list below names the one product the pass
# finds, and nothing else of the full benchmark's set-up is needed.
. "$root/scripts/bench-prefix.sh"
bench_prefix "$build/bench-quick-prefix" "$bin"
finish() {
    "$root/scripts/wine/wineserver.sh" stop "$WINEPREFIX" || true
    rm -rf "$bench_times"
}
trap finish EXIT

windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
json_path() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }

# The mixed tree as the product of the keeper list, as the full benchmark has it.
product="$data/product-mixed"
mkdir -p "$product/QXPrefetch"
: >"$product/mixed.exe"
printf '%s\\*\r\n' "$(windows_path "$data/mixed")" >"$product/QXPrefetch/tree.spf"
printf '[{"productID": "bench-mixed", "exe": "%s"}]\r\n' \
    "$(json_path "$(windows_path "$product/mixed.exe")")" >"$repository/QXbgupKeeper.cfg"
mixed_linux="$data/lists/mixed.linux"
mixed_windows="$(windows_path "$data/lists/mixed.win")"
walk_folder="$(windows_path "$data/walk")"

# With the debug log off and no account, run exits with 3: what the pass
# read is not known, which is no failure here.
pass() { wine "$bin/prefetchctl.exe" run --no-account bench-mixed || [ $? -eq 3 ]; }
loop() { wine "$bin/read_loop_bench.exe" "$mixed_windows"; }
entry() { wine "$bin/folder_entry_bench.exe" "$walk_folder" .dat; }
walk() { wine "$bin/find_walk_bench.exe" "$walk_folder"; }

# paired FIGURE ROUND COLD CONTENDER...: one round, the contenders in an
# order that rotates with the round.
paired() {
    local figure="$1" round="$2" cold="$3" i count
    shift 3
    count=$#
    local contenders=("$@")
    for ((i = 0; i < count; i++)); do
        local contender="${contenders[(i + round) % count]}"
        [ "$cold" = 1 ] && evict "$mixed_linux"
        measure "$figure-$contender" "$contender"
    done
}

progress "warming up"
walk >/dev/null
entry >/dev/null
for ((round = 0; round < rounds; round++)); do
    progress "round $((round + 1)) of $rounds: cold, warm, walk"
    paired cold "$round" 1 pass loop
    xargs -d '\n' cat <"$mixed_linux" >/dev/null
    # A warm run takes a sixth of a second, and two runs of the same loop
    # in a row can differ by a tenth on a shared machine: three pairs a round.
    for pair in 0 1 2; do paired warm $((round + pair)) 0 pass loop; done
    paired walk "$round" 0 entry walk
done

# The ratio of each figure, and the baseline's.
cold_ratio="$(paired_median_ratio cold-pass.inside cold-loop.inside)"
warm_ratio="$(paired_median_ratio warm-pass.inside warm-loop.inside)"
walk_ratio="$(paired_median_ratio walk-entry walk-walk)"
baseline_of() {
    sed -n "s/.*\"$1\"[[:space:]]*:[[:space:]]*\([0-9.]*\).*/\1/p" "$baseline_file" | head -n 1
}

status=0
verdict() {
    local value="$1" base="$2"
    if [ -z "$base" ]; then
        echo "no baseline"
    elif [ "$(awk -v v="$value" -v b="$base" 'BEGIN { print (v > b * 1.10) ? 1 : 0 }')" = 1 ]; then
        echo "slower: more than 10 % above the baseline"
    else
        echo "as before"
    fi
}
line() { printf '  %-44s %6s %9s  %s\n' "$@"; }
{
    echo "Quick benchmark, $(date '+%Y-%m-%d %H:%M'), $(nproc) processors: medians of $rounds paired rounds"
    line "ratio against the least Win32 work" "now" "baseline" "verdict"
    line "cold pass, mixed tree (MainPrefetch's own time)" "$cold_ratio" "$(baseline_of cold)" \
        "$(verdict "$cold_ratio" "$(baseline_of cold)")"
    line "warm pass, mixed tree (MainPrefetch's own time)" "$warm_ratio" "$(baseline_of warm)" \
        "$(verdict "$warm_ratio" "$(baseline_of warm)")"
    line "folder entry, 100,000 files filtered out" "$walk_ratio" "$(baseline_of walk)" \
        "$(verdict "$walk_ratio" "$(baseline_of walk)")"
    echo "  least work: the loop's own time $(seconds "$(median cold-loop.inside)") s cold," \
        "$(seconds "$(median warm-loop.inside)") s warm; the walk $(seconds "$(median walk-walk)") s"
} >"$bench_times/table"
# The verdicts set the status inside the block's subshell; take it again here.
grep -q 'slower:' "$bench_times/table" && status=1
cat "$bench_times/table"

mkdir -p "$build/bench"
cat >"$build/bench/quick.json.$$" <<EOF
{
  "date": "$(date '+%Y-%m-%dT%H:%M')",
  "processors": $(nproc),
  "rounds": $rounds,
  "ratios": {"cold": $cold_ratio, "warm": $warm_ratio, "walk": $walk_ratio},
  "baseline": {"cold": $(baseline_of cold), "warm": $(baseline_of warm), "walk": $(baseline_of walk)},
  "seconds": {
    "cold_pass": $(seconds "$(median cold-pass.inside)"), "cold_loop": $(seconds "$(median cold-loop.inside)"),
    "warm_pass": $(seconds "$(median warm-pass.inside)"), "warm_loop": $(seconds "$(median warm-loop.inside)"),
    "walk_entry": $(seconds "$(median walk-entry)"), "walk_minimal": $(seconds "$(median walk-walk)")
  }
}
EOF
mv "$build/bench/quick.json.$$" "$build/bench/quick.json"
[ "$status" = 0 ] || echo "bench: slower than the baseline (bench/quick-baseline.json)" >&2
exit "$status"
