#!/usr/bin/env bash
# wine-run.sh WINE PROGRAM ARGS...: CTest's way of running a Windows test
# program under Wine. Wine now and then fails to start a program at all: it
# exits at once with a non-zero status and the program prints nothing. Such
# a run, and only such a run, is reported and tried again, at most twice; a
# program that started and failed (a failed assertion prints its report)
# is never retried.
set -uo pipefail
wine=$1
shift
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
    "$wine" "$@" >"$out" 2>"$err"
    status=$?
    cat "$out"
    cat "$err" >&2
    if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then
        exit "$status"
    fi
    echo "wine-run.sh: Wine did not start $1 (exit status $status, no output); attempt $attempt of 3" >&2
done
exit "$status"
