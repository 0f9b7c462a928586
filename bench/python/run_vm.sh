#!/usr/bin/env bash
# In the test VM, with the host's Python shared in (scripts/vm/run-vm.sh -s):
# CPU per received frame of a python-can recv() loop on the interface
# "zoruda2" over socketcan.so against python-can's own socketcan interface,
# one at a time on the same cangen traffic (bench_vm.py). Prints each run
# and the ratio's median and worst. ZORUDA2_VM_ICOUNT=2 runs the VM on an
# instruction clock (bench/socketcan/run.sh says what that changes).
# Usage: bench/python/run_vm.sh [build dir [runs [frames]]]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
RUNS=${2:-5}
FRAMES=${3:-20000}
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target zoruda2_library socketcan -j "$(nproc)" >/dev/null
bash scripts/vm/run-vm.sh -t 1800 -m 1024 -s /usr:/usr -f "$BUILD/libzoruda2.so" \
  -f "$BUILD/socketcan.so" -f "$BUILD/python" -f bench/python/bench_vm.py -- \
  "export PATH=/bin:/sbin:/usr/bin PYTHONPATH=/job/python PYTHONDONTWRITEBYTECODE=1 \
     ZORUDA2_REGISTRY=/nonexistent.reg SOCKETCAN_BOARD0=vcan0,vcan1;
   echo 33554432 > /proc/sys/net/core/rmem_max; echo 33554432 > /proc/sys/net/core/rmem_default;
   python3 ./bench_vm.py $RUNS $FRAMES"
clock="host time"
[ -z "${ZORUDA2_VM_ICOUNT:-}" ] || clock="instruction clock (ZORUDA2_VM_ICOUNT=$ZORUDA2_VM_ICOUNT)"
echo "VM clock: $clock"
