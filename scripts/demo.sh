#!/bin/sh
# The demo: a real prefetch pass over a ready demo setup, with the file
# cache's residency of the products' files shown before and after.
#
#   ./scripts/demo.sh [MB]      (default 300 MB of generated product files)
#
# On a fresh Debian 12 machine, as root, it installs what is missing, builds,
# and sets up in a Wine prefix of its own (build/demo/wineprefix):
#   - the reference repository library with three products (one of them
#     switched on through its extension value, as products with the
#     updater's KDZozozeriv.exe are),
#   - the updater's keeper list naming one more product, and one product
#     that the repository names too (it is read once),
#   - product folders with list files that use folder entries, path
#     variables, a filter directive, and one empty list file (deleted),
#   - the debug log switched on.
# It then evicts the products' files from the page cache, runs one pass
# through `prefetchctl run` (cold), shows the residency again, runs a second
# pass (warm) and prints a short report.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
megabytes="${1:-300}"

"$root/scripts/bootstrap.sh"
command -v fincore >/dev/null 2>&1 || apt-get install -y --no-install-recommends util-linux >/dev/null
BUILD_DIR="$build" "$root/scripts/build.sh" >/dev/null

demo="$build/demo"
export WINEPREFIX="$demo/wineprefix"
. "$root/cmake/wine-env.sh"
if [ ! -f "$WINEPREFIX/.prefetch-demo-prefix" ]; then
    echo "demo: creating the Wine prefix $WINEPREFIX (once)"
    rm -rf "$WINEPREFIX"
    mkdir -p "$demo"
    wineboot -i >/dev/null 2>&1
    touch "$WINEPREFIX/.prefetch-demo-prefix"
fi
wineserver -p 30 2>/dev/null || true
drive_c="$WINEPREFIX/drive_c"
bin="$drive_c/DemoHost"
products="$drive_c/DemoProducts"
updater="$drive_c/Talwick/KDEnvUpdate"
wine_run() { wine "$@" 2>/dev/null; }

# --- The host, the library and the repository ---------------------------------
mkdir -p "$bin" "$updater" "$drive_c/Talwick/Common"
cp "$build/bin/RAVuzEziZudevu.dll" "$build/bin/prefetchctl.exe" "$bin/"
cp "$build/bin/QXAppRepo.dll" "$updater/"
printf '[system]\r\ndebugswitch=1\r\n' >"$drive_c/Talwick/Common/KDConfig.ini"
rm -rf "$bin/Log"

# --- Product folders and generated files --------------------------------------
# A file of n MiB with content of its own (so that no file shares pages).
make_file() {
    mkdir -p "$(dirname "$1")"
    [ -f "$1" ] && [ "$(stat -c %s "$1")" -eq $(($2 * 1048576)) ] && return 0
    head -c $(($2 * 1048576)) /dev/urandom >"$1"
}
# Spread $2 MiB over $3 files below folder $1.
make_tree() {
    per=$(($2 / $3)); [ "$per" -ge 1 ] || per=1
    i=0
    while [ "$i" -lt "$3" ]; do
        make_file "$1/part$((i % 4))/file$i.bin" "$per"
        i=$((i + 1))
    done
}
share=$((megabytes / 4))
rm -rf "$products"
# Editor (repository): a program, its plugins folder, and a cache folder the
# filter directive keeps out.
make_file "$products/Editor/bin/editor.exe" 4
make_tree "$products/Editor/plugins" "$share" 24
make_tree "$products/Editor/cache" 8 4
# Viewer (repository, with KDZozozeriv.exe: switched on by its extension value).
make_file "$products/Viewer/viewer.exe" 4
: >"$products/Viewer/KDZozozeriv.exe"
make_tree "$products/Viewer/data" "$share" 20
# Archiver (repository, with KDZozozeriv.exe and no extension value: off).
make_file "$products/Archiver/archiver.exe" 4
: >"$products/Archiver/KDZozozeriv.exe"
make_tree "$products/Archiver/data" 16 4
# Sync (keeper list only): the folder of its "exe".
make_file "$products/Sync/bin/sync.exe" 4
make_tree "$products/Sync/bin/modules" "$share" 16
# Shared (repository and keeper list): read once.
make_file "$products/Shared/shared.exe" 4
make_tree "$products/Shared/lib" "$share" 16

crlf() { printf '%s\r\n' "$@"; }
mkdir -p "$products/Editor/QXPrefetch" "$products/Viewer/QXPrefetch" "$products/Archiver/QXPrefetch" \
    "$products/Sync/bin/QXPrefetch" "$products/Shared/QXPrefetch"
crlf '!%CMD:FILTERDIR%=cache' '%BINHOME%\bin\editor.exe' '%BINHOME%\plugins\*' '%BINHOME%\cache\*' \
    >"$products/Editor/QXPrefetch/editor.spf"
crlf '%BINHOME%\plugins\*' '%SYSTEM%\kernel32.dll' >"$products/Editor/QXPrefetch/extra.pf"
: >"$products/Editor/QXPrefetch/stale.spf"
crlf '%BINHOME%\viewer.exe' '%BINHOME%\data\*' >"$products/Viewer/QXPrefetch/viewer.spf"
crlf '%BINHOME%\archiver.exe' '%BINHOME%\data\*' >"$products/Archiver/QXPrefetch/archiver.spf"
crlf '%BINHOME%\sync.exe' '%BINHOME%\modules\*' >"$products/Sync/bin/QXPrefetch/sync.spf"
crlf '%BINHOME%\shared.exe' '%BINHOME%\lib\*' >"$products/Shared/QXPrefetch/shared.spf"

# Keeper list: Sync and Shared.
cat >"$updater/QXbgupKeeper.cfg" <<'JSON'
[
  {"productID": "DEMO-SYNC", "exe": "C:\\DemoProducts\\Sync\\bin\\sync.exe"},
  {"productID": "DEMO-SHARED", "exe": "C:\\DemoProducts\\Shared\\shared.exe"}
]
JSON

# Repository: Editor, Viewer (switched on), Archiver (no switch value), Shared.
repo() { wine_run "$bin/prefetchctl.exe" repo --dll 'C:\Talwick\KDEnvUpdate\QXAppRepo.dll' "$@" >/dev/null; }
rm -f "$updater/QXAppRepo.store"
repo add DEMO-EDITOR --version 2.1 --path 'C:\DemoProducts\Editor' --info Name=Editor --info Main=bin\editor.exe
repo add DEMO-VIEWER --version 1.4 --path 'C:\DemoProducts\Viewer\' --info Name=Viewer --info Main=viewer.exe
repo set-ext DEMO-VIEWER DarirAraDadadu 1
repo add DEMO-ARCHIVER --version 0.9 --path 'C:\DemoProducts\Archiver\' --info Name=Archiver
repo add DEMO-SHARED --version 3.0 --path 'C:\DemoProducts\Shared\' --info Name=Shared

# --- The start-time product (scripts/start-time.sh) ---------------------------
# Start: main.exe, its six DLLs and 100 MiB of data files, all on its list.
"$root/scripts/start-time.sh" setup "$products/Start" "$build/bin/startprobe"
repo add DEMO-START --version 1.0 --path 'C:\DemoProducts\Start\' --info Name=Start --info Main=main.exe

# --- The pass, cold and warm --------------------------------------------------
listed_files() { find "$products" -type f \( -path '*/QXPrefetch/*' -prune -o -print \) | grep -v '/cache/' | grep -v '/Archiver/' | grep -v 'KDZozozeriv.exe'; }
residency() {
    # Pages resident of all listed files, as a percentage of their pages.
    listed_files | xargs fincore -b -n -o RES,SIZE 2>/dev/null |
        awk '{ r += $1; s += $2 } END { if (s == 0) print "0.0"; else printf "%.1f", 100 * r / s }'
}
evict() {
    sync
    listed_files | while read -r f; do dd if="$f" iflag=nocache count=0 status=none; done
    find "$products" -type f | while read -r f; do dd if="$f" iflag=nocache count=0 status=none; done
}

evict
before="$(residency)"
echo "demo: residency of the listed files before the pass: $before %"
echo "demo: cold pass"
cold="$(cd "$bin" && wine_run ./prefetchctl.exe run)"
after="$(residency)"
echo "demo: warm pass"
warm="$(cd "$bin" && wine_run ./prefetchctl.exe run)"
wineserver -k 2>/dev/null || true

cold_log="$(ls -tr "$bin"/Log/*.log 2>/dev/null | head -n 1)"
warm_log="$(ls -tr "$bin"/Log/*.log 2>/dev/null | tail -n 1)"
field() { echo "$1" | sed -n "s/^$2: //p" | tr -d '\r'; }
# The products whose files the cold pass read, from its debug log.
read_products="$(sed -n 's/^.*PreReadImage ReadFile: C:\\DemoProducts\\\([^\\]*\)\\.*$/\1/p' "$cold_log" | tr -d '\r' | sort -u | tr '\n' ' ')"
echo
echo "===== demo report ====="
echo "repository products: DEMO-EDITOR, DEMO-VIEWER (KDZozozeriv.exe, extension value 1: on),"
echo "                     DEMO-ARCHIVER (KDZozozeriv.exe, no extension value: passed over), DEMO-SHARED"
echo "keeper-list products: DEMO-SYNC, DEMO-SHARED (named by both sources: read once)"
echo "product folders handled: $(field "$cold" 'product folders') (files read from: $read_products)"
echo "list files merged: $(find "$products" -path '*/QXPrefetch/*' \( -name '*.spf' -o -name '*.pf' \) -size +0 | grep -v Archiver | wc -l)"
echo "empty list files deleted: $([ -e "$products/Editor/QXPrefetch/stale.spf" ] && echo 0 || echo 1) (Editor\\QXPrefetch\\stale.spf)"
echo "folder entries walked: $(field "$cold" 'folder entries'), files read: $(field "$cold" 'files read')"
echo "bytes read: $(listed_files | xargs stat -c %s | awk '{ s += $1 } END { printf "%.1f MB", s / 1048576 }')"
echo "residency of the listed files: before $before %, after $after %"
echo "cold pass: $(field "$cold" 'elapsed'), warm pass: $(field "$warm" 'elapsed')"
echo "debug log: $cold_log (cold), $warm_log (warm)"

# --- The effect: Start's start cold, after one pass, and cached ---------------
echo
"$root/scripts/start-time.sh" measure "$bin/prefetchctl.exe" DEMO-START "$products/Start" 5
