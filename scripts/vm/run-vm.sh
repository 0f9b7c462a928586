#!/usr/bin/env bash
# Boots a throw-away VM with SocketCAN (Debian's kernel, unpacked, never
# installed), runs one shell command inside it, streams its output and exits
# with the command's exit code.
#
# Usage: run-vm.sh [options] [--] 'shell command run inside the VM'
#   -f PATH   put the host file PATH into the VM at /job/<name> (repeatable);
#             a dynamically linked ELF file brings its shared libraries along
#   -t SECS   stop the VM after SECS seconds (default 300); exit code 124
#   -m MB     guest memory (default 512)
#   -s HOST:GUEST  share the host folder HOST read-only at GUEST in the VM
#             (9p), e.g. -s /usr:/usr to run the host's Python there
#   -c N      processors of the VM (default 1, or ZORUDA2_VM_CPUS)
#   --setup   only install the packages, fetch the kernel and build the base
#             image, then exit
# Exit codes besides the command's: 124 time-out, 125 qemu failed, 126 the VM
# gave no exit code (kernel panic, init died).
#
# Inside: busybox, iproute2 as /bin/ip (a bare "ip" is busybox's applet, which
# cannot create a vxcan pair), can-utils, the CAN modules loaded, vcan0 and
# vcan1 up, the command run by root in /job, /tmp a tmpfs. /dev/ttyS2 is a
# serial line to nowhere: slcand makes it a CAN interface with a bit timing
# (slcan), which vcan and vxcan do not have.
#
# Environment: ZORUDA2_VM_CACHE (default ${XDG_CACHE_HOME:-~/.cache}/zoruda2-vm)
# keeps the unpacked kernel and the base image between runs. ZORUDA2_VM_ICOUNT=N
# runs the VM on an instruction clock (qemu -icount shift=N: each instruction
# 2^N ns of the VM's time, idle time skipped): its time and the CPU time it
# charges then count the VM's own instructions, whatever else the host runs;
# it needs 1 processor. ZORUDA2_VM_CPUS=N gives the VM N processors (as -c N).
set -euo pipefail

CACHE=${ZORUDA2_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zoruda2-vm}
TIMEOUT=300 MEM=512 SETUP_ONLY=0 SHARE="" CPUS=${ZORUDA2_VM_CPUS:-1}
FILES=()
while [ $# -gt 0 ]; do
  case "$1" in
    -f) FILES+=("$2"); shift 2 ;;
    -t) TIMEOUT=$2; shift 2 ;;
    -m) MEM=$2; shift 2 ;;
    -s) SHARE=$2; shift 2 ;;
    -c) CPUS=$2; shift 2 ;;
    --setup) SETUP_ONLY=1; shift ;;
    --) shift; break ;;
    -*) echo "run-vm.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
CMD="${*:-true}"
case "$CPUS" in ''|*[!0-9]*|0) echo "run-vm.sh: processors must be a number from 1 on: $CPUS" >&2; exit 2 ;; esac
# qemu's instruction clock runs all processors on one host thread in turn,
# and the kernel then never brings up the second one (qemu 7.2): refused
# rather than left to hang until the time-out.
if [ -n "${ZORUDA2_VM_ICOUNT:-}" ] && [ "$CPUS" -gt 1 ]; then
  echo "run-vm.sh: ZORUDA2_VM_ICOUNT needs a VM of 1 processor (the kernel hangs bringing up a second one on qemu's instruction clock)" >&2
  exit 2
fi

log() { echo "[vm] $*" >&2; }

# ---- host packages (root installs them; others are told what is missing)
ensure_packages() {
  local need=()
  command -v qemu-system-x86_64 >/dev/null || need+=(qemu-system-x86)
  [ -x /bin/busybox ] && /bin/busybox --list | grep -x depmod >/dev/null || need+=(busybox-static)
  command -v candump >/dev/null || need+=(can-utils)
  command -v cpio >/dev/null || need+=(cpio)
  command -v xz >/dev/null || need+=(xz-utils)
  [ -x /usr/sbin/ip ] || [ -x /sbin/ip ] || [ -x /bin/ip ] || need+=(iproute2)
  [ ${#need[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    log "missing packages: ${need[*]} (as root: apt-get install --no-install-recommends ${need[*]})"
    exit 125
  fi
  log "installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${need[@]}" >/dev/null
}

# ---- kernel: Debian's package fetched with apt-get download and unpacked
ensure_kernel() {
  local pkg=""
  [ -f "$CACHE/kernel-pkg" ] && pkg=$(cat "$CACHE/kernel-pkg")
  [ -n "$pkg" ] && [ -f "$CACHE/kernel-${pkg#linux-image-}/.done" ] || pkg=""
  if [ -z "$pkg" ]; then
    pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/{print $2; exit}')
    if [ -z "$pkg" ]; then
      apt-get -o DPkg::Lock::Timeout=600 update -qq
      pkg=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/{print $2; exit}')
    fi
  fi
  [ -n "$pkg" ] || { log "no Debian kernel package found"; exit 125; }
  KVER=${pkg#linux-image-}
  KROOT=$CACHE/kernel-$KVER
  if [ ! -f "$KROOT/.done" ]; then
    log "fetching $pkg"
    rm -rf "$KROOT" "$CACHE/deb"; mkdir -p "$KROOT" "$CACHE/deb"
    (cd "$CACHE/deb" && apt-get download -q "$pkg" >/dev/null 2>&1)
    dpkg-deb -x "$CACHE"/deb/"$pkg"_*.deb "$KROOT"
    rm -rf "$CACHE/deb"
    # The uncompressed vmlinux boots directly: no xz unpacking in the guest,
    # which costs seconds without hardware virtualisation.
    local z=$KROOT/boot/vmlinuz-$KVER off
    off=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$z" | head -1 | cut -d: -f1 || true)
    if [ -n "$off" ]; then
      tail -c +$((off + 1)) "$z" | xz -dc > "$KROOT/vmlinux" 2>/dev/null || true
      [ "$(head -c 4 "$KROOT/vmlinux" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || rm -f "$KROOT/vmlinux"
    fi
    touch "$KROOT/.done"
  fi
  echo "$pkg" > "$CACHE/kernel-pkg"
  VMLINUZ=$KROOT/boot/vmlinuz-$KVER
  [ -f "$KROOT/vmlinux" ] && VMLINUZ=$KROOT/vmlinux
}

MODULES="can can-raw can-dev vcan vxcan slcan
         virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci
         netfs fscache 9pnet 9pnet_virtio 9p"
CAN_TOOLS="candump cansend cangen canplayer canbusload slcand"

# add_elf ROOT FILE DEST: FILE at ROOT/DEST, with its shared libraries
add_elf() {
  local root=$1 f=$2 dest=$3 lib
  mkdir -p "$root/$(dirname "$dest")"; cp -L "$f" "$root/$dest"
  if ldd "$f" >/dev/null 2>&1; then
    for lib in $(ldd "$f" | grep -o '/[^ ]*'); do
      [ -e "$root$lib" ] || { mkdir -p "$root$(dirname "$lib")"; cp -L "$lib" "$root$lib"; }
    done
  fi
}

build_base() {
  # Named after a hash of this script: editing /init or the lists rebuilds it.
  BASE=$CACHE/base-$KVER-$(sha1sum "$0" | cut -c1-10).cpio
  [ -f "$BASE" ] && { touch "$BASE"; return 0; } # in use: kept
  log "building the base image"
  # Other versions' images may be in use by runs of other checkouts: only
  # those unused for a day go.
  find "$CACHE" -maxdepth 1 -name "base-$KVER-*.cpio" -mmin +1440 -delete
  local r=$CACHE/base-root m ko mdir=lib/modules/$KVER ipbin
  rm -rf "$r"; mkdir -p "$r"/{bin,sbin,etc,proc,sys,dev,tmp,job,"$mdir"}
  add_elf "$r" /bin/busybox bin/busybox
  for a in $(/bin/busybox --list); do [ -e "$r/bin/$a" ] || ln -s busybox "$r/bin/$a"; done
  ln -s ../bin/busybox "$r/sbin/modprobe"
  mkdir -p "$r/usr"; ln -s ../bin "$r/usr/bin"; ln -s ../sbin "$r/usr/sbin"
  for t in $CAN_TOOLS; do add_elf "$r" "$(command -v "$t")" "bin/$t"; done
  # iproute2's ip: busybox's cannot create a vxcan pair nor show CAN details
  ipbin=$(command -v ip || echo /usr/sbin/ip)
  rm -f "$r/bin/ip"; add_elf "$r" "$ipbin" bin/ip
  # the C++ runtime for host-built programs
  for l in libstdc++.so.6 libgcc_s.so.1 libm.so.6; do
    [ -e "/lib/x86_64-linux-gnu/$l" ] && { mkdir -p "$r/lib/x86_64-linux-gnu"; cp -L "/lib/x86_64-linux-gnu/$l" "$r/lib/x86_64-linux-gnu/"; }
  done
  for m in $MODULES; do
    ko=$(cd "$KROOT/$mdir" && find kernel -name "$m.ko*" | head -1)
    [ -n "$ko" ] || { log "module $m not found in $KVER"; exit 125; }
    mkdir -p "$r/$mdir/$(dirname "$ko")"; cp "$KROOT/$mdir/$ko" "$r/$mdir/$ko"
  done
  case "$(cd "$r/$mdir" && find kernel -name '*.ko.*' | head -1)" in
    *.xz) find "$r/$mdir" -name '*.ko.xz' -exec xz -d {} + ;;
    *.zst) find "$r/$mdir" -name '*.ko.zst' -exec zstd -q -d --rm {} + ;;
  esac
  /bin/busybox depmod -b "$r" "$KVER"
  mknod -m 600 "$r/dev/console" c 5 1; mknod -m 666 "$r/dev/null" c 1 3
  cat > "$r/init" <<'INIT'
#!/bin/sh
mount -t proc proc /proc; mount -t sysfs sysfs /sys; mount -t devtmpfs dev /dev; mount -t tmpfs tmp /tmp
exec </dev/console >/dev/console 2>&1
stty -onlcr 2>/dev/null
dmesg -n 1
for m in can can-raw vcan vxcan; do modprobe $m || echo "init: modprobe $m failed"; done
ip link set lo up
for i in vcan0 vcan1; do ip link add dev $i type vcan && ip link set up $i || echo "init: $i failed"; done
if [ -f /share-at ]; then
  modprobe virtio_pci; modprobe 9pnet_virtio; modprobe 9p
  mkdir -p "$(cat /share-at)"
  mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,ro share "$(cat /share-at)" ||
    echo "init: the share was not mounted"
fi
[ -d /job/lib ] && export LD_LIBRARY_PATH=/job/lib
cd /job
/bin/sh /cmd.sh; rc=$?
echo $rc > /dev/ttyS1
sync
poweroff -f
INIT
  chmod +x "$r/init"
  (cd "$r" && find . | cpio -o -H newc --quiet) > "$BASE.tmp" && mv "$BASE.tmp" "$BASE"
  rm -rf "$r"
}

mkdir -p "$CACHE"
exec 9>"$CACHE/.lock"; flock 9
ensure_packages
ensure_kernel
build_base
flock -u 9
[ "$SETUP_ONLY" = 1 ] && { log "kernel $VMLINUZ, base image $BASE"; exit 0; }

# ---- the job: a second cpio appended to the base image
RUN=$(mktemp -d)
trap 'rm -rf "$RUN"' EXIT
mkdir -p "$RUN/tree/job"
printf '%s\n' "$CMD" > "$RUN/tree/cmd.sh"
[ -z "$SHARE" ] || printf '%s' "${SHARE#*:}" > "$RUN/tree/share-at"
for f in ${FILES[@]+"${FILES[@]}"}; do
  if [ -d "$f" ]; then cp -a "$f" "$RUN/tree/job/"
  else add_elf "$RUN/tree" "$f" "job/$(basename "$f")"; fi
done
(cd "$RUN/tree" && find . | cpio -o -H newc --quiet) > "$RUN/overlay.cpio"
cat "$BASE" "$RUN/overlay.cpio" > "$RUN/initrd.cpio"

# ---- boot. Hardware virtualisation only where kvm_intel/kvm_amd is loaded;
# otherwise TCG (q35: microvm can hang at TSC calibration without KVM).
ACCEL=tcg
if [ -w /dev/kvm ] && { [ -d /sys/module/kvm_intel ] || [ -d /sys/module/kvm_amd ]; }; then ACCEL=kvm; fi
Q=(qemu-system-x86_64 -M q35 -nodefaults -no-user-config -display none -m "$MEM" -smp "$CPUS" -no-reboot
   -kernel "$VMLINUZ" -initrd "$RUN/initrd.cpio"
   -serial stdio
   -chardev "file,id=rc,path=$RUN/rc" -device isa-serial,chardev=rc,index=1
   -chardev null,id=sl -device isa-serial,chardev=sl,index=2)   # ttyS2: for slcan
if [ "$ACCEL" = kvm ]; then Q+=(-accel kvm -cpu host); else Q+=(-accel tcg -cpu max); fi
[ -z "${ZORUDA2_VM_ICOUNT:-}" ] || Q+=(-icount "shift=$ZORUDA2_VM_ICOUNT,sleep=off")
[ -z "$SHARE" ] || Q+=(-fsdev "local,id=share,path=${SHARE%%:*},security_model=none,readonly=on"
                       -device virtio-9p-pci,fsdev=share,mount_tag=share)
rc=0
timeout -k 5 "$TIMEOUT" "${Q[@]}" -append "console=ttyS0 quiet panic=-1" </dev/null || rc=$?
if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then log "time-out after ${TIMEOUT}s"; exit 124; fi
[ "$rc" = 0 ] || { log "qemu exited with $rc"; exit 125; }
[ -s "$RUN/rc" ] || { log "the VM gave no exit code (kernel panic or init died?)"; exit 126; }
exit "$(tr -dc 0-9 < "$RUN/rc")"
