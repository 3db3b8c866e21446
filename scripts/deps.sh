#!/usr/bin/env bash
# Installs what the build needs from Debian's packages, when it is missing.
# Usage: scripts/deps.sh [package]   ("package": also lintian, for scripts/package.sh)
set -euo pipefail
# dpkg-dev and file: cpack computes the package's dependencies with dpkg-shlibdeps.
packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev gputils clang libclang-rt-14-dev
  dpkg-dev file)
# lintian brings some 150 Perl packages: only the packaging step needs it.
[ "${1:-}" != "package" ] || packages+=(lintian)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" </dev/null
fi
