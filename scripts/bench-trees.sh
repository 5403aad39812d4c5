#!/usr/bin/env bash
# Makes the trees the benchmark suite reads and walks, once; a second call
# with the same size finds them and returns at once.
#   scripts/bench-trees.sh DATA-FOLDER [TREE-MB, default 1024]
# DATA-FOLDER/io      TREE-MB in 512 files of random bytes, as four quarters
#                     q0..q3 of four folders of 32 files each: the first one,
#                     two or four quarters are the 1/4, 1/2 and whole trees
# DATA-FOLDER/walk    100,000 empty *.dat files in 5,000 folders (50 x 100)
# DATA-FOLDER/mixed   512 files of random sizes between 0.2 and 4 MiB (about
#                     1 GiB), dealt round-robin over 16 folders d00..d15
# DATA-FOLDER/lists   io-qN.linux and io-qN.win: the files of the first N
#                     quarters as Linux and as Windows (Z:) paths; empty.win;
#                     mixed.linux and mixed.win: the mixed tree's files
# The trees hold nothing else (their stamps lie beside them), and all is
# synced at the end, so that the cache can drop every page.
set -euo pipefail
mkdir -p "$1"
data="$(cd "$1" && pwd)"
tree_mb="${2:-1024}"
files_per_folder=32
file_bytes=$((tree_mb * 1048576 / 512))

make_io_tree() {
    local io="$data/io" stamp="$data/.io-complete-$tree_mb"
    [ -f "$stamp" ] && return 0
    echo "bench-trees: writing $tree_mb MiB in 512 files to $io" >&2
    rm -rf "$io"
    local q d f folder
    for q in 0 1 2 3; do
        for d in 0 1 2 3; do
            folder="$io/q$q/d$d"
            mkdir -p "$folder"
            for ((f = 0; f < files_per_folder; f++)); do
                head -c "$file_bytes" /dev/urandom >"$folder/f$(printf %02d "$f").bin"
            done
        done
    done
    touch "$stamp"
}

make_walk_tree() {
    local walk="$data/walk" stamp="$data/.walk-complete"
    [ -f "$stamp" ] && return 0
    echo "bench-trees: making 100,000 files in 5,000 folders in $walk" >&2
    rm -rf "$walk"
    mkdir -p "$walk"/g{00..49}/h{00..99}
    printf '%s\n' "$walk"/g*/h* |
        awk '{ for (i = 0; i < 20; i++) printf "%s/n%02d.dat\n", $0, i }' |
        xargs -d '\n' touch
    touch "$stamp"
}

# --- The mixed tree: files of many sizes, one folder entry over all --------
# Sizes come from a fixed seed, so every machine makes the same tree; few of
# them are a whole number of MiB, so most files end in a short read.
make_mixed_tree() {
    local mixed="$data/mixed" stamp="$data/.mixed-complete"
    [ -f "$stamp" ] && return 0
    echo "bench-trees: writing about 1 GiB in 512 files of 0.2 to 4 MiB to $mixed" >&2
    rm -rf "$mixed"
    mkdir -p "$mixed"/d{00..15}
    local index bytes
    awk 'BEGIN { srand(21); for (i = 0; i < 512; i++) printf "%d %d\n", i, int((0.2 + 3.8 * rand()) * 1048576) }' |
        while read -r index bytes; do
            head -c "$bytes" /dev/urandom >"$mixed/d$(printf %02d $((index % 16)))/m$(printf %03d "$index").bin"
        done
    touch "$stamp"
}
# ---------------------------------------------------------------------------

make_lists() {
    local lists="$data/lists" quarters q
    mkdir -p "$lists"
    : >"$lists/empty.win"
    for quarters in 1 2 4; do
        : >"$lists/io-q$quarters.linux"
        for ((q = 0; q < quarters; q++)); do
            find "$data/io/q$q" -type f -name '*.bin' | sort >>"$lists/io-q$quarters.linux"
        done
        sed 's|/|\\|g; s|^|Z:|; s|$|\r|' "$lists/io-q$quarters.linux" >"$lists/io-q$quarters.win"
    done
    find "$data/mixed" -type f -name '*.bin' | sort >"$lists/mixed.linux"
    sed 's|/|\\|g; s|^|Z:|; s|$|\r|' "$lists/mixed.linux" >"$lists/mixed.win"
}

make_io_tree
make_walk_tree
make_mixed_tree
make_lists
sync
