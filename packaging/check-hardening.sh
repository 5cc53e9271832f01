#!/usr/bin/env bash
# Checks the hardening of a Linux build of the tool on the built files, the
# dynamically linked program of the .deb and, where it is built, the
# static-pie program of the .tar.gz, for x86-64 or 64-bit ARM (told from the
# program itself):
#   packaging/check-hardening.sh [BUILD_DIR]      (default build/release)
# Prints one line per property and fails on the first one missing.
set -euo pipefail
build=${1:-build/release}
tool=$build/quorvane
static=$build/static/quorvane

check() {  # WHAT COMMAND...: runs COMMAND quietly; says WHAT, or fails
    if "${@:2}" >/dev/null 2>&1; then
        echo "yes: $1"
    else
        echo "NO:  $1"
        exit 1
    fi
}

machine=$(readelf -hW "$tool" | sed -n 's/^ *Machine: *//p')
case $machine in
    *X86-64*) arch=x86_64 tools=${CROSS_PREFIX:-} ;;
    *AArch64*) arch=aarch64 tools=${CROSS_PREFIX:-aarch64-linux-gnu-} ;;
    *) echo "NO:  a program for a processor this script knows: $machine"; exit 1 ;;
esac
echo "the programs are for $machine"
compiler=${CXX:-${tools}g++}

# program_checks LABEL PROGRAM: what every program of the tool has.
program_checks() {
    local label=$1 program=$2 headers dynamic
    headers=$(readelf -lW "$program")
    dynamic=$(readelf -dW "$program")
    check "$label: position-independent (PIE)" grep -q 'FLAGS_1.*PIE' <<<"$dynamic"
    check "$label: read-only relocations (RELRO)" grep -q GNU_RELRO <<<"$headers"
    check "$label: all symbols bound at load time (BIND_NOW), so RELRO covers the GOT" \
        grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic"
    check "$label: no executable stack" grep -qE 'GNU_STACK( +0x[0-9a-f]+){5} +RW ' <<<"$headers"
    check "$label: stack protector (__stack_chk_fail)" grep -q __stack_chk_fail <<<"$(readelf -sW "$program")"
    local code
    code=$(${tools}objdump -d --no-show-raw-insn "$program")
    if [ "$arch" = x86_64 ]; then
        check "$label: CET, functions start with endbr64 (-fcf-protection)" grep -q endbr64 <<<"$code"
    else
        check "$label: BTI, functions start with bti c (-mbranch-protection)" grep -qE '\sbti\s+c' <<<"$code"
        check "$label: PAC, return addresses signed (paciasp)" grep -qE '\s(paciasp|hint\s+#0x19)' <<<"$code"
    fi
}

program_checks "the .deb's program" "$tool"
# The .tar.gz's program: static and position-independent (it relocates
# itself at start, so ASLR still applies), with the same protections.
if [ -e "$static" ]; then
    static_headers=$(readelf -lW "$static")
    static_dynamic=$(readelf -dW "$static")
    check "static program: no interpreter" test "$(grep -c INTERP <<<"$static_headers")" -eq 0
    check "static program: no shared library" test "$(grep -c NEEDED <<<"$static_dynamic")" -eq 0
    program_checks "the static program" "$static"
fi

# Every object of the tool itself carries the processor's mark for branch
# protection in its GNU property note: IBT and shadow stacks on x86-64, BTI
# and PAC on 64-bit ARM. The linked programs may not: Debian 12's C start
# files (Scrt1.o, crti.o) carry no such mark, and the linker keeps a mark
# only if every input has it; so where a program has none, every start
# file that went into it must be the one that lacks it.
if [ "$arch" = x86_64 ]; then
    mark='x86 feature: IBT, SHSTK'
else
    mark='AArch64 feature: BTI, PAC'
fi
# The objects of the tool's libraries, one a folder of src/, and of its
# programs.
targets=(quorvane_common quorvane_scan quorvane_file quorvane_demo_patcher quorvane_core quorvane)
if [ -e "$static" ]; then
    targets+=(quorvane_static)
fi
objects=()
for target in "${targets[@]}"; do
    found=$(find "$build/CMakeFiles/$target.dir" -name '*.o' 2>/dev/null | sort || true)
    check "the objects of $target are found" test -n "$found"
    mapfile -t -O "${#objects[@]}" objects <<<"$found"
done
for object in "${objects[@]}"; do
    check "branch protection marks ($mark) on ${object#"$build"/CMakeFiles/}" \
        grep -q "$mark" <<<"$(readelf -nW "$object")"
done
for program in "$tool" "$static"; do
    [ -e "$program" ] || continue
    if grep -q "$mark" <<<"$(readelf -nW "$program")"; then
        echo "yes: $program is marked ($mark)"
        continue
    fi
    unmarked=0
    for start in Scrt1.o crti.o crtn.o rcrt1.o; do
        file=$($compiler -print-file-name="$start")
        if [ -e "$file" ] && ! grep -q "$mark" <<<"$(readelf -nW "$file")"; then
            unmarked=$((unmarked + 1))
        fi
    done
    check "$program is unmarked only because the distribution's start files are ($unmarked of them lack the mark)" \
        test "$unmarked" -gt 0
done

# The tool calls no C library function whose buffer size the compiler can
# know, so _FORTIFY_SOURCE leaves no __*_chk call in it to look for (lintian
# says so too: hardening-no-fortify-functions). The flags of each of its
# compile commands are checked instead, and their effect on a probe: a
# fortified call and stack-clash probes where a frame spans many pages.
# compile_commands.json gives each command on the line before its file.
commands_of() {  # FILE_PATTERN: the compile commands of files matching it
    awk -v pattern="$1" '/"command":/ { command = $0 } /"file":/ && $0 ~ pattern { print command }' \
        "$build/compile_commands.json"
}
commands=$(commands_of '"[^"]*/src/[^"]*"')
check "the compile commands of the tool's own files are listed" test -n "$commands"
if [ "$arch" = x86_64 ]; then
    branch_flag=-fcf-protection=full
else
    branch_flag=-mbranch-protection=standard
fi
for flag in -D_FORTIFY_SOURCE=3 -fstack-protector-strong -fstack-clash-protection "$branch_flag"; do
    check "every compile command has $flag" test "$(grep -vcF -- " $flag " <<<"$commands")" -eq 0
done
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
cat >"$probe/probe.cpp" <<'PROBE'
#include <cstring>
void use(char* bytes);
int big_frame() { char b[70000]; use(b); return b[1]; }
int copy(char* to, const char* from, int n) { char b[16]; std::memcpy(b, from, n); std::memcpy(to, b, 16); return b[0]; }
PROBE
flags=$(commands_of '/src/demo_patcher/scan/marker_scan\\.cpp"' | head -n 1 |
    grep -oE -- ' (-O[0-9s]|-D_FORTIFY_SOURCE=[0-9]|-U_FORTIFY_SOURCE|-fstack-[a-z-]+|-fcf-protection[=a-z]*|-mbranch-protection=[a-z+-]*)' | tr -d '\n')
$compiler $flags -c "$probe/probe.cpp" -o "$probe/probe.o"
probe_code=$(${tools}objdump -dr "$probe/probe.o")
check "the flags fortify a call (__memcpy_chk in the probe)" grep -q __memcpy_chk <<<"$probe_code"
if [ "$arch" = x86_64 ]; then
    page_probe='orq +\$0x0,\(%rsp\)'
else
    page_probe='str[[:space:]]+xzr, \[sp'
fi
check "the flags probe each page of a large frame (stack clash)" grep -qE "$page_probe" <<<"$probe_code"
