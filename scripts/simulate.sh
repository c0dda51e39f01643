#!/usr/bin/env bash
# Builds the host build and runs the agent on a simulated laptop: the bundled default
# scenario unless another is named. Prints the timeline and the summary and writes a
# plot. Extra arguments go to korva-sim (--help lists them).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh host
cmake --preset host >/dev/null
cmake --build --preset host --target korva-sim
mkdir -p build/simulator
exec build/host/tools/simulator/korva-sim --svg build/simulator/plot.svg "$@"
