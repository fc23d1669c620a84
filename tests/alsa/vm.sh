#!/usr/bin/env bash
# Runs a command inside a small VM that has an ALSA sequencer (these machines' kernels have
# none): Debian's own kernel under software emulation, with snd-seq-dummy (Midi Through) and
# snd-virmidi (two VirMIDI ports, each the sequencer side of a raw MIDI device). The host's /
# is shared read-only and the guest chroots into it, so the command uses the host's programs
# and this build at the same paths; the result folder is the only writable one.
#
#   vm.sh CACHE RESULTS COMMAND...
#
# CACHE keeps the kernel and the initrd between runs (in the build folder). The exit status is
# the command's; 77 (skipped) when the VM cannot be made here (no packages, no kernel).
set -euo pipefail
cache=$1 results=$2
shift 2
skip() { echo "ALSA VM skipped: $*"; exit 77; }

for tool in qemu-system-x86_64 busybox depmod modprobe cpio xz dpkg-deb apt-get; do
  command -v "$tool" >/dev/null || skip "$tool is missing (package: qemu-system-x86 busybox-static kmod cpio xz-utils)"
done
[ -e /bin/busybox ] && file_busybox=/bin/busybox || file_busybox=$(command -v busybox)
ldd "$file_busybox" >/dev/null 2>&1 && skip "busybox is not static (package busybox-static)"

mkdir -p "$cache" "$results"
cache=$(cd "$cache" && pwd) results=$(cd "$results" && pwd)

# The kernel package that linux-image-amd64 names, downloaded once.
kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2}' | head -1 || true; }
kpkg=$(kernel_package)
if [ -z "$kpkg" ] && [ ! -e "$cache/updated" ]; then
  # A machine whose package lists were never fetched (a fresh container).
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo -n"
  $sudo apt-get update -qq >/dev/null 2>&1 && touch "$cache/updated"
  kpkg=$(kernel_package)
fi
[ -n "$kpkg" ] || skip "no Debian kernel package is known to apt (linux-image-amd64)"
kver=${kpkg#linux-image-}
kdir=$cache/$kpkg
if [ ! -e "$kdir/done" ]; then
  rm -rf "$kdir" "$cache/download"
  mkdir -p "$cache/download"
  (cd "$cache/download" && apt-get download -q "$kpkg" >/dev/null 2>&1) || skip "apt-get download $kpkg failed"
  dpkg-deb -x "$cache"/download/*.deb "$kdir"
  rm -rf "$cache/download"
  moddir=$kdir/lib/modules/$kver
  [ -d "$moddir" ] || { mkdir -p "$kdir/lib/modules"; mv "$kdir/usr/lib/modules/$kver" "$kdir/lib/modules/"; }
  depmod -b "$kdir" "$kver"
  # The ELF inside vmlinuz boots through its PVH entry, seconds faster than the bzImage.
  offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$kdir/boot/vmlinuz-$kver" | head -1 | cut -d: -f1 || true)
  tail -c +$((offset + 1)) "$kdir/boot/vmlinuz-$kver" | xz -dc 2>/dev/null >"$kdir/vmlinux" || true
  [ "$(head -c 4 "$kdir/vmlinux" | od -An -c | tr -d ' ')" = "177ELF" ] || cp "$kdir/boot/vmlinuz-$kver" "$kdir/vmlinux"
  touch "$kdir/done"
fi

# The initrd: busybox, the modules in load order, and /init (rebuilt when this script changes).
initrd=$cache/initrd-$kver.gz
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -e "$initrd" ] || [ "$here/vm.sh" -nt "$initrd" ]; then
  root=$(mktemp -d)
  mkdir -p "$root"/{bin,mods,proc,sys,dev,host,results}
  cp "$file_busybox" "$root/bin/busybox"
  : >"$root/mods/order"
  for mod in virtio_pci 9pnet_virtio 9p snd-hrtimer snd-seq-dummy snd-virmidi; do
    modprobe -d "$kdir" -S "$kver" --show-depends "$mod" | awk '$1 == "insmod" {print $2}'
  done | awk '!seen[$0]++' | while read -r ko; do
    cp "$ko" "$root/mods/"
    name=$(basename "$ko")
    case $name in snd-virmidi.ko) echo "$name midi_devs=2" ;; *) echo "$name" ;; esac >>"$root/mods/order"
  done
  cat >"$root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/shm
while read -r ko args; do insmod "/mods/$ko" $args || echo "insmod $ko failed"; done </mods/order
results=$(sed -n 's/.*ornavek.results=\([^ ]*\).*/\1/p' /proc/cmdline)
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose hostroot /host
for fs in proc sys dev; do mount --bind "/$fs" "/host/$fs"; done
# Folders of this build that lie under the host's temporary folders stay visible through the
# guest's own empty ones.
keep=$(sed -n 's/.*ornavek.keep=\([^ ]*\).*/\1/p' /proc/cmdline)
i=0
for path in $(echo "$keep" | tr ',' ' '); do
  mkdir -p "/keep/$i" && mount --bind "/host$path" "/keep/$i"
  i=$((i + 1))
done
for dir in /run /tmp /var/tmp /dev/shm; do mount -t tmpfs -o mode=1777 tmpfs "/host$dir"; done
i=0
for path in $(echo "$keep" | tr ',' ' '); do
  mkdir -p "/host$path" && mount --bind "/keep/$i" "/host$path"
  i=$((i + 1))
done
mkdir -p "/host$results" 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 results "/host$results"
chroot /host /bin/sh -c "cd '$results' && exec /bin/bash ./run.sh" </dev/console >/dev/console 2>&1
rc=$?
[ $rc -gt 125 ] && rc=125
sync
# isa-debug-exit: QEMU exits with (value << 1) | 1, so rc + 1 keeps QEMU's own 1 apart.
printf "\\$(printf %03o $(( (rc + 1) & 127 )))" | dd of=/dev/port bs=1 seek=244 count=1 2>/dev/null
poweroff -f
EOF
  chmod +x "$root/init"
  (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1 >"$initrd.tmp")
  mv "$initrd.tmp" "$initrd"
  rm -rf "$root"
fi

# The command, run by the guest from the result folder.
{
  echo '#!/bin/bash'
  printf 'export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp LANG=C.UTF-8\n'
  printf '%q ' "$@"
  echo
} >"$results/run.sh"

# The top folders of the sources, the build and the command when they lie under a folder the guest
# empties (a clone in /tmp, say).
keep=""
command_dir=.
case $1 in */*) command_dir=$(dirname "$1") ;; esac
for path in "$here/../.." "$(dirname "$cache")" "$(dirname "$results")" "$command_dir"; do
  path=$(cd "$path" && pwd -P)
  case $path in
    /tmp/*|/var/tmp/*|/run/*|/dev/shm/*)
      top=$(echo "$path" | cut -d/ -f1-3)
      [ "$path" != "${path#/var/tmp/}" ] && top=$(echo "$path" | cut -d/ -f1-4)
      [ "$path" != "${path#/dev/shm/}" ] && top=$(echo "$path" | cut -d/ -f1-4)
      case ",$keep," in *",$top,"*) ;; *) keep=${keep:+$keep,}$top ;; esac
      ;;
  esac
done

set +e
timeout 900 qemu-system-x86_64 -accel tcg -cpu max -m 1536 -smp 2 -nodefaults -display none -monitor none \
  -serial stdio -no-reboot -device isa-debug-exit,iobase=0xf4,iosize=0x01 \
  -kernel "$kdir/vmlinux" -initrd "$initrd" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 ornavek.results=$results${keep:+ ornavek.keep=$keep}" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$results,mount_tag=results,security_model=none"
rc=$?
[ $rc -gt 125 ] && rc=125
set -e
if [ $((rc & 1)) -eq 1 ] && [ $rc -gt 1 ]; then exit $(((rc >> 1) - 1)); fi
echo "ALSA VM: QEMU ended with $rc (no status from the guest)"
exit 1
