#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each, seeded
# from the test fixtures and fuzz/seeds.
#
#   fuzz/run.sh [SECONDS]      each target for that long (default 60)
#   fuzz/run.sh --runs N       each target for N executions in all, shared
#                              among one worker per core (ZOT_FUZZ_WORKERS
#                              overrides), with a time cap per target
#                              (ZOT_FUZZ_CAP seconds, default 1500)
#
# Prints each target's executions at the end; exits 1 on a crash (saved
# under fuzz/crashes/) or when a target fell short of N.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=0
seconds=60
if [ "${1:-}" = "--runs" ]; then
  runs=${2:?--runs needs a count}
  seconds=${ZOT_FUZZ_CAP:-1500}
elif [ -n "${1:-}" ]; then
  seconds=$1
fi
workers=${ZOT_FUZZ_WORKERS:-$(nproc)}
[ "$runs" -eq 0 ] && workers=1
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DZOT_FUZZ=ON -DZOT_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_hex fuzz_switches fuzz_setup fuzz_lines >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/hex" "$work/switches" "$work/setup" "$work/lines"
cp tests/fixtures/hex/*.hex examples/*.hex "$work/hex/" 2>/dev/null || true
cp fuzz/seeds/switches/* "$work/switches/" 2>/dev/null || true
cp fuzz/seeds/setup/* "$work/setup/" 2>/dev/null || true
cp fuzz/seeds/lines/* "$work/lines/" 2>/dev/null || true

status=0
report=""
for target in hex switches setup lines; do
  if [ "$runs" -gt 0 ]; then
    echo "== fuzz_$target: $runs executions on $workers workers (cap ${seconds}s)"
  else
    echo "== fuzz_$target for ${seconds}s"
  fi
  limit=()
  [ "$runs" -gt 0 ] && limit=(-runs=$(( (runs + workers - 1) / workers )))
  pids=()
  for w in $(seq 1 "$workers"); do
    "$build/fuzz/fuzz_$target" "${limit[@]}" -seed="$w" -max_total_time="$seconds" -max_len=4096 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/crash-$target-" \
      "$work/$target" >"$work/$target.$w.log" 2>&1 &
    pids+=($!)
  done
  failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  total=0
  for w in $(seq 1 "$workers"); do
    n=$(grep -Eo '^stat::number_of_executed_units: *[0-9]+' "$work/$target.$w.log" | grep -Eo '[0-9]+$' || true)
    total=$(( total + ${n:-0} ))
    if [ "$failed" -ne 0 ] && grep -q "ERROR\|crash\|deadly" "$work/$target.$w.log"; then tail -40 "$work/$target.$w.log"; fi
  done
  if [ "$failed" -ne 0 ]; then
    status=1
    mkdir -p fuzz/crashes && cp "$work"/crash-$target-* fuzz/crashes/ 2>/dev/null || true
  fi
  if [ "$runs" -gt 0 ] && [ "$total" -lt "$runs" ]; then
    echo "fuzz_$target: only $total of $runs executions within ${seconds}s"
    status=1
  fi
  report+="fuzz_$target: $total executions$([ "$failed" -ne 0 ] && echo ', CRASH' || echo ', no crash')"$'\n'
done
echo "== fuzz executions per target"
printf '%s' "$report"
exit $status
