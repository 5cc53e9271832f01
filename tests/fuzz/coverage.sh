#!/usr/bin/env bash
# Which lines of the tool the fuzz targets' seed corpora reach: builds the
# replay programs with Clang's source-based coverage (preset fuzz-coverage),
# runs each over its corpus, and prints, for each file under src/ that a
# target links, the share of its lines reached and the lines not reached.
#   tests/fuzz/coverage.sh [CORPUS_ROOT]   (default tests/fuzz/corpus)
# Needs clang and Debian's llvm tools (llvm-profdata, llvm-cov).
set -euo pipefail
cd "$(dirname "$0")/../.."
corpus_root=${1:-tests/fuzz/corpus}
targets=(fuzz_scan fuzz_stream fuzz_window_writer fuzz_windows_paths fuzz_progress
    fuzz_archive_signature)
profdata=$(command -v llvm-profdata || command -v llvm-profdata-14)
cov=$(command -v llvm-cov || command -v llvm-cov-14)

cmake --preset fuzz-coverage >/dev/null
cmake --build --preset fuzz-coverage >/dev/null
build=build/fuzz-coverage
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

objects=()
for target in "${targets[@]}"; do
    program=$build/tests/fuzz/${target}_replay
    LLVM_PROFILE_FILE="$work/$target.profraw" "$program" "$corpus_root/$target" >/dev/null
    objects+=(-object "$program")
done
"$profdata" merge -sparse "$work"/*.profraw -o "$work/all.profdata"

# The build maps the source folder to "." in its debug information, so
# each file is named by its path from the source folder.
echo "Lines of src/ that the seed corpora reach (Clang source-based coverage):"
"$cov" export -format=lcov -instr-profile="$work/all.profdata" "${objects[@]:1}" 2>/dev/null |
    awk '
        /^SF:/ { file = $0; sub(/^SF:(.*\/)?\.\//, "", file); lines = 0; reached = 0; missed = "" }
        /^DA:/ { split(substr($0, 4), f, ","); lines++; if (f[2] > 0) reached++; else missed = missed " " f[1] }
        /^end_of_record/ && file ~ /^src\// {
            printf "%-46s %4d of %4d lines (%5.1f%%); not reached:%s\n", file, reached, lines,
                100 * reached / lines, missed == "" ? " none" : missed
            all += lines; all_reached += reached
        }
        END { printf "%-46s %4d of %4d lines (%5.1f%%)\n", "all of src/ that the targets link", all_reached, all, 100 * all_reached / all }'
