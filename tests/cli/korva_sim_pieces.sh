#!/usr/bin/env bash
# A sweep cut into pieces: the pieces run as separate processes through GNU parallel, in
# any order, and their merge writes the table, CSV, chart and power model of the sweep run
# on one machine byte for byte, over the bundled scenarios and random ones (no battery
# figures) and over recordings with battery readings and a simulated battery (battery
# figures), cut into 1, 2, 3 and 7 pieces. A piece run again gives the same bytes; a
# piece killed leaves no file; a missing, doubled, foreign, cut short or changed piece is
# refused with its name, and nothing is written.
#   korva_sim_pieces.sh KORVA_SIM KORVA_BENCH_REPLAY SCENARIO_DIR EXAMPLE_RECORDING
set -uo pipefail
sim=$1
bench=$2
scenarios=$3
example=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
checks=0

fail() {
    echo "FAIL: $*"
    failed=1
}

# Without battery figures: the bundled scenarios and random ones, one with faults (its
# runs go in full), one long.
mkdir "$work/plain" "$work/battery"
cp "$scenarios"/*.json "$work/plain/"
for seed in 1 2 3 4 6; do
    "$bench" scenario "$seed" 0 240 >"$work/plain/random-$seed.json"
done
"$bench" scenario 5 1 240 >"$work/plain/random-5-faults.json"
"$bench" scenario 7 0 900 >"$work/plain/random-7-long.json"
# With them: recordings with battery readings (korva-record's, of laptops whose draw is
# known), and a scenario with a simulated battery, whose readings come from a run.
cp "$example" "$work/battery/evening.json"
for seed in 1 2 3; do
    "$bench" recording "$seed" 400 >"$work/battery/recorded-$seed.json"
done
sed '1a\  "battery": {"capacity_wh": 50, "base_w": 6, "gpu_w": 8, "balanced_w": 1.5, "saving_w": -0.7, "noise_w": 0.2, "update_s": 2, "seed": 4},' \
    "$scenarios/default.json" >"$work/battery/simulated.json"

grid_plain=(--sweep promote=150:190:20 --sweep "backlight=10,30")
grid_battery=(--sweep promote=140:200:20 --sweep "sampling-interval=1000,2000" --need 150)

# The sweep on one machine, then cut into K pieces run by GNU parallel in the order
# given, merged in the order given: every output the same.
compare() {  # name dir grid-name k piece-order merge-order
    local name=$1 dir=$2 k=$4 order=$5 merge=$6
    local -n grid=$3
    local out="$work/$name"
    mkdir -p "$out/k$k"
    if [[ ! -e "$out/one.txt" ]]; then
        "$sim" "$dir" "${grid[@]}" -q --jobs 3 --csv "$out/one.csv" --svg "$out/one.svg" \
            --save-power-model "$out/one.model" >"$out/one.txt" 2>"$out/one.err" ||
            fail "$name: the sweep on one machine: $(cat "$out/one.err")"
    fi
    checks=$((checks + 1))
    # shellcheck disable=SC2086
    if ! parallel --halt now,fail=1 -j 4 "$sim" "$dir" "${grid[@]}" -q --jobs 2 \
        --shard "{}/$k" --partial "$out/k$k/piece-{}.part" ::: $order 2>"$out/k$k.err"; then
        fail "$name: $k pieces through parallel: $(cat "$out/k$k.err")"
        return
    fi
    local files=()
    for i in $merge; do
        files+=("$out/k$k/piece-$i.part")
    done
    "$sim" --merge "${files[@]}" -q --csv "$out/k$k.csv" --svg "$out/k$k.svg" \
        --save-power-model "$out/k$k.model" >"$out/k$k.txt" 2>"$out/k$k.err" ||
        fail "$name: the merge of $k pieces: $(cat "$out/k$k.err")"
    for kind in csv txt svg model; do
        cmp -s "$out/one.$kind" "$out/k$k.$kind" ||
            fail "$name: the $kind of $k pieces merged differs from the sweep on one machine:" \
                 "$(diff "$out/one.$kind" "$out/k$k.$kind" | head -5)"
    done
}

for run in plain battery; do
    compare "$run" "$work/$run" "grid_$run" 1 "0" "0"
    compare "$run" "$work/$run" "grid_$run" 2 "1 0" "1 0"
    compare "$run" "$work/$run" "grid_$run" 3 "2 0 1" "1 2 0"
    compare "$run" "$work/$run" "grid_$run" 7 "3 0 6 2 5 1 4" "6 2 4 0 5 3 1"
done

# The figures are what the run made: the battery sweep's energy is known, the plain
# one's is not, so both kinds of rows were compared.
checks=$((checks + 1))
if grep -q 'no battery reading' "$work/battery/one.csv" ||
   ! grep -q 'no battery reading' "$work/plain/one.csv"; then
    fail "the battery sweep has no energy figures, or the plain one has"
fi

# A piece run again, with other worker counts, gives the same bytes: nothing of the
# machine, the time or the process is in it.
checks=$((checks + 1))
"$sim" "$work/battery" "${grid_battery[@]}" -q --jobs 1 --shard 1/3 --partial "$work/again.part"
cmp -s "$work/again.part" "$work/battery/k3/piece-1.part" || fail "a piece run again differs"

# Refused, each with its name, and no output written.
pieces="$work/plain/k3"
refused() {  # expected-message files...
    local expected=$1
    shift
    checks=$((checks + 1))
    local err status
    err=$("$sim" --merge "$@" --csv "$work/out.csv" --svg "$work/out.svg" 2>&1 >/dev/null)
    status=$?
    if [[ $status -ne 2 || "$err" != *"$expected"* ]]; then
        fail "merge of $* -> status $status, message: $err (expected: $expected)"
    fi
    ! compgen -G "$work/out*" >/dev/null || fail "merge of $* wrote $(ls "$work")"
    rm -f "$work"/out*
}
refused "--merge: piece 1 of 3 is missing (its recordings: browsing_video.json, " \
    "$pieces/piece-0.part" "$pieces/piece-2.part"
cp "$pieces/piece-1.part" "$work/copy.part"
refused "--merge: $work/copy.part: piece 1 of 3 again, as $pieces/piece-1.part is" \
    "$pieces/piece-0.part" "$pieces/piece-1.part" "$pieces/piece-2.part" "$work/copy.part"
refused "--merge: $pieces/piece-1.part: piece 1 of 3 given twice" \
    "$pieces/piece-0.part" "$pieces/piece-1.part" "$pieces/piece-1.part" "$pieces/piece-2.part"
refused "--merge: $work/battery/k3/piece-1.part: a piece of another sweep: over another grid" \
    "$pieces/piece-0.part" "$work/battery/k3/piece-1.part" "$pieces/piece-2.part"
# Of the same folder and grid, but a recording changed since: its size names it.
"$sim" "$work/plain" "${grid_plain[@]}" -q --no-replay --shard 1/3 --partial "$work/other.part"
refused "--merge: $work/other.part: a piece of another sweep: with replays off (--no-replay) against on" \
    "$pieces/piece-0.part" "$work/other.part" "$pieces/piece-2.part"
echo ' ' >>"$work/plain/random-1.json"
"$sim" "$work/plain" "${grid_plain[@]}" -q --shard 1/3 --partial "$work/changed.part"
refused "--merge: $work/changed.part: a piece of another sweep: over another random-1.json" \
    "$pieces/piece-0.part" "$work/changed.part" "$pieces/piece-2.part"
refused "--merge: $pieces/piece-1.part: piece 1 of 3, where the other pieces are of 2" \
    "$work/plain/k2/piece-0.part" "$pieces/piece-1.part" "$work/plain/k2/piece-1.part"
size=$(stat -c %s "$pieces/piece-2.part")
head -c $((size / 2)) "$pieces/piece-2.part" >"$work/cut.part"
refused "--merge: $work/cut.part: truncated" "$pieces/piece-0.part" "$pieces/piece-1.part" "$work/cut.part"
head -n -1 "$pieces/piece-2.part" >"$work/cut.part"
refused "--merge: $work/cut.part: truncated: it ends after line" \
    "$pieces/piece-0.part" "$pieces/piece-1.part" "$work/cut.part"
sed '3s/"boosted":[0-9.]*/"boosted":1.5/' "$pieces/piece-2.part" >"$work/changed.part"
refused "--merge: $work/changed.part: damaged: its contents do not match the digest" \
    "$pieces/piece-0.part" "$pieces/piece-1.part" "$work/changed.part"
refused "--merge: $work/plain/one.csv: not a piece of a sweep" "$work/plain/one.csv"

# The options a piece or a merge does not take.
usage() {  # expected-message args...
    local expected=$1
    shift
    checks=$((checks + 1))
    local err status
    err=$("$sim" "$@" 2>&1 >/dev/null)
    status=$?
    [[ $status -eq 2 && "$err" == *"$expected"* ]] ||
        fail "$* -> status $status, message: $err (expected: $expected)"
    ! compgen -G "$work/out*" >/dev/null || fail "$* wrote $(ls "$work")"
}
usage "--csv is for the sweep's report, which a piece does not write; give it to --merge" \
    "$scenarios" --sweep promote=1,2 --shard 0/2 --partial "$work/out.part" --csv "$work/out.csv"
usage "--shard needs --partial FILE" "$scenarios" --sweep promote=1,2 --shard 0/2
usage "--partial needs --shard I/N" "$scenarios" --sweep promote=1,2 --partial "$work/out.part"
usage "--shard: expected I/N" "$scenarios" --sweep promote=1,2 --shard 2/2 --partial "$work/out.part"
usage "--shard and --partial cut a sweep into pieces; it needs --sweep" \
    "$scenarios/default.json" --shard 0/2 --partial "$work/out.part"
usage "--merge takes the sweep from its pieces: --promote is given to each piece" \
    --merge "$pieces/piece-0.part" --promote 150
usage "--merge takes the sweep from its pieces: the scenario folder" \
    "$scenarios" --merge "$pieces/piece-0.part"

# A piece killed while it runs leaves no file where its piece would be, so that an
# engine may run it again; its temporary file is beside it and never matches *.part.
checks=$((checks + 1))
"$bench" scenario 8 0 3600 >"$work/long.json"
"$sim" "$work/long.json" --sweep promote=100:400:1 --no-replay -q --jobs 1 \
    --shard 0/1 --partial "$work/killed.part" &
pid=$!
for _ in $(seq 300); do
    compgen -G "$work/killed.part.partial-*" >/dev/null && break
    sleep 0.1
done
kill -9 "$pid"
wait "$pid" 2>/dev/null
status=$?
[[ $status -eq 137 ]] || fail "the piece ended (status $status) before it could be killed"
[[ ! -e "$work/killed.part" ]] || fail "a piece killed while it ran left its file"

echo "sweep in pieces: $checks checks, $([[ $failed -eq 0 ]] && echo "all passed" || echo "some failed")"
exit $failed
