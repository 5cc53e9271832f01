#!/usr/bin/env bash
# The tool against dd and the usual one-liners, on files in the page cache:
#   demo.dem     1 GiB demo-like (the real recordings repeated, or synthetic)
#   no-plus.dem  1 GiB of random bytes without a "+"
#   sparse.dem   5 GiB sparse file with markers past 4 GiB (costs no disk)
#   small.dem    the first 1 MB of demo.dem
#   packed.dem   16 MiB of "+commandmenu+showscores" over and over
#   every4k.dem  64 MiB of random bytes with a marker every 4 KiB
# For each file, interleaved, RUNS rounds (default 5; PEER_RUNS, default 3,
# for perl and sed): the tool on a fresh copy (all the writes), the tool on
# an already patched copy (a pure scan), dd bs=1M, perl -pi and sed -i with
# the same substitutions (their result is checked against the tool's),
# and the search tools that read the same file for the same two strings
# where they are installed (apt-get install ripgrep): ripgrep memory-mapped
# and with --no-mmap, and grep, each counting lines that hold a marker.
# dd, the read loops and the search tools read the patched copy, the very
# file the pure scan reads (two files of the same bytes can read at
# speeds a quarter apart here), and so find nothing, as the scan does.
# On packed.dem and every4k.dem, where the writes are the work, the
# yardstick is dd rewriting a fresh copy in place and flushing it
# (conv=notrunc,fdatasync): the least that changing every page can cost.
# On every file, bench/write_floor.c writes the same replaced bytes one
# pwrite each and syncs: the floor for a first run's writes.
# On the other files, bench/read_loop.c also reads the file with
# page-aligned preads of each size in LOOP_KIB (default 64 to 1024 KiB),
# nothing else: the floor for any tool that reads the file; and
# bench/view_loop.c looks at it through views of VIEW_KIB (default 2048,
# the tool's) touching each 64-byte line once: the floor for any tool that
# maps it. The faster of the two floors is the tool's own yardstick.
# Prints the processor and the kernel's mitigations (they change the cost
# of every read call, and which floor is the faster), then for each
# command its median seconds, the ratio to the yardstick, the ratio to the
# faster floor, and peak resident memory; then, for each file read, the
# pure scan and the first run against that floor.
#
#   bench/compare.sh [BUILD_DIR]     (default build/release; built if absent)
#   FILES="demo.dem packed.dem" bench/compare.sh    (those files alone)
set -euo pipefail
source "$(dirname "$0")/common.sh"

build=${1:-$bench_root/build/release}
if [ ! -x "$build/quorvane" ]; then
    cmake --workflow --preset release >/dev/null
fi
tool=$build/quorvane
runs=${RUNS:-5}
loop_kib=(${LOOP_KIB:-64 128 256 512 1024})
view_kib=${VIEW_KIB:-2048}
peer_runs=${PEER_RUNS:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
${CC:-cc} -O2 -o "$work/read_loop" "$bench_root/bench/read_loop.c"
${CC:-cc} -O2 -o "$work/write_floor" "$bench_root/bench/write_floor.c"
${CC:-cc} -O2 -o "$work/view_loop" "$bench_root/bench/view_loop.c"

# The peers that only search: the same two strings, counted.
searchers=()
if command -v rg >/dev/null; then searchers+=(rg_mmap rg_read); fi
if command -v grep >/dev/null; then searchers+=(grep); fi
# search_argv NAME FILE: sets argv to that search's command (grep and rg
# exit 1 where they find nothing, which is no failure here).
search_argv() {
    local strings=(-c -F -a -e +commandmen -e +showscores "$2")
    case $1 in
    rg_mmap) argv=(rg --mmap "${strings[@]}") ;;
    rg_read) argv=(rg --no-mmap "${strings[@]}") ;;
    grep) argv=(grep "${strings[@]}") ;;
    esac
}
search_label() {
    case $1 in
    rg_mmap) echo "rg -c -F -a (memory-mapped)" ;;
    rg_read) echo "rg --no-mmap -c -F -a" ;;
    grep) echo "grep -c -F -a" ;;
    esac
}

perl_expr='s/\+commandmen/+c0mmandmen/g; s/\+showscores/+sh0wscores/g'
sed_expr='s/+commandmen/+c0mmandmen/g; s/+showscores/+sh0wscores/g'

gib=$((1 << 30))
make_demo_like "$work/demo.dem" "$gib" "$build/make_sample_demo"
head -c "$gib" /dev/urandom | tr '+' '*' >"$work/no-plus.dem"
truncate -s $((5 * gib)) "$work/sparse.dem"
for offset in $((4 * gib + 12345)) $((4 * gib + 999999)) $((5 * gib - 11)); do
    printf '+showscores' | dd of="$work/sparse.dem" bs=1 seek="$offset" conv=notrunc status=none
done
head -c 1000000 "$work/demo.dem" >"$work/small.dem"
perl -e 'print "+commandmenu+showscores" x (16 * 1048576 / 23)' >"$work/packed.dem"
head -c $((64 << 20)) /dev/urandom | tr '+' '*' >"$work/every4k.dem"
perl -e 'open(my $f, "+<", $ARGV[0]) or die; for (my $at = 100, my $i = 0; $at + 11 < 64 << 20; $at += 4096, $i++) { seek($f, $at, 0); print $f ($i % 2 ? "+commandmen" : "+showscores") }' "$work/every4k.dem"

# fresh NAME: a copy of the original NAME, written out to the disk first so
# that no run pays for flushing the copy.
fresh() { fresh_copy "$work/$1" "$work/copy-$1"; }

# peak_kib CMD...: peak resident memory of CMD, in KiB.
peak_kib() {
    /usr/bin/time -f '%M' -o "$work/rss" "$@" >"$work/out" || true
    tail -n 1 "$work/rss"
}

seconds() { awk -v us="$1" 'BEGIN { printf "%.4f", us / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

describe_machine
printf '%-12s %-30s %10s %8s %8s %10s\n' file command seconds ratio "vs floor" "peak KiB"
for file in ${FILES:-demo.dem no-plus.dem sparse.dem small.dem packed.dem every4k.dem}; do
    in_place=no
    case $file in packed.dem | every4k.dem) in_place=yes ;; esac
    peers=yes
    [ "$file" = sparse.dem ] && peers=no  # one 5 GiB line: perl and sed hold it all in memory
    cp --sparse=always "$work/$file" "$work/patched-$file"
    "$tool" "$work/patched-$file" >/dev/null
    if [ $peers = yes ]; then
        for peer in perl sed; do
            copy=$(fresh "$file")
            if [ $peer = perl ]; then perl -pi -e "$perl_expr" "$copy"; else sed -i "$sed_expr" "$copy"; fi
            cmp -s "$copy" "$work/patched-$file" || { echo "$peer differs from the tool on $file" >&2; exit 1; }
        done
    fi
    cat "$work/$file" "$work/patched-$file" >/dev/null  # into the page cache
    read_file=$work/patched-$file  # for all that only reads (see the top)
    cmp -l "$work/$file" "$work/patched-$file" >"$work/offsets-$file" || true  # the replaced bytes

    loops=yes
    [ $in_place = yes ] && loops=no
    declare -A times=()
    for ((run = 0; run < runs; run++)); do
        times[dd]+=" $(elapsed_us dd if="$read_file" of=/dev/null bs=1M status=none)"
        if [ $loops = yes ]; then
            for kib in "${loop_kib[@]}"; do
                times[loop_$kib]+=" $(elapsed_us "$work/read_loop" "$read_file" "$kib")"
            done
            times[view]+=" $(elapsed_us "$work/view_loop" "$read_file" "$view_kib")"
        fi
        if [ $in_place = yes ]; then
            copy=$(fresh "$file")
            times[dd_in_place]+=" $(elapsed_us dd if="$copy" of="$copy" bs=1M conv=notrunc,fdatasync status=none)"
        fi
        copy=$(fresh "$file")
        times[floor]+=" $(elapsed_us "$work/write_floor" "$copy" "$work/offsets-$file")"
        copy=$(fresh "$file")
        times[first]+=" $(elapsed_us "$tool" "$copy")"
        times[scan]+=" $(elapsed_us "$tool" "$work/patched-$file")"
        if [ $peers = yes ]; then
            for searcher in "${searchers[@]}"; do
                search_argv "$searcher" "$read_file"
                times[$searcher]+=" $(BENCH_OUTPUT=$work/out elapsed_us "${argv[@]}")"
            done
        fi
        if [ $peers = yes ] && [ "$run" -lt "$peer_runs" ]; then
            copy=$(fresh "$file")
            times[perl]+=" $(elapsed_us perl -pi -e "$perl_expr" "$copy")"
            copy=$(fresh "$file")
            times[sed]+=" $(elapsed_us sed -i "$sed_expr" "$copy")"
        fi
    done
    dd_us=$(median ${times[dd]})
    base_us=$dd_us
    if [ $in_place = yes ]; then
        base_us=$(median ${times[dd_in_place]})
    fi
    loop_us=""  # the fastest read loop's median
    view_us=""  # the view loop's
    floor_us_read=""  # the faster of the two: the floor for reading the file
    if [ $loops = yes ]; then
        for kib in "${loop_kib[@]}"; do
            us=$(median ${times[loop_$kib]})
            if [ -z "$loop_us" ] || [ "$us" -lt "$loop_us" ]; then loop_us=$us; fi
        done
        view_us=$(median ${times[view]})
        floor_us_read=$loop_us
        floor_kind="read loop"
        if [ "$view_us" -lt "$loop_us" ]; then
            floor_us_read=$view_us
            floor_kind="view loop"
        fi
    fi
    rss_dd=$(peak_kib dd if="$read_file" of=/dev/null bs=1M status=none)
    rss_scan=$(peak_kib "$tool" "$work/patched-$file")
    rss_first=$(peak_kib "$tool" "$(fresh "$file")")
    row() {
        printf '%-12s %-30s %10s %8s %8s %10s\n' "$file" "$1" "$(seconds "$2")" "$(ratio "$2" "$base_us")" \
            "$([ -n "$floor_us_read" ] && ratio "$2" "$floor_us_read" || echo -)" "$3"
    }
    row "dd bs=1M" "$dd_us" "$rss_dd"
    if [ $loops = yes ]; then
        for kib in "${loop_kib[@]}"; do
            row "read loop, $kib KiB" "$(median ${times[loop_$kib]})" \
                "$(peak_kib "$work/read_loop" "$read_file" "$kib")"
        done
        row "view loop, $view_kib KiB" "$view_us" "$(peak_kib "$work/view_loop" "$read_file" "$view_kib")"
        row "faster floor ($floor_kind)" "$floor_us_read" "-"
    fi
    if [ $in_place = yes ]; then
        copy=$(fresh "$file")
        row "dd in place, fdatasync" "$base_us" \
            "$(peak_kib dd if="$copy" of="$copy" bs=1M conv=notrunc,fdatasync status=none)"
    fi
    floor_us=$(median ${times[floor]})
    row "write floor (pwrites, sync)" "$floor_us" "-"
    if [ -n "$floor_us_read" ]; then
        row "faster floor + write floor" $((floor_us_read + floor_us)) "-"
    fi
    row "quorvane, fresh copy" "$(median ${times[first]})" "$rss_first"
    row "quorvane, patched (scan)" "$(median ${times[scan]})" "$rss_scan"
    if [ $peers = yes ]; then
        for searcher in "${searchers[@]}"; do
            search_argv "$searcher" "$read_file"
            row "$(search_label "$searcher")" "$(median ${times[$searcher]})" "$(peak_kib "${argv[@]}")"
        done
        row "perl -pi" "$(median ${times[perl]})" "$(peak_kib perl -pi -e "$perl_expr" "$(fresh "$file")")"
        row "sed -i" "$(median ${times[sed]})" "$(peak_kib sed -i "$sed_expr" "$(fresh "$file")")"
    fi
    if [ -n "$floor_us_read" ]; then
        echo "$file: view loop / fastest read loop: $(ratio "$view_us" "$loop_us")"
        echo "$file: pure scan / faster floor ($floor_kind): $(ratio "$(median ${times[scan]})" "$floor_us_read")"
        echo "$file: first run / (faster floor + write floor): $(ratio "$(median ${times[first]})" $((floor_us_read + floor_us)))"
    fi
    unset times
done
