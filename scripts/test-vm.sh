#!/usr/bin/env bash
# Integration tests of socketcan.so in a throw-away VM: builds zoruda2 and the
# driver, boots Debian's kernel under qemu (scripts/vm/run-vm.sh) and runs
# tests/socketcan/vm_checks.sh inside, with vcan, vxcan and can-utils.
# Exits non-zero when a check fails; skips (exit 0) only where qemu cannot
# run at all. Options: --bench also runs the benchmark
# (bench/socketcan/bench_vm.sh) in a second boot.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
BUILD=${ZORUDA2_VM_BUILD:-build}

if ! command -v qemu-system-x86_64 >/dev/null && [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: VM tests: qemu-system-x86_64 is not installed and only root may install it" \
       "(apt-get install --no-install-recommends qemu-system-x86 busybox-static can-utils cpio xz-utils iproute2)"
  exit 0
fi
. scripts/deps.sh
zoruda2_ensure_packages
bash scripts/vm/run-vm.sh --setup
if ! qemu-system-x86_64 -version >/dev/null 2>&1; then
  echo "SKIP: VM tests: qemu-system-x86_64 does not run on this machine"
  exit 0
fi

cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target zoruda2 socketcan -j "$(nproc)"

echo "=== VM: integration checks"
rc=0
bash scripts/vm/run-vm.sh -t 600 -f "$BUILD/zoruda2" -f "$BUILD/socketcan.so" \
  -f tests/socketcan/vm_checks.sh -- 'sh ./vm_checks.sh' || rc=$?
echo "=== VM: checks took $(( $(date +%s) - start )) s, exit $rc"
[ "$rc" = 0 ] || exit "$rc"

if [ "${1:-}" = --bench ]; then
  bash bench/socketcan/run.sh "$BUILD"
fi
