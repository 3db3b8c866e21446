#!/usr/bin/env bash
# Checks the Debian package without installing it: its control fields, the
# files it holds and their owners, then the extracted program, manual page,
# documents, licence, example, completion and udev rules.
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
# The chips after the originals, and the programmers beyond the PC ports.
for word in 16F84A 16F627A 16F628A 16F648A 16F873A 16F877A 16F87, 16F88 16F818 16F819 GPIO FTDI libftdi1; do
  printf '%s' "$description" | grep -qF -- "$word" || fail "Description does not mention $word"
done

# ---- Files and owners
dpkg-deb --contents "$deb" >"$scratch/contents"
paths=$(awk '{print $6}' "$scratch/contents")
for path in \
  ./usr/bin/zot \
  ./usr/share/man/man1/zot.1.gz \
  ./usr/share/doc/zot/copyright \
  ./usr/share/doc/zot/changelog.gz \
  ./usr/share/doc/zot/README.md.gz \
  ./usr/share/doc/zot/usage.md.gz \
  ./usr/share/doc/zot/ports.md.gz \
  ./usr/share/doc/zot/examples/blink84.hex \
  ./usr/share/bash-completion/completions/zot \
  ./usr/lib/udev/rules.d/60-zot.rules; do
  printf '%s\n' "$paths" | grep -qxF "$path" || fail "$path is not in the package"
done
printf '%s\n' "$paths" | grep -Ev '^\./(usr/)?$|^\./usr/' && fail "files outside /usr"
printf '%s\n' "$paths" | grep -E '\.1$' && fail "an uncompressed manual page"
awk '$2 != "root/root" {print}' "$scratch/contents" | grep . && fail "files not owned by root/root"
# Debian Policy 12.3: documents over 4 KB compressed (the copyright file never).
awk '$1 ~ /^-/ && $6 ~ /^\.\/usr\/share\/doc\/zot\// && $6 !~ /\.gz$/ && $6 != "./usr/share/doc/zot/copyright" &&
     $3 > 4096 {print}' "$scratch/contents" | grep . && fail "documents over 4 KB not compressed"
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
# dh_strip's rule: no .comment or .note section (lintian: binary-has-unneeded-section).
readelf -SW "$root/usr/bin/zot" | grep -E ' \.(comment|note) ' && fail "the program keeps .comment or .note"
gzip -dc "$root/usr/share/man/man1/zot.1.gz" | head -1 | grep -q '^\.TH ZOT 1 ' || fail "zot.1.gz is not the manual page"
gzip -dc "$root/usr/share/doc/zot/changelog.gz" | head -1 | grep -q "^zot ($version) " ||
  fail "changelog.gz does not begin with version $version"
# The licence: MIT, named Expat as DEP-5 calls it, its whole text in a License paragraph.
copyright=$root/usr/share/doc/zot/copyright
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$copyright" ||
  fail "copyright is not in the DEP-5 format"
awk '/^Files: \*$/ {f = 1} f && /^$/ {exit} f' "$copyright" >"$scratch/files"
grep -qx 'Copyright: 2026 The Zotwell developers' "$scratch/files" || fail "copyright's Files paragraph names no holder"
grep -qx 'License: Expat' "$scratch/files" || fail "copyright's Files paragraph is not under the Expat (MIT) licence"
grep -qx 'License: Expat' <(sed -n '/^$/{n;p}' "$copyright") || fail "copyright has no License: Expat paragraph"
for text in 'Permission is hereby granted, free of charge' 'The above copyright notice and this permission notice' \
  'THE SOFTWARE IS PROVIDED "AS IS"'; do
  grep -qF " $text" "$copyright" || fail "copyright lacks the licence's words '$text'"
done
grep -qi 'no rights\|not yet published' "$copyright" && fail "copyright still grants no licence"
# Compressed with -n: gzip's header holds no file name (flag 0x08) and no time stamp.
for gz in $(cd "$root" && find usr/share -name '*.gz'); do
  header=$(od -An -tu1 -N8 "$root/$gz" | tr -s ' ')
  read -r m1 m2 method flags t1 t2 t3 t4 <<<"$header"
  [ "$m1 $m2 $method" = "31 139 8" ] || fail "/$gz is not gzip"
  [ $((flags & 8)) -eq 0 ] && [ "$t1$t2$t3$t4" = "0000" ] || fail "/$gz holds a name or a time (not gzip -n)"
  gzip -t "$root/$gz" || fail "/$gz does not decompress"
done
gzip -dc "$root/usr/share/doc/zot/ports.md.gz" | grep -q '60-zot.rules' ||
  fail "ports.md does not mention the packaged udev rules"
# The documents zot(1) and the program's messages point to are where the package puts them.
gzip -dc "$root/usr/share/man/man1/zot.1.gz" | grep -o '/usr/share/doc/zot/[A-Za-z0-9_./-]*[A-Za-z0-9]' |
  sort -u >"$scratch/pointers" || true
[ "$(wc -l <"$scratch/pointers")" -gt 3 ] || fail "zot(1) points to no documents in /usr/share/doc/zot"
while read -r pointer; do
  [ -e "$root$pointer" ] || fail "$pointer is named by zot(1) but not in the package"
done <"$scratch/pointers"
# The program's messages, read in its sources (the compiler splits strings in the binary).
sources=$(cd "$(dirname "$0")/../.." && pwd)
grep -rhoE 'see /usr/share/doc/zot/[A-Za-z0-9_./-]*[A-Za-z0-9]' "$sources/src" "$sources/platform" |
  sed 's/^see //' | sort -u >"$scratch/messages" || true
[ -s "$scratch/messages" ] || fail "no message of zot points to /usr/share/doc/zot"
while read -r pointer; do
  [ -e "$root$pointer" ] || fail "$pointer is named by a message of zot but not in the package"
done <"$scratch/messages"
grep -rlF 'see docs/' "$sources/src" "$sources/platform" && fail "messages of zot point to the source tree's docs/"
bash -c "source '$root/usr/share/bash-completion/completions/zot' && complete -p zot" | grep -q -- '-F _zot' ||
  fail "the completion does not register for zot"
# The example hex file programs and verifies a simulated 16F84 with the packaged zot.
example=$root/usr/share/doc/zot/examples/blink84.hex
for job in -f84 -vf84; do
  env -u ZQSIMFAULT -u ZQSIMTRACE -u ZQSIMTIME -u ZQGPIO -u ZQFTDI -u ZQDEV -u ZQDEBUG -u ZQLPT -u ZQCOM \
    ZQSIM="$scratch/chip.hex" ZQSIMDEV=84 ZQSETUP=8 ZQPORT=1 "$root/usr/bin/zot" -s "$job" "$example" </dev/null >"$scratch/example.out" 2>&1 ||
    fail "zot $job examples/blink84.hex on a simulated 16F84 failed: $(tr '\r' '\n' <"$scratch/example.out" | tail -2)"
done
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
