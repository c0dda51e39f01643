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
cmake --build --preset fuzz -j2 --target "${targets[@]/#/korva-fuzz-}"

mkdir -p build/fuzz/artifacts
summary=()
for t in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$t
  mkdir -p "$corpus"
  extra=()
  [[ -f tests/fuzz/$t.dict ]] && extra+=("-dict=tests/fuzz/$t.dict")
  log=build/fuzz/$t.log
  echo "fuzzing $t for ${seconds}s"
  if ! build/fuzz/tests/fuzz/korva-fuzz-"$t" -max_total_time="$seconds" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$t-" "${extra[@]}" \
      "$corpus" "tests/fuzz/corpus/$t" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz.sh: $t failed; the input is in build/fuzz/artifacts" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cover=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  summary+=("$(printf '%-10s %12s runs  %8s/s  %6s edges covered' "$t" "$runs" "$speed" "${cover:-?}")")
done
printf '%s\n' "fuzz.sh: every target ran ${seconds}s without a finding" "${summary[@]}"
