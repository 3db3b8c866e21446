#!/usr/bin/env bash
# Builds the Debian package (zot_<version>_<arch>.deb in the build folder),
# checks it with lintian and checks its contents without installing it.
# Usage: scripts/package.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh package
build=${1:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${ZOT_CMAKE_FLAGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/zot_${version}_$(dpkg --print-architecture).deb
echo "== lintian $deb"
lintian --fail-on error --info "$deb"
echo "== contents of $deb"
bash tests/package/check_package.sh "$deb" "$version"
echo "Install it with: sudo apt install ./$deb"
