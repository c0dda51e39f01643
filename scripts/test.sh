#!/usr/bin/env bash
# Builds all three builds and runs every test: the host tests, the same under the
# sanitizers, and the Windows programs under Wine: the shipping 32-bit programs (win32)
# and the 64-bit ones (win64), each with test doubles of its own bitness.
set -euo pipefail
cd "$(dirname "$0")/.."
# Everything the builds and tests run is installed and checked before anything is built,
# and so is the namespace the Wine tests run in (qemu-i386 for Wine's 32-bit side where
# the kernel runs no 32-bit code).
bash scripts/deps.sh
python3 tests/wine/winehost.py
werror=()
[[ -n "${CI:-}" ]] && werror=(-DKORVA_WERROR=ON)
for preset in host host-asan win32 win64; do
  cmake --preset "$preset" "${werror[@]}" >/dev/null
  cmake --build --preset "$preset"
done
ctest --preset host -j2
ctest --preset host-asan -j2
ctest --preset win32 -j2
ctest --preset win64 -j2

# --- Reliability. The fault sweep, the crash points, the hostile input and the soak are
# tests of the host builds above (a simulated week in host, six hours in host-asan). The
# fuzz targets need a clang build of their own (build/fuzz): 30 s each here, longer by hand
# with `bash scripts/fuzz.sh 600`.
bash scripts/fuzz.sh "${KORVA_FUZZ_SECONDS:-30}"
