#!/usr/bin/env bash
# Builds the real-kernel guest: Debian's own kernel, a gpio-sim module built
# out of tree for it, and an initramfs holding busybox, the modules, the
# freshly built zot with its libraries, and the checks it runs.
# Usage: tests/kernel/build-guest.sh [build-dir]   (default build; zot is taken
# from there). Writes build-dir/kernel/vmlinuz and build-dir/kernel/initrd.gz;
# the kernel package and the built module stay cached in build-dir/kernel/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
zot=$build/zot
out=$build/kernel
[ -x "$zot" ] || { echo "build-guest: no zot in $build (build it first)" >&2; exit 1; }
mkdir -p "$out"

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in qemu-system-x86 busybox-static cpio kmod linux-headers-amd64 linux-source-6.1; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" </dev/null
fi

# The kernel release the headers are for (linux-headers-amd64 depends on
# linux-headers-RELEASE). The image package of the same release is kept as
# it came and unpacked for each build, not installed, so the host's boot
# setup is left alone.
release=$(dpkg-query -W -f='${Depends}' linux-headers-amd64 | sed -n 's/^linux-headers-\([^ ,]*\).*/\1/p')
[ -n "$release" ] || { echo "build-guest: cannot tell the kernel release" >&2; exit 1; }
deb=$(ls "$out"/linux-image-"$release"_*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ]; then
  echo "Downloading linux-image-$release"
  (cd "$out" && apt-get download -q "linux-image-$release" 2>&1 | grep -v 'unsandboxed as root' || true)
  deb=$(ls "$out"/linux-image-"$release"_*.deb)
fi
# gpio-sim reaches into gpiolib's own structures (gpiolib.h): the source
# should be the image's version.
source_version=$(dpkg-query -W -f='${Version}' linux-source-6.1)
case $deb in *"_${source_version}_"*) ;; *) echo "build-guest: warning: linux-source-6.1 $source_version is not the version of $(basename "$deb")" >&2 ;; esac
image=$out/image
rm -rf "$image"
dpkg-deb -x "$deb" "$image"
moddir=$image/lib/modules/$release

# Debian's kernel has neither GPIO_SIM nor IRQ_SIM: both sources build as one
# module. irq_to_desc is not exported in 6.1; generic_handle_irq does the same
# for irq_sim's one use of it.
sim=$out/gpio-sim-$release
if [ ! -f "$sim/gpiosim.ko" ]; then
  echo "Building gpio-sim for $release"
  rm -rf "$sim" && mkdir -p "$sim"
  tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$sim" --strip-components=2 \
    linux-source-6.1/drivers/gpio/gpio-sim.c linux-source-6.1/drivers/gpio/gpiolib.h \
    linux-source-6.1/kernel/irq/irq_sim.c
  mv "$sim"/gpio/* "$sim"/irq/* "$sim"/ && rmdir "$sim"/gpio "$sim"/irq
  sed -i 's/handle_simple_irq(irq_to_desc(irqnum))/generic_handle_irq(irqnum)/' "$sim/irq_sim.c"
  grep -q 'generic_handle_irq(irqnum)' "$sim/irq_sim.c"
  printf 'obj-m += gpiosim.o\ngpiosim-objs := gpio-sim.o irq_sim.o\n' > "$sim/Kbuild"
  make -s -C "/usr/src/linux-headers-$release" M="$sim" modules 2>&1 | grep -v 'Skipping BTF' || true
  [ -f "$sim/gpiosim.ko" ] || { echo "build-guest: gpio-sim did not build" >&2; exit 1; }
fi
mkdir -p "$moddir/extra" && cp "$sim/gpiosim.ko" "$moddir/extra/"
depmod -b "$image" "$release"

# The initramfs. Modules go in in the order they load (each one's
# dependencies first, as modules.dep lists them in reverse).
root=$out/root
rm -rf "$root" && mkdir -p "$root"/{bin,dev,proc,sys,tmp,etc}
cp /bin/busybox "$root/bin/busybox"
loaded=" "
add_module() {
  local path deps d
  path=$(sed -n "s#^\([^:]*/$1\.ko\):.*#\1#p" "$moddir/modules.dep")
  [ -n "$path" ] || { echo "build-guest: no module $1" >&2; exit 1; }
  case $loaded in *" $path "*) return ;; esac
  deps=$(sed -n "s#^$path: *##p" "$moddir/modules.dep")
  for d in $(echo "$deps" | tr ' ' '\n' | tac); do add_module "$(basename "$d" .ko)"; done
  mkdir -p "$root/modules"
  cp "$moddir/$path" "$root/modules/"
  echo "$(basename "$path")" >> "$root/modules/order"
  loaded="$loaded$path "
}
for m in configfs gpiosim parport parport_pc ppdev; do add_module "$m"; done

# zot and what the loader needs for it, at the same paths (ldd lists them).
cp "$zot" "$root/bin/zot"
for lib in $(ldd "$zot" | grep -o '/[^ ]*'); do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
cp "$here/guest-checks.sh" "$root/guest-checks.sh"
cat > "$root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for m in $(cat /modules/order); do insmod /modules/$m || echo "FAIL insmod $m"; done
sh /guest-checks.sh
poweroff -f
EOF
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) > "$out/initrd.gz"
cp "$image/boot/vmlinuz-$release" "$out/vmlinuz"
rm -rf "$image"
echo "Guest: $out/vmlinuz $out/initrd.gz (kernel $release)"
