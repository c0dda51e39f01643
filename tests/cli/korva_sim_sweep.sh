#!/usr/bin/env bash
# korva-sim's sweep from the command line: bad input is refused with a message that names
# the argument or the file, the place and the fault, and then nothing is written; a good
# sweep writes its table, CSV and chart whole.
#   korva_sim_sweep.sh KORVA_SIM SCENARIO_DIR
set -uo pipefail
sim=$1
scenarios=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
checks=0

refused() {  # expected-message args...
    local expected=$1
    shift
    checks=$((checks + 1))
    local err
    err=$("$sim" "$@" --csv "$work/out.csv" --svg "$work/out.svg" 2>&1 >/dev/null)
    local status=$?
    if [[ $status -ne 2 || "$err" != *"$expected"* ]]; then
        echo "FAIL: $* -> status $status, message: $err (expected: $expected)"
        failed=1
    fi
    if compgen -G "$work/out*" >/dev/null; then
        echo "FAIL: $* wrote $(ls "$work")"
        failed=1
        rm -f "$work"/out*
    fi
}

mkdir -p "$work/empty" "$work/bad"
printf '{"duration": 10, "processes": [{"pid": 0}]}' >"$work/bad/broken.json"
refused "--sweep promote=200:100:10: FROM must not exceed TO" "$scenarios" --sweep promote=200:100:10
refused "--sweep fast=1,2: no tuning value \"fast\"" "$scenarios" --sweep fast=1,2
refused "--sweep promote=1,2: promote is swept twice" "$scenarios" --sweep promote=1,2 --sweep promote=1,2
refused "--sweep promote=1,2: --promote also fixes it" "$scenarios" --sweep promote=1,2 --promote 150
refused "--sort fastest: no such column" "$scenarios" --sweep promote=1,2 --sort fastest
refused "$work/empty: no scenario (*.json) in this folder" "$work/empty" --sweep promote=1,2
refused "$work/bad/broken.json: /processes/0/pid: expected a whole number from 1" "$work/bad" --sweep promote=1,2
refused "--jsonl shows a single run" "$scenarios" --sweep promote=1,2 --jsonl "$work/out.jsonl"
refused "$scenarios: a folder; its scenarios run together only in a sweep" "$scenarios"
# 2^32 values: a 32-bit count wraps to none, and the sweep then ran out of memory.
refused "--sweep promote=0:4294967295:1: more than 10000 values" "$scenarios" --sweep promote=0:4294967295:1
refused "--jobs: Value 0 not in range 1 to 64" "$scenarios" --sweep promote=1,2 --jobs 0
refused "--jobs: Value 65 not in range 1 to 64" "$scenarios" --sweep promote=1,2 --jobs 65
refused "--need: expected a number above 0" "$scenarios" --sweep promote=1,2 --need -5
refused "--need: 0 makes every second the agent is in charge a second of need" "$scenarios" --sweep promote=1,2 --need 0
refused "--need sets the level a sweep's runs are judged by; it needs --sweep" "$scenarios/default.json" --need 100

# A named pipe that nothing writes to is refused at once, not waited on, as a scenario of
# a run or of a sweep.
mkfifo "$work/pipe.json"
for args in "$work/pipe.json" "$work/pipe.json --sweep promote=1,2"; do
    checks=$((checks + 1))
    # shellcheck disable=SC2086
    err=$(timeout 60 "$sim" $args 2>&1 >/dev/null)
    status=$?
    if [[ $status -ne 2 || "$err" != *"$work/pipe.json: cannot be read (a named pipe that nothing wrote to)"* ]]; then
        echo "FAIL: $args -> status $status (124: it waited), message: $err"
        failed=1
    fi
done
rm -f "$work/pipe.json"

# A folder that cannot be read says so (not that it holds no scenario). Permissions do
# not stop root: then the command runs as nobody.
chmod 755 "$work"
mkdir "$work/locked"
cp "$scenarios/default.json" "$work/locked/"
chmod 000 "$work/locked"
as_user=()
if [[ $EUID -eq 0 ]]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
checks=$((checks + 1))
err=$("${as_user[@]}" "$sim" "$work/locked" --sweep promote=1,2 2>&1 >/dev/null)
status=$?
if [[ $status -ne 2 || "$err" != *"$work/locked: the folder cannot be read (Permission denied)"* ]]; then
    echo "FAIL: unreadable folder -> status $status, message: $err"
    failed=1
fi
chmod 755 "$work/locked"

# A good sweep: the values in force and every combination in the table, the CSV and the
# chart, no partial file.
out=$("$sim" --sweep promote=150:190:20 "$scenarios" --sweep backlight=10,30 --sort unserved \
      --need 150 --csv "$work/sweep.csv" --svg "$work/sweep.svg" -q)
status=$?
checks=$((checks + 1))
rows=$(grep -cE '^[*+ ] +[0-9]+ +[0-9]+ ' <<<"$out")
baseline=$(grep -cE '^in force +180 +20 ' <<<"$out")
csv_all=$(grep -c '^all,' "$work/sweep.csv" 2>/dev/null)
points=$(grep -c '<circle' "$work/sweep.svg" 2>/dev/null)
if [[ $status -ne 0 || $rows -ne 6 || $baseline -ne 1 || $csv_all -ne 7 || $points -ne 12 ]] ||
   compgen -G "$work/*.partial*" >/dev/null; then
    echo "FAIL: good sweep: status $status, $rows table rows, $baseline baseline rows," \
         "$csv_all CSV rows, $points points"
    echo "$out"
    failed=1
fi

echo "sweep command line: $checks checks, $([[ $failed -eq 0 ]] && echo "all passed" || echo "some failed")"
exit $failed
