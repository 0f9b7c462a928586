#!/usr/bin/env bash
# Integration tests of socketcan.so in a throw-away VM: boots Debian's kernel
# under qemu (scripts/vm/run-vm.sh) and runs tests/socketcan/vm_checks.sh
# (its sections in tests/socketcan/vm_checks/) inside, with vcan, vxcan and can-utils as the peer, once per build
# directory given (default: build). A directory that is not configured yet
# gets a plain configuration; zoruda2 and socketcan.so are built in it.
# Sanitizer builds work too: the checks fail on any sanitizer report.
#
#   bash scripts/test-vm.sh                         # plain build in build/
#   bash scripts/test-vm.sh build build-asan build-tsan
#   bash scripts/test-vm.sh --bench                 # also the benchmark
#
# Exits non-zero when a check fails; skips (exit 0, with a message) only where
# qemu cannot run at all.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
BENCH=0
DIRS=()
for a in "$@"; do
  case "$a" in
    --bench) BENCH=1 ;;
    *) DIRS+=("$a") ;;
  esac
done
[ ${#DIRS[@]} -gt 0 ] || DIRS=(build)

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

for dir in "${DIRS[@]}"; do
  [ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -G Ninja >/dev/null
  cmake --build "$dir" --target zoruda2 socketcan driver_contract_test zoruda2_library \
    -j "$(nproc)" >/dev/null
  contract=$(find "$dir" -name driver_contract_test -type f | head -1)
  echo "=== VM: integration checks, $dir"
  t=$(date +%s)
  rc=0
  # 1 GB: the kernel's socket queues hold up to 2 x 32 MB of frames in the
  # flood checks, and a sanitizer build's process is large too.
  kind=plain
  grep -q '^ZORUDA2_SANITIZE:STRING=.' "$dir/CMakeCache.txt" && kind=sanitized
  bash scripts/vm/run-vm.sh -t 600 -m 1024 -f "$dir/zoruda2" -f "$dir/socketcan.so" \
    -f "$contract" -f tests/socketcan/vm_checks.sh \
    -f tests/socketcan/vm_checks -- "sh ./vm_checks.sh $kind" || rc=$?
  echo "=== VM: $dir took $(( $(date +%s) - t )) s, exit $rc"
  [ "$rc" = 0 ] || exit "$rc"
  # The python-can interface against python-can's socketcan interface, with
  # the host's Python shared into the VM; the plain build only (a sanitizer
  # runtime would have to come before Python's own libraries).
  if [ "$kind" = plain ]; then
    echo "=== VM: python-can on socketcan.so, $dir"
    bash scripts/vm/run-vm.sh -t 600 -m 1024 -s /usr:/usr -f "$dir/libzoruda2.so" \
      -f "$dir/socketcan.so" -f "$dir/python" -f tests/python/vm_python.sh \
      -f tests/python/vm_peers.py -- "sh ./vm_python.sh"
  fi
done

if [ "$BENCH" = 1 ]; then
  bash bench/socketcan/run.sh "${DIRS[0]}"
fi
echo "=== VM tests passed in $(( $(date +%s) - start )) s"
