#!/usr/bin/env bash
# Two builds of the tool against each other, interleaved, on a 1 GiB
# demo-like file in the page cache: a first run on a fresh copy (flushed
# to the disk before it is timed) and a pure scan of a patched copy.
# Each round runs the two builds in turn, the other one first every other
# round. Prints the medians and the ratio of the second build to the first.
#
#   bench/versus.sh OLD_BUILD_DIR NEW_BUILD_DIR     (RUNS, default 9)
set -euo pipefail
source "$(dirname "$0")/common.sh"

old=$1/quorvane
new=$2/quorvane
runs=${RUNS:-9}
from_disk=${FROM_DISK:-0}
if [ "$from_disk" = 1 ] && ! echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; then
    echo "versus.sh: FROM_DISK=1 cannot drop the caches (run it as root)" >&2
    exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-versus-XXXXXX")
trap 'rm -rf "$work"' EXIT

make_demo_like "$work/demo.dem" $((1 << 30)) "$2/make_sample_demo"
cp "$work/demo.dem" "$work/patched.dem"
"$new" "$work/patched.dem" >/dev/null
cat "$work/demo.dem" "$work/patched.dem" >/dev/null

fresh() { fresh_copy "$work/demo.dem" "$work/copy.dem"; }

# timed CMD...: elapsed_us, from the disk where FROM_DISK=1.
timed() {
    if [ "$from_disk" = 1 ]; then
        sync
        echo 3 >/proc/sys/vm/drop_caches
    fi
    elapsed_us "$@"
}

declare -A times=()
for ((run = 0; run < runs; run++)); do
    order="old new"
    [ $((run % 2)) -eq 1 ] && order="new old"  # neither build always goes first
    for build in $order; do
        tool=$old
        [ $build = new ] && tool=$new
        copy=$(fresh)
        times[first_$build]+=" $(timed "$tool" "$copy")"
        times[scan_$build]+=" $(timed "$tool" "$work/patched.dem")"
    done
done
for kind in first scan; do
    a=$(median ${times[${kind}_old]})
    b=$(median ${times[${kind}_new]})
    awk -v k="$kind" -v a="$a" -v b="$b" \
        'BEGIN { printf "%-6s old %.4f s  new %.4f s  new/old %.3f\n", k, a / 1e6, b / 1e6, b / a }'
done
