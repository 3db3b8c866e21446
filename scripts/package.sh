#!/usr/bin/env bash
# Builds the Debian package (zot_<version>_<arch>.deb in the build folder)
# with Debian's build flags, checks it with lintian, checks its contents
# without installing it and checks the extracted program's hardening.
# Usage: scripts/package.sh [build-dir]    (default build-deb)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh package
build=${1:-build-deb}

# The flags Debian's own package builds use, every hardening feature on.
# CMake reads CXXFLAGS and LDFLAGS from the environment but not CPPFLAGS
# (_FORTIFY_SOURCE is there), so the preprocessor flags go in CMAKE_CXX_FLAGS.
# Build type None, as debhelper configures: the flags are Debian's alone.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DZOT_TESTS=OFF -DZOT_FTDI=ON \
  -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  ${ZOT_CMAKE_FLAGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/zot_${version}_$(dpkg --print-architecture).deb

echo "== lintian $deb"
# Fails on any error, warning or pedantic tag; info tags are shown.
lintian -I --pedantic --fail-on error,warning,pedantic "$deb"

echo "== contents of $deb"
bash tests/package/check_package.sh "$deb" "$version"

echo "== hardening of the packaged zot"
extracted=$(mktemp -d)
trap 'rm -rf "$extracted"' EXIT
dpkg-deb -x "$deb" "$extracted"
hardening-check --nocfprotection "$extracted/usr/bin/zot"

if [ "$(id -u)" -eq 0 ]; then
  echo "Install it with: apt install ./$deb"
else
  echo "Install it with: sudo apt install ./$deb"
fi
