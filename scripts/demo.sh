#!/usr/bin/env bash
# Builds everything and says what it built. (The demo against the simulated
# adapter takes over here once the window and the simulator exist.)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"
echo
echo "Built in build/release/bin:"
ls -1 build/release/bin
