#!/usr/bin/env bash
# Checks the Debian package without installing it: its control fields, the
# files it holds and their owners, then the extracted program, manual page,
# completion and udev rules.
#
#   check_package.sh PACKAGE.deb VERSION
#   check_package.sh --build BUILD_DIR VERSION   (builds the package with cpack first)
set -euo pipefail

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if [ "$1" = "--build" ]; then
  build=$2
  version=$3
  (cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || {
    cat "$scratch/cpack.log"
    echo "FAIL: cpack could not build the package in $build"
    exit 1
  }
  deb=$(ls "$scratch"/out/zot_*.deb)
else
  deb=$1
  version=$2
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "zot_${version}_${arch}.deb" ] || fail "package file is named $(basename "$deb")"

# ---- Control fields
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = "zot" ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = "electronics" ] || fail "Section is '$(field Section)'"
[ "$(field Homepage)" = "https://github.com/zotwell/zot" ] || fail "Homepage is '$(field Homepage)'"
field Maintainer | grep -Eq '^[^<]+ <[^@>]+@[^>]+>$' || fail "Maintainer '$(field Maintainer)' is not a name and an address"
description=$(field Description)
[ "$(printf '%s\n' "$description" | wc -l)" -gt 2 ] || fail "Description has no extended text"
# Computed from the program's shared libraries: the C and C++ runtimes, with versions.
depends=$(field Depends)
for library in libc6 'libstdc\+\+6'; do
  printf '%s' "$depends" | grep -Eq "(^|, )$library \(>= [^)]+\)" || fail "Depends '$depends' lacks $library with a version"
done
printf '%s' "$depends" | grep -Eq '(^|, )adduser($|,| )' || fail "Depends '$depends' lacks adduser"

# ---- Files and owners
dpkg-deb --contents "$deb" >"$scratch/contents"
paths=$(awk '{print $6}' "$scratch/contents")
for path in \
  ./usr/bin/zot \
  ./usr/share/man/man1/zot.1.gz \
  ./usr/share/doc/zot/copyright \
  ./usr/share/doc/zot/changelog.gz \
  ./usr/share/doc/zot/README.md \
  ./usr/share/doc/zot/docs/usage.md \
  ./usr/share/bash-completion/completions/zot \
  ./usr/lib/udev/rules.d/60-zot.rules; do
  printf '%s\n' "$paths" | grep -qxF "$path" || fail "$path is not in the package"
done
printf '%s\n' "$paths" | grep -Ev '^\./(usr/)?$|^\./usr/' && fail "files outside /usr"
printf '%s\n' "$paths" | grep -E '\.1$' && fail "an uncompressed manual page"
awk '$2 != "root/root" {print}' "$scratch/contents" | grep . && fail "files not owned by root/root"
grep -E '^-' "$scratch/contents" | awk '$6 == "./usr/bin/zot" && $1 != "-rwxr-xr-x" {print}' | grep . &&
  fail "the program is not mode 755"

# ---- Maintainer script
dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - >"$scratch/control"
grep -E '^-rwxr-xr-x .* \./postinst$' "$scratch/control" >/dev/null || fail "no executable postinst"

# ---- The extracted files
root=$scratch/root
dpkg-deb -x "$deb" "$root"
out=$("$root/usr/bin/zot" --version) || fail "the extracted zot --version failed"
[ "$out" = "Zotwell Version $version" ] || fail "zot --version printed '$out'"
"$root/usr/bin/zot" --devices | grep -Eq '^16F84 ' || fail "zot --devices lists no 16F84"
file "$root/usr/bin/zot" | grep -q 'stripped' && ! file "$root/usr/bin/zot" | grep -q 'not stripped' ||
  fail "the program is not stripped"
gzip -dc "$root/usr/share/man/man1/zot.1.gz" | head -1 | grep -q '^\.TH ZOT 1 ' || fail "zot.1.gz is not the manual page"
gzip -dc "$root/usr/share/doc/zot/changelog.gz" | head -1 | grep -q "^zot ($version) " ||
  fail "changelog.gz does not begin with version $version"
grep -q '^Files: \*' "$root/usr/share/doc/zot/copyright" || fail "copyright has no Files paragraph"
bash -c "source '$root/usr/share/bash-completion/completions/zot' && complete -p zot" | grep -q -- '-F _zot' ||
  fail "the completion does not register for zot"
rules=$root/usr/lib/udev/rules.d/60-zot.rules
grep -E '^SUBSYSTEM=="gpio",.*GROUP="gpio"' "$rules" >/dev/null || fail "no gpio rule for the gpio group"
ftdi=$(grep -E '^SUBSYSTEM=="usb",.*ATTR\{idVendor\}=="0403",.*GROUP="plugdev"' "$rules" || true)
[ -n "$ftdi" ] || fail "no FTDI rule for the plugdev group"
for product in 6001 6010 6011 6014 6015; do
  printf '%s' "$ftdi" | grep -Eq "ATTR\{idProduct\}==\"([0-9a-f|]*\|)?$product(\|[0-9a-f|]*)?\"" ||
    fail "FTDI product $product has no rule"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) of $(basename "$deb") failed"
  exit 1
fi
echo "$(basename "$deb"): all contents checks passed"
