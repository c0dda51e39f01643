#!/usr/bin/env bash
# korva-sim's outputs from the command line: a path that cannot be written is refused
# before the run with the system's reason; a write that fails leaves none of the
# requested files (and an earlier file of that name as it was); standard output that
# cannot be written is a failure.
#   korva_sim_outputs.sh KORVA_SIM SCENARIO
set -uo pipefail
sim=$1
scenario=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
    echo "FAIL: $*"
    failed=1
}

# status expected-message args...: the status and message, and no output file left.
check() {
    local want=$1 expected=$2
    shift 2
    local err status
    err=$("$sim" "$scenario" -q "$@" 2>&1 >/dev/null)
    status=$?
    if [[ $status -ne $want || "$err" != *"$expected"* ]]; then
        fail "$* -> status $status, message: $err (expected $want: $expected)"
    fi
    if compgen -G "$work/out*" >/dev/null; then
        fail "$* left $(ls "$work")"
        rm -f "$work"/out*
    fi
}

mkdir "$work/dir"
check 2 "--csv $work/none/x.csv: cannot be written (folder $work/none: No such file or directory)" \
    --csv "$work/none/x.csv" --svg "$work/out.svg"
check 2 "--svg $work/dir: cannot be written (a folder, not a file)" \
    --csv "$work/out.csv" --svg "$work/dir"
check 2 "--svg $work/out.csv: already written by another option" \
    --csv "$work/out.csv" --svg "$work/out.csv"
# Where fontconfig finds no font (here: a configuration that names no folder of fonts),
# the plot cannot measure its text and is refused before the run.
printf '<?xml version="1.0"?>\n<fontconfig></fontconfig>\n' >"$work/fonts.conf"
FONTCONFIG_FILE="$work/fonts.conf" check 2 \
    "which fontconfig does not find: install the Debian package fonts-dejavu-core" \
    --csv "$work/out.csv" --svg "$work/out.svg"
# The power model written for a later run is an output like the others, checked before
# the run; one that cannot be read says why.
check 2 "--save-power-model $work/dir: cannot be written (a folder, not a file)" \
    --csv "$work/out.csv" --save-power-model "$work/dir"
check 2 "--save-power-model $work/none/m.json: cannot be written (folder $work/none: No such file or directory)" \
    --save-power-model "$work/none/m.json"
check 2 "$work/none/m.json: the power model cannot be read (No such file or directory)" \
    --power-model "$work/none/m.json" --csv "$work/out.csv"
check 2 "$work/dir: the power model cannot be read (a folder, not a file)" \
    --power-model "$work/dir"
# A named pipe that nothing writes to is refused at once, not waited on; one with a writer
# is read.
mkfifo "$work/pipe"
err=$(timeout 60 "$sim" "$scenario" -q --power-model "$work/pipe" 2>&1 >/dev/null)
status=$?
[[ $status -eq 2 && "$err" == *"$work/pipe: the power model cannot be read (a named pipe that nothing wrote to)"* ]] ||
    fail "a named pipe without a writer as --power-model -> status $status (124: it waited), message: $err"
"$sim" "$scenario" -q --power-model <(echo '{"base_w": 6, "gpu_w": 8, "balanced_w": 1.5, "saving_w": -0.8}') \
    >"$work/piped.txt" 2>&1 || fail "a power model through a pipe with its writer: $(cat "$work/piped.txt")"
rm -f "$work/pipe" "$work/piped.txt"
check 1 "--csv /dev/full: cannot be written (No space left on device)" \
    --csv /dev/full --save-power-model "$work/out.json"
# A write that fails on the way (a full device): the other outputs are not written.
check 1 "--csv /dev/full: cannot be written (No space left on device)" \
    --csv /dev/full --svg "$work/out.svg" --jsonl "$work/out.jsonl"

# An earlier file stays as it was when the run's outputs are not all written.
echo earlier >"$work/kept.svg"
"$sim" "$scenario" -q --csv /dev/full --svg "$work/kept.svg" >/dev/null 2>&1
[[ $(cat "$work/kept.svg") == earlier ]] || fail "an earlier file was replaced by a failed run"

# Standard output that cannot be written: a failure, whatever else went well.
err=$("$sim" "$scenario" --svg "$work/full.svg" 2>&1 >/dev/full)
status=$?
[[ $status -eq 1 && "$err" == *"standard output: cannot be written (No space left on device)"* ]] ||
    fail "> /dev/full -> status $status, message: $err"
[[ ! -e "$work/full.svg" ]] || fail "> /dev/full still wrote the plot"

# A good run writes every output whole, and no temporary file stays.
"$sim" "$scenario" -q --csv "$work/good.csv" --jsonl "$work/good.jsonl" --svg "$work/good.svg" \
    --actuators "$work/good.act" >/dev/null
status=$?
[[ $status -eq 0 && -s "$work/good.csv" && -s "$work/good.jsonl" && -s "$work/good.act" &&
   $(tail -n 1 "$work/good.svg") == "</svg>" ]] || fail "good run: status $status, $(ls "$work")"
! compgen -G "$work/*partial*" >/dev/null || fail "a temporary file stayed: $(ls "$work")"

# The draw per tick: the battery's reported rate, and the model's draw where a model is
# given; the plot has its panel.
sed '1a\  "battery": {"capacity_wh": 50, "base_w": 6, "gpu_w": 8, "update_s": 1},' "$scenario" \
    >"$work/battery.json"
echo '{"base_w": 6, "gpu_w": 8, "balanced_w": 1, "saving_w": -1}' >"$work/model.json"
for run in battery model; do
    if [[ $run == battery ]]; then
        "$sim" "$work/battery.json" -q --csv "$work/$run.csv" --svg "$work/$run.svg" >/dev/null
    else
        "$sim" "$scenario" -q --power-model "$work/model.json" --csv "$work/$run.csv" \
            --svg "$work/$run.svg" >/dev/null
    fi
    header=$(head -n 1 "$work/$run.csv")
    [[ $header == *,battery_rate_w,modelled_draw_w ]] || fail "$run: CSV header $header"
    rates=$(awk -F, 'NR > 1 && $2 == 0 && $(NF - 1) != "" { n++ } END { print n + 0 }' \
        "$work/$run.csv")
    modelled=$(awk -F, 'NR > 1 && $2 == 0 && $NF != "" { n++ } END { print n + 0 }' \
        "$work/$run.csv")
    if [[ $run == battery ]]; then
        [[ $rates -gt 0 ]] || fail "battery: no reported rate in the CSV"
    else
        [[ $rates -eq 0 && $modelled -gt 0 ]] || fail "model: $rates rates, $modelled modelled"
    fi
    grep -q "draw from the battery" "$work/$run.svg" || fail "$run: no draw panel in the plot"
done

echo "outputs command line: $([[ $failed -eq 0 ]] && echo "all passed" || echo "some failed")"
exit $failed
