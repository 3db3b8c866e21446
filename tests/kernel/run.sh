#!/usr/bin/env bash
# The real-kernel stage: boots Debian's kernel in QEMU with the zot of a build
# folder and runs tests/kernel/guest-checks.sh in it (GPIO on gpio-sim, ppdev
# on the emulated parallel port, the 8250 driver on the emulated 16550).
# Usage: tests/kernel/run.sh [build-dir]   (default build)
# ZOT_KERNEL_ACCEL=kvm tries KVM instead of TCG (on this machine kind it hung
# in the firmware); ZOT_KERNEL_TIMEOUT (seconds, default 600).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
echo "== real-kernel stage (QEMU guest of Debian's kernel, zot from $build)"

# The guest runs the host's zot and libraries, so it needs an amd64 host.
if [ "$(dpkg --print-architecture 2>/dev/null)" != amd64 ]; then
  echo "real-kernel stage SKIPPED: the guest is Debian amd64 and this machine is not"
  exit 0
fi
bash tests/kernel/build-guest.sh "$build"
if ! qemu-system-x86_64 -version >/dev/null 2>&1; then
  echo "real-kernel stage SKIPPED: qemu-system-x86_64 cannot run on this machine"
  exit 0
fi

guest=$build/kernel
log=$guest/guest.log
# ttyS0 is the guest's console (this script's output), ttyS1 a second 16550
# for the serial checks; the parallel port is qemu's default ISA one.
timeout "${ZOT_KERNEL_TIMEOUT:-600}" qemu-system-x86_64 -accel "${ZOT_KERNEL_ACCEL:-tcg}" -cpu max \
  -m 512 -no-reboot -display none -monitor none -net none -serial stdio -serial null \
  -kernel "$guest/vmlinuz" -initrd "$guest/initrd.gz" \
  -append "console=ttyS0 quiet panic=-1" </dev/null | tr -d '\r' | tee "$log" || true

if ! grep -q "^[1-9][0-9]* passed, [0-9]* failed$" "$log"; then
  echo "real-kernel stage FAILED: the guest gave no result (see $log)"
  exit 1
fi
if grep -q '^FAIL' "$log"; then
  echo "real-kernel stage FAILED:"
  grep '^FAIL' "$log"
  exit 1
fi
echo "real-kernel stage passed: $(grep '^[0-9]* passed, [0-9]* failed$' "$log")"
