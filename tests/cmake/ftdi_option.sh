#!/usr/bin/env bash
# Configures the project with each ZOT_FTDI choice against made-up libftdi1
# installs (pkg-config files of chosen versions), and checks which configures
# fail, and that the messages say why.
# Usage: ftdi_option.sh SOURCE_DIR [CXX_COMPILER]
set -uo pipefail
source_dir=$1
compiler=${2:-c++}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A pkg-config folder holding libftdi1 at VERSION, or none for "missing".
fake_libftdi() {
  local dir=$scratch/pc-$1
  mkdir -p "$dir"
  if [ "$1" != missing ]; then
    printf 'Name: libftdi1\nDescription: made-up libftdi1\nVersion: %s\nLibs: -lftdi1\nCflags:\n' \
      "$1" >"$dir/libftdi1.pc"
  fi
  echo "$dir"
}

failures=0
# expect MODE LIBFTDI-VERSION pass|fail TEXT
expect() {
  local mode=$1 version=$2 outcome=$3 text=$4 build=$scratch/build-$1-$2 status=0
  PKG_CONFIG_LIBDIR=$(fake_libftdi "$version") PKG_CONFIG_PATH='' \
    cmake -S "$source_dir" -B "$build" -DZOT_TESTS=OFF -DCMAKE_CXX_COMPILER="$compiler" \
    -DZOT_FTDI="$mode" >"$scratch/log" 2>&1 || status=$?
  local got=pass
  [ "$status" -eq 0 ] || got=fail
  # CMake wraps long messages: compare with the lines joined.
  local joined
  joined=$(tr -s ' \n' '  ' <"$scratch/log")
  if [ "$got" != "$outcome" ] || [[ "$joined" != *"$text"* ]]; then
    echo "FAIL: ZOT_FTDI=$mode with libftdi1 $version: configure should $outcome saying '$text'; it did $got:"
    sed 's/^/    /' "$scratch/log" | tail -15
    failures=$((failures + 1))
  fi
}

expect ON 1.4 fail "ZOT_FTDI=ON needs libftdi1 1.5 or later: libftdi1 1.4 is older than 1.5"
expect ON 1.4.9 fail "libftdi1 1.4.9 is older than 1.5"
expect ON missing fail "ZOT_FTDI=ON needs libftdi1 1.5 or later: libftdi1 not found"
expect ON 1.5 pass "FTDI back-end: libftdi1 1.5"
expect ON 1.10 pass "FTDI back-end: libftdi1 1.10"
expect AUTO 1.4 pass "FTDI back-end: libftdi1 1.4 is older than 1.5, built without FTDI support"
expect AUTO missing pass "libftdi1 not found"
expect AUTO 1.5 pass "FTDI back-end: libftdi1 1.5"
expect OFF 1.5 pass "FTDI back-end: off (ZOT_FTDI=OFF), built without FTDI support"
expect maybe 1.5 fail "ZOT_FTDI is 'maybe': give AUTO, ON or OFF"

[ "$failures" -eq 0 ] || { echo "$failures ZOT_FTDI case(s) failed"; exit 1; }
echo "all ZOT_FTDI cases passed"
