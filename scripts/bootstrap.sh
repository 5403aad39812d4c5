#!/bin/sh
# Installs what the build, the tests and the demo need on Debian 12, run as
# root. Idempotent: packages already present are skipped, so a second run
# costs a few seconds. It says in one line per step what it does; apt's own
# output goes to $BUILD_DIR/bootstrap-apt.log (default build/), named when
# a step fails.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

# One group a line: what it is for, then its packages.
groups="the cross compiler:g++-mingw-w64-i686-posix mingw-w64-i686-dev
32-bit Wine, which runs the library and its tests:wine wine32:i386
the build:cmake make googletest
the simulated disk, a native FUSE program:fuse3 libfuse3-dev g++ pkg-config
fincore, which shows what the page cache holds:util-linux util-linux-extra
the start chart's drawer and its test:python3"

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=""
steps=""
newline='
'
while IFS=: read -r purpose packages; do
    wanted=""
    for package in $packages; do
        installed "$package" || wanted="$wanted $package"
    done
    [ -n "$wanted" ] || continue
    missing="$missing$wanted"
    steps="$steps${newline}installing:$wanted ($purpose)"
done <<EOF
$groups
EOF

if [ -z "$missing" ]; then
    echo "bootstrap: everything is installed"
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "bootstrap: missing$missing; run as root to install them" >&2
    exit 1
fi

mkdir -p "$build"
log="$build/bootstrap-apt.log"
: >"$log"
say() { echo "bootstrap: $*"; }
# run_apt STEP ARGUMENTS...: one apt-get call, its output appended to the log;
# on failure the step, the log's name and its last lines.
run_apt() {
    what="$1"
    shift
    echo "== apt-get $*" >>"$log"
    if ! apt-get "$@" >>"$log" 2>&1; then
        echo "bootstrap: $what failed; apt's output is in $log, ending with:" >&2
        tail -n 8 "$log" | sed 's/^/  /' >&2
        exit 1
    fi
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    say "adding the i386 architecture, which 32-bit Wine needs"
    dpkg --add-architecture i386
fi

export DEBIAN_FRONTEND=noninteractive
say "updating apt's package lists (apt's output: $log)"
run_apt "updating the package lists" update -q
# What apt would remove to install these: said before it happens. fuse and
# fuse3 cannot be installed together.
# shellcheck disable=SC2086
removed="$(apt-get -s install --no-install-recommends $missing 2>>"$log" | sed -n 's/^Remv \([^ ]*\).*$/\1/p')"
for package in $removed; do
    case "$package" in
        fuse) say "replacing fuse by fuse3, which the simulated disk needs" ;;
        *) say "removing $package, which conflicts with a package installed below" ;;
    esac
done
printf '%s\n' "$steps" | sed '/^$/d; s/^/bootstrap: /'
# shellcheck disable=SC2086
run_apt "installing$missing" install -y -q --no-install-recommends $missing
say "installed$missing"
