#!/usr/bin/env bash
# Rewrites every golden trace file in tests/golden/files from the program as
# it is now, and with a folder argument also writes each case's whole
# normalised trace there (for diffing two commits by hand).
# Usage: scripts/golden.sh [trace-dir]    (ZOT_BUILD_DIR: the build folder, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZOT_BUILD_DIR:-build}
traces=${1:-}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target zot_tests
if [ -n "$traces" ]; then
  mkdir -p "$traces"
  traces=$(cd "$traces" && pwd)
fi
rm -f tests/golden/files/*.txt
ZOT_GOLDEN_REGENERATE=1 ZOT_GOLDEN_TRACES="$traces" \
  "$build/zot_tests" --gtest_filter='Golden/GoldenTrace.*' --gtest_brief=1 </dev/null
echo "golden files: $(ls tests/golden/files | wc -l) in tests/golden/files" \
  "($(du -cb tests/golden/files/*.txt | tail -1 | cut -f1) bytes)"
[ -z "$traces" ] || echo "whole traces: $traces"
if command -v git >/dev/null && git rev-parse --git-dir >/dev/null 2>&1; then
  git status --short tests/golden/files | head -20
fi
