#!/usr/bin/env bash
# The main job, start to end, without hardware: builds zot, then on the
# simulated circuit programs examples/blink84.hex into a simulated 16F84,
# verifies it, dumps the chip back into a hex file and verifies the chip
# against that dump. Needs no keyboard: the circuit (built-in row 8 on LPT1)
# asks no questions. Exits non-zero when any step fails.
# Usage: scripts/demo.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}

step() { printf '\n==> %s\n' "$*"; }

step "Installing what the build needs"
bash scripts/deps.sh

step "Building zot in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target zot
zot=$root/$build/zot

# A fresh, erased chip for every demo.
work=$root/$build/demo
rm -rf "$work"
mkdir -p "$work"
export ZQSIM=$work/chip.hex ZQSIMDEV=84 ZQSETUP=8 ZQPORT=1
unset ZQSIMFAULT ZQSIMTIME ZQDEBUG ZQDUMP ZQLPT ZQCOM ZQDELAY ZQCYCLE ZQPWRUP ZQDEV
echo "Simulated 16F84 on circuit row 8 (Istel), LPT1; the chip's contents: $ZQSIM"

# zot writes a progress counter per word, each ending in a carriage return
# (a terminal shows them in one place); here they are counted instead.
show_output() {
  tr '\r' '\n' <"$1" | awk '
    /^[0-9A-F][0-9A-F][0-9A-F][0-9A-F]$/ { n++; next }
    { if (n) { printf "    (%d progress counters)\n", n; n = 0 } if ($0 != "") print "    " $0 }
    END { if (n) printf "    (%d progress counters)\n", n }'
}

run_zot() {
  echo "\$ zot $*"
  local status=0
  "$zot" "$@" </dev/null >"$work/zot.out" || status=$?
  show_output "$work/zot.out"
  if [ "$status" -ne 0 ]; then
    echo "FAILED: zot $* ended with status $status" >&2
    exit 1
  fi
}

step "Programming examples/blink84.hex"
ZQSIMTRACE=$work/program.trace run_zot -f84 "$root/examples/blink84.hex"
grep '^summary:' "$work/program.trace" | sed 's/^/    /'

step "Verifying the chip against the file"
run_zot -v -f84 "$root/examples/blink84.hex"

step "Dumping the chip into $work/dump.hex"
run_zot -d -f84 "$work/dump.hex"
sed 's/\r$//; s/^/    /' "$work/dump.hex" | head -n 4
echo "    ... ($(wc -l <"$work/dump.hex") lines)"

step "Verifying the chip against the dump"
run_zot -v -f84 "$work/dump.hex"

step "Done: programmed, verified and dumped"
