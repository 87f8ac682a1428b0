#!/usr/bin/env bash
# Runs the programs of examples/device (settingsservice.exe, exporttool.exe, collectorapp.exe,
# datacollector.exe, syncservice.exe, jobsapp.exe, as built in DIR) with orlix-run, each under a device root of its own with the
# marker file, and checks what each printed, wrote and left in its log, and its exit status.
# Usage: scripts/check-device-programs.sh DIR ORLIX_RUN WORK_DIR
set -euo pipefail
cd "$(dirname "$0")/.."

programs="$1"
orlix_run="$2"
work="$3"
rm -rf "$work"
mkdir -p "$work"

fail() {
    echo "check-device-programs: $*" >&2
    exit 1
}

# run NAME STATUS ARGS...: runs NAME.exe under $work/NAME with the sample Orlix.ini and the marker
# file; its output (with the log and timer table that orlix-run prints after) in $work/NAME.out.
run() {
    local name="$1" want="$2" status=0
    shift 2
    "$orlix_run" --root "$work/$name" --log --ini examples/device/Orlix.ini \
        "$programs/$name.exe" "$@" >"$work/$name.out" 2>&1 || status=$?
    [[ "$status" == "$want" ]] || {
        cat "$work/$name.out" >&2
        fail "$name.exe ended with $status, not $want"
    }
}

expect() {
    grep -qF -- "$2" "$1" || {
        cat "$1" >&2
        fail "no \"$2\" in $1"
    }
}

run settingsservice 0 one "two words"
expect "$work/settingsservice.out" "alpha: status written"
expect "$work/settingsservice.out" 'service alpha, every 250 ms, command line "one "two words""'
expect "$work/settingsservice/Orlix/status.txt" "interval=250"
expect "$work/settingsservice/Halvoren.log" $'\tOK\r'


run exporttool 0 daily " a b " c
expect "$work/exporttool.out" "3 lines, 42 bytes, last C"
[[ "$(cat "$work/exporttool/Orlix/export/daily.txt")" == *$'\r\nA_B\r\nC\r' ]] ||
    fail "exporttool.exe wrote other lines: $(od -c "$work/exporttool/Orlix/export/daily.txt")"
[[ -d "$work/exporttool/Temp" && -z "$(ls "$work/exporttool/Temp")" ]] ||
    fail "exporttool.exe left its temporary file: $(ls "$work/exporttool/Temp")"
run exporttool 1
expect "$work/exporttool.out" "usage: "

run collectorapp 5
expect "$work/collectorapp.out" "Collector: 5 samples"
expect "$work/collectorapp/Halvoren.log" "Collector collected 5 samples"
grep -qE '^collect +5 ' "$work/collectorapp.out" || fail "no timer line of 5 collect steps"

run datacollector 0 12
expect "$work/datacollector.out" "12 samples collected, sum 1464"
for line in "Collect count 12," "Process count 12," "Total count 1," "3 titles, 25 timer ends"; do
    expect "$work/datacollector.out" "$line"
done
for line in $'\tTotal count 1,' $'\tProcess count 12,' $'\t3 titles, 25 timer ends\r'; do
    expect "$work/datacollector/Halvoren.log" "$line"
done
grep -qE '^Process +12 ' "$work/datacollector.out" || fail "no timer line of 12 process steps"

run syncservice 0 3 box
expect "$work/syncservice.out" "3 of 3 files sent in time"
for n in 0 1 2; do
    expect "$work/syncservice/Halvoren.log" $'\tsent box0'"$n"$'.dat\r'
done
expect "$work/syncservice/Halvoren.log" $'\tsync thread finished\r'
[[ "$(cat "$work/syncservice/Orlix/sent/box00.dat" "$work/syncservice/Orlix/sent/box02.dat")" == aaaaaaaaaaaaaaaacccccccccccccccc ]] ||
    fail "syncservice.exe sent other bytes: $(ls -R "$work/syncservice/Orlix")"
[[ ! -e "$work/syncservice/Orlix/outbox" ]] || fail "syncservice.exe left its outbox"
run syncservice 1 0
expect "$work/syncservice.out" "N must be 1 to 50, not 0"

run jobsapp 2
for line in "1. CLEAN_FILTER: 3 pcs" "2. OIL_CHANGE: 1 litre" '3. bad job "broken"' \
    "4. bad count in WASH" "5. CHECK_ALL_SENSORS_IN_..." "JobsApp: Some jobs are bad" "JobsApp done"; do
    expect "$work/jobsapp.out" "$line"
done
expect "$work/jobsapp/Halvoren.log" $'\tJobsApp: 5 jobs, 2 bad\r'

# Nothing was written beside the roots.
[[ "$(ls "$work" | tr '\n' ' ')" == "collectorapp collectorapp.out datacollector datacollector.out exporttool exporttool.out jobsapp jobsapp.out settingsservice settingsservice.out syncservice syncservice.out " ]] ||
    fail "files outside the device roots: $(ls "$work")"
echo "device programs built in $programs: ok"
