#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a
# bounded time, seeded from the test fixtures. Usage: fuzz/run.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DZOT_FUZZ=ON -DZOT_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_hex fuzz_switches fuzz_setup >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/hex" "$work/switches" "$work/setup"
cp tests/fixtures/hex/*.hex examples/*.hex "$work/hex/" 2>/dev/null || true
cp fuzz/seeds/switches/* "$work/switches/" 2>/dev/null || true
cp fuzz/seeds/setup/* "$work/setup/" 2>/dev/null || true

status=0
for target in hex switches setup; do
  log="$work/$target.log"
  echo "== fuzz_$target for ${seconds}s"
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
      -artifact_prefix="$work/crash-$target-" "$work/$target" >"$log" 2>&1; then
    status=1
    tail -40 "$log"
    mkdir -p fuzz/crashes && cp "$work"/crash-$target-* fuzz/crashes/ 2>/dev/null || true
  fi
  grep -E "^#[0-9]+.*DONE|Done [0-9]+ runs" "$log" | tail -2 || true
done
exit $status
