#!/usr/bin/env bash
# Builds the packages of the checked-out commit twice, from two clones in
# folders of different names, one after the other, the second under
# another umask and (as root) by another user, and checks that the
# .tar.gz, the .deb, the Windows .zip and the .exe in it, and the arm64
# .tar.gz and .deb, are the same to the byte. Needs what the release,
# windows and arm64 presets need.
#   packaging/check-reproducible.sh
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-reproducible-XXXXXX")
trap 'rm -rf "$work"' EXIT

# build_packages FOLDER [OTHER]: a clone of this commit, its packages built;
# with OTHER, under umask 002 instead of 022 and, where this runs as root,
# as the user nobody, so that neither the umask nor the builder shows in
# the packages.
build_packages() {
    git clone -q "$PWD" "$1"
    local run=() mask=022
    if [ -n "${2:-}" ]; then
        mask=002
        if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
            mkdir -p "$work/home"
            chmod 755 "$work"
            chown -R 65534:65534 "$1" "$work/home"
            run=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/home")
        fi
    fi
    (
        cd "$1"
        umask "$mask"
        echo "building in $1 as $("${run[@]}" id -un 2>/dev/null || echo "user $("${run[@]}" id -u)"), umask $mask"
        "${run[@]}" cmake --preset release >/dev/null
        "${run[@]}" cmake --build --preset release --target package >/dev/null
        "${run[@]}" cmake --preset windows -DQUORVANE_BUILD_TESTS=OFF >/dev/null
        "${run[@]}" cmake --build --preset windows --target package >/dev/null
        "${run[@]}" cmake --preset arm64 -DQUORVANE_BUILD_TESTS=OFF >/dev/null
        "${run[@]}" cmake --build --preset arm64 --target package >/dev/null
    )
}
build_packages "$work/first"
sleep 2  # another second on every clock
build_packages "$work/the-second-build" other

status=0
for package in build/release/quorvane-*-linux-*.tar.gz build/release/quorvane_*_*.deb \
    build/windows/quorvane-*-windows-x86_64.zip build/windows/Quorvane.exe \
    build/arm64/quorvane-*-linux-aarch64.tar.gz build/arm64/quorvane_*_arm64.deb; do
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
