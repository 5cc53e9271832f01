#!/usr/bin/env bash
# Checks the hardening of a Linux build of the tool on the built files, the
# dynamically linked program of the .deb and, where it is built, the
# static-pie program of the .tar.gz:
#   packaging/check-hardening.sh [BUILD_DIR]      (default build/release)
# Prints one line per property and fails on the first one missing.
set -euo pipefail
build=${1:-build/release}
tool=$build/quorvane
headers=$(readelf -lW "$tool")
dynamic=$(readelf -dW "$tool")
symbols=$(readelf --dyn-syms -W "$tool")
code=$(objdump -d --no-show-raw-insn "$tool")

check() {  # WHAT COMMAND...: runs COMMAND quietly; says WHAT, or fails
    if "${@:2}" >/dev/null 2>&1; then
        echo "yes: $1"
    else
        echo "NO:  $1"
        exit 1
    fi
}

check "position-independent executable (PIE)" grep -q 'FLAGS_1.*PIE' <<<"$dynamic"
check "read-only relocations (RELRO)" grep -q GNU_RELRO <<<"$headers"
check "all symbols bound at load time (BIND_NOW), so RELRO covers the GOT" \
    grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic"
check "no executable stack" grep -qE 'GNU_STACK( +0x[0-9a-f]+){5} +RW ' <<<"$headers"
check "stack protector (__stack_chk_fail)" grep -q __stack_chk_fail <<<"$symbols"
check "CET: functions start with endbr64 (-fcf-protection)" grep -q endbr64 <<<"$code"
# The .tar.gz's program: static and position-independent (it relocates
# itself at start, so ASLR still applies), with the same protections. Its
# symbols are in its own table, not in a dynamic one.
static=$build/static/quorvane
if [ -e "$static" ]; then
    static_headers=$(readelf -lW "$static")
    static_dynamic=$(readelf -dW "$static")
    check "static program: no interpreter" test "$(grep -c INTERP <<<"$static_headers")" -eq 0
    check "static program: no shared library" test "$(grep -c NEEDED <<<"$static_dynamic")" -eq 0
    check "static program: position-independent (static-pie)" grep -q 'FLAGS_1.*PIE' <<<"$static_dynamic"
    check "static program: RELRO" grep -q GNU_RELRO <<<"$static_headers"
    check "static program: bound at load time (BIND_NOW)" grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$static_dynamic"
    check "static program: no executable stack" grep -qE 'GNU_STACK( +0x[0-9a-f]+){5} +RW ' <<<"$static_headers"
    check "static program: stack protector (__stack_chk_fail)" grep -q __stack_chk_fail <<<"$(readelf -sW "$static")"
    check "static program: endbr64" grep -q endbr64 <<<"$(objdump -d --no-show-raw-insn "$static")"
fi

# Every object of the tool itself is marked for IBT and shadow stacks. The
# linked program is not: Debian 12's C start files (Scrt1.o, crti.o) carry
# no such mark, and the linker keeps a mark only if every input has it.
for object in "$build"/CMakeFiles/quorvane_core.dir/src/*/*.o "$build"/CMakeFiles/quorvane.dir/src/main/*.o; do
    check "CET marks (IBT, SHSTK) on ${object#"$build"/CMakeFiles/}" \
        grep -q 'x86 feature: IBT, SHSTK' <<<"$(readelf -nW "$object")"
done

# The tool calls no C library function whose buffer size the compiler can
# know, so _FORTIFY_SOURCE leaves no __*_chk call in it to look for (lintian
# says so too: hardening-no-fortify-functions). The flags of each of its
# compile commands are checked instead, and their effect on a probe: a
# fortified call and stack-clash probes where a frame spans many pages.
commands=$(grep -o '"command": "[^"]*"' "$build/compile_commands.json" | grep -v '/tests/')
for flag in -D_FORTIFY_SOURCE=3 -fstack-protector-strong -fstack-clash-protection -fcf-protection=full; do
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
flags=$(grep -m1 -o '"command": "[^"]*marker_scan.cpp[^"]*"' "$build/compile_commands.json" |
    grep -oE -- ' (-O[0-9s]|-D_FORTIFY_SOURCE=[0-9]|-U_FORTIFY_SOURCE|-fstack-[a-z-]+|-fcf-protection[=a-z]*)' | tr -d '\n')
${CXX:-g++} $flags -c "$probe/probe.cpp" -o "$probe/probe.o"
probe_code=$(objdump -dr "$probe/probe.o")
check "the flags fortify a call (__memcpy_chk in the probe)" grep -q __memcpy_chk <<<"$probe_code"
check "the flags probe each page of a large frame (stack clash)" \
    grep -qE 'orq +\$0x0,\(%rsp\)' <<<"$probe_code"
