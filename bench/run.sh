#!/usr/bin/env bash
# Builds the benchmarks in build-bench and prints the report. Arguments go to
# zot_bench (--quick, --only LIST, --cycle84 MS, --cycle877 MS).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOT_BENCH=ON -DZOT_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target zot_bench >/dev/null
exec ./build-bench/bench/zot_bench "$@"
