#!/usr/bin/env bash
# Builds all three builds and runs every test: the host tests, the same under the
# sanitizers, and the Windows programs under Wine: the shipping 32-bit programs (win32)
# and the 64-bit ones (win64), each with test doubles of its own bitness.
#
# The Wine tests are the longest step and leave processor time idle (their programs wait
# on timers and on each other), so once the builds they need are made they run beside
# the rest: the host tests, the sanitizer build and its tests, and the fuzzing, at a
# lower priority, so that they take what the Wine tests leave. The Wine tests print as
# they go; the other steps' output follows once both are done (and stays in
# build/test-logs/). A failed step stops the steps after it on its own side; the command
# ends with status 0 only when every step of both passed.
#
# At the end it prints where the time went: each step's wall time and the processor
# time of its programs (user and system, all cores), so that a slow run shows its cause.
set -euo pipefail
cd "$(dirname "$0")/.."

logs=build/test-logs
mkdir -p "$logs"
timings_file=$logs/timings
: >"$timings_file"
started=$(date +%s.%N)
# Sets cpu to the processor seconds used so far by the programs this shell started and
# waited for (called directly, not in $(...), whose subshell has children of its own).
cpu_now() {
  local times_file=$logs/times.$BASHPID
  times >"$times_file"
  cpu=$(awk 'NR == 2 {
               s = 0
               for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
               printf "%.1f", s
             }' "$times_file")
  rm -f "$times_file"
}
# step NAME COMMAND...: runs the command, notes its times under NAME (failed or not) and
# returns its status.
step() {
  local name=$1 start cpu0 status=0
  shift
  start=$(date +%s.%N)
  cpu_now
  cpu0=$cpu
  "$@" || status=$?
  cpu_now
  awk -v n="$name" -v s="$start" -v e="$(date +%s.%N)" -v c0="$cpu0" -v c1="$cpu" \
    -v f="$( ((status)) && echo " (failed)")" \
    'BEGIN { printf "%-24s %8.1f %10.1f%s\n", n, e - s, c1 - c0, f }' >>"$timings_file"
  return "$status"
}
report() {
  echo
  echo "test.sh: where the time went (seconds)"
  printf '%-24s %8s %10s\n' step wall processor
  cat "$timings_file"
  awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%-24s %8.1f\n", "whole command", e - s }'
}
trap report EXIT

# Everything the builds and tests run is installed and checked before anything is built,
# and so is the namespace the Wine tests run in (qemu-i386 for Wine's 32-bit side where
# the kernel runs no 32-bit code).
step "install and check" bash scripts/deps.sh
step "namespace check" python3 tests/wine/winehost.py
werror=()
[[ -n "${CI:-}" ]] && werror=(-DKORVA_WERROR=ON)
build() {
  cmake --preset "$1" "${werror[@]}" >/dev/null
  cmake --build --preset "$1" "${@:2}"
}
# The Wine tests need the Windows builds and korva-sim of the host build; the host build
# leaves out the benchmarks, which no test runs.
step "build host" build host --target korva-tested
step "build win32" build win32
step "build win64" build win64

# Beside the Wine tests, at a lower priority.
beside() {
  renice -n 10 -p "$BASHPID" >/dev/null || true
  step "tests host" ctest --preset host -j"$(nproc)"
  step "build host-asan" build host-asan
  step "tests host-asan" ctest --preset host-asan -j"$(nproc)"
  # --- Reliability. The fault sweep, the crash points, the hostile input and the soak
  # are tests of the host builds above (a simulated week in host, six hours in
  # host-asan). The fuzz targets need a clang build of their own (build/fuzz): 30 s each
  # here, longer by hand with `bash scripts/fuzz.sh 600`.
  step "fuzz (build and run)" bash scripts/fuzz.sh "${KORVA_FUZZ_SECONDS:-30}"
}
echo "test.sh: the host tests, the sanitizer build and its tests and the fuzzing run beside" \
  "the Wine tests; their output follows the Wine tests' ($logs/beside.log)"
(set -e; beside) >"$logs/beside.log" 2>&1 &
beside_pid=$!

# The Wine tests of both Windows builds in one run: CTest starts the longest (the 32-bit
# road) first and keeps the other core busy with the others.
mkdir -p build/wine-tests
printf 'subdirs("%s")\n' "$PWD/build/win32" "$PWD/build/win64" >build/wine-tests/CTestTestfile.cmake
wine_status=0
step "tests win32 and win64" ctest --test-dir build/wine-tests -j3 --output-on-failure ||
  wine_status=$?

beside_status=0
wait "$beside_pid" || beside_status=$?
echo
echo "test.sh: the steps beside the Wine tests ($logs/beside.log):"
cat "$logs/beside.log"
((wine_status == 0 && beside_status == 0)) || {
  echo "test.sh: failed:" \
    "$( ((wine_status)) && echo "the Wine tests")" "$( ((beside_status)) && echo "a step beside them")" >&2
  exit 1
}
