#!/usr/bin/env bash
# The build matrix: a Release build with GCC and a Debug build with clang,
# both with warnings as errors, each running the whole test suite. Each
# compiler and optimisation level finds warnings the others do not.
# Usage: scripts/matrix.sh    (ZOT_JOBS: parallel jobs, default all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=${ZOT_JOBS:-$(nproc)}

# build_and_test DIR C-COMPILER C++-COMPILER BUILD-TYPE
build_and_test() {
  echo "== $1: $3, $4, -DZOT_WERROR=ON"
  CC=$2 CXX=$3 cmake -S . -B "$1" -DCMAKE_BUILD_TYPE="$4" -DZOT_WERROR=ON >/dev/null
  cmake --build "$1" -j"$jobs"
  ctest --test-dir "$1" --output-on-failure -j"$jobs" </dev/null
}

build_and_test build-release gcc g++ Release
build_and_test build-clang clang clang++ Debug
