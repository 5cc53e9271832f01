#!/usr/bin/env bash
# What a Windows user sees on a console, run under Wine on a real terminal
# (`script` gives one):
#   1. alone on its console (as when started from Explorer), the tool
#      prints its lines, non-ASCII path included, then asks for a key, is
#      still waiting seconds later, and one key ends it with the run's
#      status: for a completed run, for a file that cannot be opened, and
#      for a zip of a demo, whose reason shows before the prompt and which
#      is left as it was;
#   2. started through cmd, with its output piped, or with its input
#      redirected, it never asks and never waits;
#   3. the README's loop for many demos, typed into Command Prompt (wine
#      cmd) in a folder of demos with spaces and non-ASCII names, patches
#      them all and never waits for a key;
#   4. a run that lasts over a second shows its progress on the console
#      (standard error) and erases it before the next line, so that the
#      screen ends up with exactly the usual lines; with standard error
#      redirected, nothing of it is written;
#   5. with standard output or error sent into the demo itself, the demo
#      is refused and left as it was.
# Under Wine, a program started from a Linux terminal is alone on its
# console, as one started from Explorer is on Windows.
#
#   tests/windows/console_test.sh QUORVANE_EXE
set -euo pipefail
exe=$1
export WINEDEBUG=-all LANG=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-console-XXXXXX")
keys_pid=
cleanup() {
    [ -n "$keys_pid" ] && kill "$keys_pid" 2>/dev/null
    rm -rf "$work"
    return 0
}
trap cleanup EXIT
prompt="Press any key to close this window."
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# screen FILE: what the terminal shows, without its control sequences.
screen() { sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b[()][A-Z0-9]//g' -e 's/\r//g' "$1"; }

# wait_for TEXT FILE SECONDS: true once TEXT shows in FILE.
wait_for() {
    local deadline=$((SECONDS + $3))
    while [ $SECONDS -lt $deadline ]; do
        screen "$2" | grep -qF -- "$1" && return 0
        sleep 0.2
    done
    return 1
}

# on_console NAME COMMAND: runs COMMAND in a shell on a terminal of its own,
# its keyboard a FIFO that stays open (so no end-of-input arrives, which
# would count as a key). Sets `out`, `keys` (write to it to type) and
# `console_pid`.
on_console() {
    out=$work/$1.out
    keys=$work/$1.keys
    : >"$out"
    mkfifo "$keys"
    sleep 1000 >"$keys" &  # holds the FIFO open for writing
    keys_pid=$!
    script -qec "stty cols 1000 rows 50; $2; echo \"exit status \$?\"" /dev/null \
        <"$keys" >"$out" 2>&1 &
    console_pid=$!
}

end_console() {
    kill "$keys_pid" 2>/dev/null || true
    keys_pid=
    wait "$console_pid" 2>/dev/null || true
}

name="d$(printf '\xc3\xa9')mo $(printf '\xe2\x9c\x93') final.dem"
printf 'xx+showscores+commandmenu' >"$work/$name"
path="Z:$work/$name"
missing="Z:$work/missing.dem"

# 1. Alone on the console: it waits for a key.
check_waits() {  # NAME PATH STATUS EXPECTED-LINE...
    local label=$1 demo=$2 status=$3
    shift 3
    on_console "$label" "wine '$exe' '$demo'"
    if ! wait_for "$prompt" "$out" 120; then
        fail "$label: no prompt; the terminal showed:"
        screen "$out"
        end_console
        return
    fi
    for line in "$@"; do
        screen "$out" | grep -qxF -- "$line" || fail "$label: line not shown as such: $line"
    done
    sleep 3
    if ! kill -0 "$console_pid" 2>/dev/null || screen "$out" | grep -q "exit status"; then
        fail "$label: did not wait for a key"
    fi
    printf 'x' >"$keys"
    if ! wait_for "exit status $status" "$out" 30; then
        fail "$label: a key did not end it with status $status; the terminal showed:"
        screen "$out"
    fi
    end_console
    echo "ok: $label: shows its lines, asks, waits, and a key ends it with status $status"
}
check_waits completed "$path" 0 "Working on $path..." \
    "Removed 1 commandmenu popups and 1 scoreboard popups!" "Tasselbury 2005"
[ "$(cat "$work/$name")" = "xx+sh0wscores+c0mmandmenu" ] || fail "completed: file not patched"
check_waits could_not_open "$missing" 1 "Could not open $missing"
screen "$work/could_not_open.out" | grep -qF "quorvane: $missing: " ||
    fail "could_not_open: no reason line"
# A download dropped as it came: a zip that stores the demo as it is.
python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z: z.writestr("final.dem", "HLDEMO\0\0xx+showscores")' \
    "$work/final match.zip"
cp "$work/final match.zip" "$work/zip.before"
zip_path="Z:$work/final match.zip"
zip_reason="quorvane: $zip_path: a zip archive, not a demo: take the .dem file out of it first"
check_waits archive "$zip_path" 1 "Could not open $zip_path" "$zip_reason"
reason_line=$(screen "$work/archive.out" | grep -nxF -- "$zip_reason" | cut -d: -f1 | head -n 1)
prompt_line=$(screen "$work/archive.out" | grep -nF -- "$prompt" | cut -d: -f1 | head -n 1)
[ -n "$reason_line" ] && [ -n "$prompt_line" ] && [ "$reason_line" -lt "$prompt_line" ] ||
    fail "archive: the reason does not show before the prompt"
cmp -s "$work/final match.zip" "$work/zip.before" || fail "archive: the zip was changed"

# 2. Never a prompt, never a wait.
check_no_wait() {  # NAME COMMAND
    on_console "$1" "$2"
    if ! wait_for "exit status" "$out" 120; then
        fail "$1: did not end by itself; the terminal showed:"
        screen "$out"
    elif screen "$out" | grep -qF "$prompt"; then
        fail "$1: asked for a key"
    else
        echo "ok: $1: ends by itself without asking"
    fi
    end_console
}
check_no_wait through_cmd "wine cmd /c '$exe' '$missing'"
check_no_wait output_piped "wine '$exe' '$missing' | cat"
check_no_wait input_redirected "wine '$exe' '$missing' </dev/null"

# 3. Many demos at once, from Command Prompt, as the README types it.
demos="$work/my demos"
mkdir -p "$demos"
loop_names=("a b.dem" "d$(printf '\xc3\xa9') mo.dem" "$(printf '\xe2\x9c\x93') final.dem")
for demo in "${loop_names[@]}"; do printf 'xx+showscores+commandmenu' >"$demos/$demo"; done
exe_windows="Z:$(realpath "$exe" | tr / '\\')"
on_console for_loop "cd '$demos' && wine cmd"
sleep 2
printf 'for %%f in (*.dem) do "%s" "%%f"\rexit\r' "$exe_windows" >"$keys"
if ! wait_for "exit status 0" "$out" 120; then
    fail "for_loop: cmd did not finish; the terminal showed:"
    screen "$out"
else
    for demo in "${loop_names[@]}"; do
        [ "$(cat "$demos/$demo")" = "xx+sh0wscores+c0mmandmenu" ] || fail "for_loop: $demo not patched"
    done
    [ "$(screen "$out" | grep -c '^Tasselbury 2005$')" = 3 ] || fail "for_loop: not three completed runs"
    screen "$out" | grep -qF "$prompt" && fail "for_loop: a run asked for a key"
    echo "ok: for_loop: Command Prompt's for loop patched all three demos, none waiting"
fi
end_console

# 4. Progress on a long run: 4 GiB of holes, which Wine reads in a few
# seconds.
# rendered FILE: the screen's lines: a carriage return goes back to the
# start of the line, an erase (ESC [ K) clears the line from the cursor on,
# other bytes are written over what stands there; trailing blanks dropped.
rendered() {
    perl -ne '
        s/\x1b\[K/\x01/g; s/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1b[()][A-Z0-9]//g; chomp;
        my ($line, $column) = ("", 0);
        for my $c (split //) {
            if ($c eq "\r") { $column = 0 }
            elsif ($c eq "\x01") { $line = substr($line, 0, $column) }
            else {
                if ($column < length $line) { substr($line, $column, 1) = $c } else { $line .= $c }
                $column++;
            }
        }
        $line =~ s/ +$//; print "$line\n"' "$1"
}
truncate -s 4G "$work/long.dem"
long="Z:$work/long.dem"
on_console progress "wine '$exe' '$long' </dev/null"
if ! wait_for "exit status 0" "$out" 300; then
    fail "progress: the run did not end with status 0; the terminal showed:"
    screen "$out"
else
    grep -qaF " of 4.0 GiB (" "$out" || fail "progress: no progress line was shown"
    expected=$(printf '%s\n' "Working on $long..." "Removed 0 commandmenu popups and 0 scoreboard popups!" \
        "Tasselbury 2005" "exit status 0")
    if [ "$(rendered "$out" | grep -v '^$')" != "$expected" ]; then
        fail "progress: the screen does not end with exactly the usual lines; it shows:"
        rendered "$out"
    else
        echo "ok: progress: shown on the console during the run, gone at its end"
    fi
fi
end_console
# Standard output in a file: the console ends up blank, the line erased.
# A file of its own: holes once read are in the page cache, and fast.
truncate -s 4G "$work/long2.dem"
on_console progress_erased "wine '$exe' 'Z:$work/long2.dem' </dev/null >'$work/output'"
if ! wait_for "exit status 0" "$out" 300; then
    fail "progress_erased: the run did not end with status 0"
elif ! grep -qaF " of 4.0 GiB (" "$out"; then
    fail "progress_erased: no progress line was shown; the terminal showed:"
    cat -v "$out"
elif [ "$(rendered "$out" | grep -v '^$')" != "exit status 0" ]; then
    fail "progress_erased: the progress line was left on the console:"
    rendered "$out"
else
    echo "ok: progress_erased: with standard output in a file, the console ends up blank"
fi
end_console
on_console progress_redirected "wine '$exe' '$long' </dev/null 2>'$work/errors'"
if wait_for "exit status 0" "$out" 300 && [ ! -s "$work/errors" ]; then
    echo "ok: progress_redirected: nothing written with standard error redirected"
else
    fail "progress_redirected: standard error got: $(cat -v "$work/errors")"
fi
end_console

# 5. Output sent into the demo itself by the shell (`>>demo.dem`): the demo
#    is refused and left exactly as it was, the reason on the other stream.
into=$work/into.dem
printf 'xx+showscores+commandmenu' >"$into"
cp "$into" "$work/into.before"
for stream in output error; do
    status=0
    if [ $stream = output ]; then
        wine "$exe" "Z:$into" </dev/null >>"$into" 2>"$work/into.other" || status=$?
        expected="quorvane: Z:$into: it is this program's own standard output, so its lines would be written into it"
    else
        wine "$exe" "Z:$into" </dev/null 2>>"$into" >"$work/into.other" || status=$?
        expected="Could not open Z:$into"
    fi
    if [ $status -ne 1 ] || ! cmp -s "$into" "$work/into.before" ||
        [ "$(tr -d '\r' <"$work/into.other")" != "$expected" ]; then
        fail "into_the_demo ($stream): status $status, the other stream: $(cat -v "$work/into.other")"
        cmp "$into" "$work/into.before" || true
    else
        echo "ok: into_the_demo ($stream): refused, the demo unchanged, the reason on the other stream"
    fi
done

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
