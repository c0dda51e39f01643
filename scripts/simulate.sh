#!/usr/bin/env bash
# Builds the host build and runs the agent on the bundled default scenario.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset host >/dev/null
cmake --build --preset host --target korva-sim
exec build/host/tools/simulator/korva-sim "$@"
