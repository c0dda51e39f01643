#!/usr/bin/env bash
# Builds all three builds and runs every test: the host tests, the same under the
# sanitizers, and the Windows programs under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
werror=()
[[ -n "${CI:-}" ]] && werror=(-DKORVA_WERROR=ON)
for preset in host host-asan win32 win64; do
  cmake --preset "$preset" "${werror[@]}" >/dev/null
  cmake --build --preset "$preset"
done
ctest --preset host -j2
ctest --preset host-asan -j2
ctest --preset win64
