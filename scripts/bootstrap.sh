#!/bin/sh
# Installs what the build, the tests and the demo need on Debian 12, run as
# root. Idempotent: packages already present are skipped, so a second run
# costs a few seconds.
set -eu

# fuse3, libfuse3-dev, g++ and pkg-config: the simulated disk, a native
# program; util-linux: fincore, which shows what the page cache holds.
packages="g++-mingw-w64-i686-posix mingw-w64-i686-dev wine wine32:i386 cmake googletest make
    fuse3 libfuse3-dev g++ pkg-config util-linux"

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done

if [ -z "$missing" ]; then
    echo "bootstrap: everything is installed"
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "bootstrap: missing$missing; run as root to install them" >&2
    exit 1
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $missing
echo "bootstrap: installed$missing"
