#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the `fuzz` preset, in build/fuzz) and runs each
# for a bounded time, starting from its seed corpus in tests/fuzz/corpus/<target>. New
# inputs go to build/fuzz/corpus/<target>; a crash leaves its input in
# build/fuzz/artifacts and fails the script.
#
#   scripts/fuzz.sh [seconds per target]     (default 45, or $KORVA_FUZZ_SECONDS)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-${KORVA_FUZZ_SECONDS:-45}}"
targets=(scenario registry gpu adapters)

bash scripts/deps.sh host fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/#/korva-fuzz-}"

mkdir -p build/fuzz/artifacts
# Each target runs on one core: as many run at once as the machine has cores, so that
# the same fuzzing time per target costs less waiting.
fuzz_one() {
  local t=$1 corpus=build/fuzz/corpus/$1 log=build/fuzz/$1.log extra=() runs speed cover
  mkdir -p "$corpus"
  [[ -f tests/fuzz/$t.dict ]] && extra+=("-dict=tests/fuzz/$t.dict")
  if ! build/fuzz/tests/fuzz/korva-fuzz-"$t" -max_total_time="$seconds" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$t-" "${extra[@]}" \
      "$corpus" "tests/fuzz/corpus/$t" >"$log" 2>&1; then
    return 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cover=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  printf '%-10s %12s runs  %8s/s  %6s edges covered\n' "$t" "$runs" "$speed" "${cover:-?}" \
    >"build/fuzz/$t.summary"
}

cores=$(nproc)
echo "fuzzing ${targets[*]} for ${seconds}s each, $cores at a time"
declare -A pids=()
failed=()
for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= cores)); do
    wait -n || true
  done
  rm -f "build/fuzz/$t.summary"
  fuzz_one "$t" &
  pids[$t]=$!
done
for t in "${targets[@]}"; do
  wait "${pids[$t]}" || failed+=("$t")
done
for t in "${failed[@]}"; do
  tail -n 40 "build/fuzz/$t.log"
  echo "fuzz.sh: $t failed; the input is in build/fuzz/artifacts" >&2
done
((${#failed[@]} == 0)) || exit 1
echo "fuzz.sh: every target ran ${seconds}s without a finding"
for t in "${targets[@]}"; do cat "build/fuzz/$t.summary"; done
