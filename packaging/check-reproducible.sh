#!/usr/bin/env bash
# Builds the packages of the checked-out commit twice, from two clones in
# folders of different names, one after the other, and checks that the
# .tar.gz, the .deb, the Windows .zip and the .exe in it are the same to
# the byte. Needs what the release and windows presets need.
#   packaging/check-reproducible.sh
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-reproducible-XXXXXX")
trap 'rm -rf "$work"' EXIT

build_packages() {  # FOLDER: a clone of this commit, its packages built
    git clone -q "$PWD" "$1"
    (
        cd "$1"
        cmake --preset release >/dev/null
        cmake --build --preset release --target package >/dev/null
        cmake --preset windows -DQUORVANE_BUILD_TESTS=OFF >/dev/null
        cmake --build --preset windows --target package >/dev/null
    )
}
build_packages "$work/first"
sleep 2  # another second on every clock
build_packages "$work/the-second-build"

status=0
for package in build/release/quorvane-*-linux-x86_64.tar.gz build/release/quorvane_*_amd64.deb \
    build/windows/quorvane-*-windows-x86_64.zip build/windows/Quorvane.exe; do
    first=$(echo "$work"/first/$package)
    second=$(echo "$work"/the-second-build/$package)
    a=$(sha256sum <"$first" | cut -d' ' -f1)
    b=$(sha256sum <"$second" | cut -d' ' -f1)
    if [ "$a" = "$b" ]; then
        echo "same bytes: $(basename "$first"), $(stat -c %s "$first") bytes, sha256 $a"
    else
        echo "DIFFERENT:  $(basename "$first"): $a and $b"
        status=1
    fi
done
exit $status
