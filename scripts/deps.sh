#!/usr/bin/env bash
# Installs what the build needs from Debian's packages, when it is missing.
# Usage: scripts/deps.sh [package]   ("package": also lintian and devscripts, for scripts/package.sh)
set -euo pipefail

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

install_missing() {
  local missing=()
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing: ${missing[*]}"
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" </dev/null
}

# dpkg-dev and file: cpack computes the package's dependencies with dpkg-shlibdeps.
# linux-libc-dev: <linux/gpio.h>, the kernel's GPIO character device for GPIO
# lines. libftdi1-dev: FTDI adapters (the build works without it, and ZQFTDI
# then says so).
install_missing cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev gputils clang \
  dpkg-dev file linux-libc-dev libftdi1-dev

# The sanitizer and fuzzer runtime that matches the installed clang, whatever
# its version on this Debian release.
clang_major=$(clang -dumpversion | cut -d. -f1)
install_missing "libclang-rt-${clang_major}-dev"

# lintian brings some 150 Perl packages, devscripts hardening-check: only the
# packaging step needs them.
[ "${1:-}" != "package" ] || install_missing lintian devscripts
