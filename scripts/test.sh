#!/usr/bin/env bash
# Builds all three builds and runs every test: the host tests, the same under the
# sanitizers, and the Windows programs under Wine: the shipping 32-bit programs (win32)
# and the 64-bit ones (win64), each with test doubles of its own bitness.
#
# At the end it prints where the time went: each step's wall time and the processor
# time of its programs (user and system, all cores), so that a slow run shows its cause.
set -euo pipefail
cd "$(dirname "$0")/.."

timings=()
times_file=$(mktemp)
# Sets cpu to the processor seconds used so far by the programs this shell started and
# waited for (called directly, not in $(...), whose subshell has children of its own).
cpu_now() {
  times >"$times_file"
  cpu=$(awk 'NR == 2 {
               s = 0
               for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
               printf "%.1f", s
             }' "$times_file")
}
# step NAME COMMAND...: runs the command and notes its times under NAME.
step() {
  local name=$1 start cpu0
  shift
  start=$(date +%s.%N)
  cpu_now
  cpu0=$cpu
  "$@"
  cpu_now
  timings+=("$(awk -v n="$name" -v s="$start" -v e="$(date +%s.%N)" -v c0="$cpu0" \
                   -v c1="$cpu" 'BEGIN { printf "%-24s %8.1f %10.1f", n, e - s, c1 - c0 }')")
}
report() {
  local t
  echo
  echo "test.sh: where the time went (seconds)"
  printf '%-24s %8s %10s\n' step wall processor
  for t in "${timings[@]}"; do
    echo "$t"
  done
  rm -f "$times_file"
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
  cmake --build --preset "$1"
}
for preset in host host-asan win32 win64; do
  step "build $preset" build "$preset"
done
step "tests host" ctest --preset host -j2
step "tests host-asan" ctest --preset host-asan -j2
# The Wine tests of both Windows builds in one run: CTest starts the longest (the 32-bit
# road) first and keeps the second core busy with the others, where two runs one after
# the other would leave it idle while each build's road test ends.
mkdir -p build/wine-tests
printf 'subdirs("%s")\n' "$PWD/build/win32" "$PWD/build/win64" >build/wine-tests/CTestTestfile.cmake
step "tests win32 and win64" ctest --test-dir build/wine-tests -j2 --output-on-failure

# --- Reliability. The fault sweep, the crash points, the hostile input and the soak are
# tests of the host builds above (a simulated week in host, six hours in host-asan). The
# fuzz targets need a clang build of their own (build/fuzz): 30 s each here, longer by hand
# with `bash scripts/fuzz.sh 600`.
step "fuzz (build and run)" bash scripts/fuzz.sh "${KORVA_FUZZ_SECONDS:-30}"
