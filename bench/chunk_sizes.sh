#!/usr/bin/env bash
# Chooses the read size: builds the tool once per size, without the views
# that it otherwise looks at a file through where the kernel's returns are
# cheap (so that it reads every byte), and times a pure scan with it, interleaved with the plain read loop (bench/read_loop.c:
# page-aligned preads of that size, nothing else) and dd, on files in the
# page cache: a 1 GiB demo-like file already patched and 1 GiB of random
# bytes without a "+". Prints, for each size, the medians of RUNS runs
# (default 9) of the tool and of the loop, and the tool's ratio to the
# fastest loop of any size: the floor for reading the file here. The
# processor, the kernel and its mitigations come first, since they change
# the curve. The build's processor decides the scan method.
#
#   bench/chunk_sizes.sh [KIB ...]   (default: 64 128 256 512 1024 2048)
#   QUORVANE_BUILD_FLAGS="-D..." bench/chunk_sizes.sh ...   (extra flags for every build)
set -euo pipefail
source "$(dirname "$0")/common.sh"

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(64 128 256 512 1024 2048)
runs=${RUNS:-9}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

describe_machine
${CC:-cc} -O2 -o "$work/read_loop" "$bench_root/bench/read_loop.c"
for kib in "${sizes[@]}"; do
    cmake -S "$bench_root" -B "$work/build-$kib" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DQUORVANE_BUILD_TESTS=OFF \
        -DCMAKE_CXX_FLAGS="-DQUORVANE_READ_CHUNK_KIB=$kib -DQUORVANE_NO_VIEWS ${QUORVANE_BUILD_FLAGS:-}" >/dev/null
    cmake --build "$work/build-$kib" --target quorvane make_sample_demo >/dev/null
done

gib=$((1 << 30))
make_demo_like "$work/demo.dem" "$gib" "$work/build-${sizes[0]}/make_sample_demo"
"$work/build-${sizes[0]}/quorvane" "$work/demo.dem" >/dev/null  # patch once: later runs only scan
# Random bytes with every "+" turned into a "*", so none is left.
head -c "$gib" /dev/urandom | tr '+' '*' >"$work/no-plus.dem"

ms() { awk -v u="$1" 'BEGIN { printf "%.1f", u / 1000 }'; }
for file in demo.dem no-plus.dem; do
    declare -A times=()
    for ((run = 0; run < runs; run++)); do
        times[dd]+=" $(elapsed_us dd if="$work/$file" of=/dev/null bs=1M status=none)"
        for kib in "${sizes[@]}"; do
            times[loop_$kib]+=" $(elapsed_us "$work/read_loop" "$work/$file" "$kib")"
            times[tool_$kib]+=" $(elapsed_us "$work/build-$kib/quorvane" "$work/$file")"
        done
    done
    best=""
    for kib in "${sizes[@]}"; do
        us=$(median ${times[loop_$kib]})
        if [ -z "$best" ] || [ "$us" -lt "$best" ]; then best=$us; fi
    done
    echo "$file ($runs runs each, median; ratios to the fastest read loop, $(ms "$best") ms)"
    printf '  %-10s %10s %10s %12s\n' size "read loop" quorvane "quorvane/best"
    for kib in "${sizes[@]}"; do
        loop=$(median ${times[loop_$kib]})
        tool=$(median ${times[tool_$kib]})
        printf '  %-10s %7s ms %7s ms %12s\n' "$kib KiB" "$(ms "$loop")" "$(ms "$tool")" \
            "$(awk -v a="$tool" -v b="$best" 'BEGIN { printf "%.2f", a / b }')"
    done
    printf '  %-10s %7s ms\n' "dd bs=1M" "$(ms "$(median ${times[dd]})")"
    unset times
done
