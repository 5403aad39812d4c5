#!/usr/bin/env bash
# Makes the trees the benchmark suite reads and walks, once; a second call
# with the same size finds them and returns at once.
#   scripts/bench-trees.sh DATA-FOLDER [TREE-MB, default 1024]
# DATA-FOLDER/io      TREE-MB in 512 files of random bytes, as four quarters
#                     q0..q3 of four folders of 32 files each: the first one,
#                     two or four quarters are the 1/4, 1/2 and whole trees
# DATA-FOLDER/walk    100,000 empty *.dat files in 5,000 folders (50 x 100)
# DATA-FOLDER/lists   io-qN.linux and io-qN.win: the files of the first N
#                     quarters as Linux and as Windows (Z:) paths; empty.win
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
}

make_io_tree
make_walk_tree
make_lists
sync
