#!/usr/bin/env bash
# The device profile's entry: arguments reach _tmain as 16-bit text (UTF-8 read as such, a byte
# that is no UTF-8 as Windows-1252), the exit status is the program's, and a program without
# WinMain, wmain or application object fails with one line.
# Usage: check-entry.sh ARGSECHO.exe NOENTRY.exe
set -uo pipefail
argsecho="$1"
noentry="$2"

out="$("$argsecho" 'a b' '' $'caf\xc3\xa9' $'\xf0\x9f\x98\x80' $'\xe9')"
status=$?
want=$'[a b] 3\n[] 0\n[caf\xc3\xa9] 4\n[\xf0\x9f\x98\x80] 2\n[\xc3\xa9] 1'
if [[ "$status" != 5 || "$out" != "$want" ]]; then
    printf 'argsecho ended with %s and printed:\n%s\n' "$status" "$out" >&2
    exit 1
fi

err="$("$noentry" 2>&1 >/dev/null)"
status=$?
if [[ "$status" != 1 || "$err" != *"no WinMain, no wmain and no application object"* ]]; then
    printf 'noentry ended with %s and said: %s\n' "$status" "$err" >&2
    exit 1
fi
