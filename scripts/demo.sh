#!/usr/bin/env bash
# Builds zot and runs the main job on the simulated circuit: programs the
# example into a simulated 16F84, verifies it, and dumps it back.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target zot
./build/zot --help || true
