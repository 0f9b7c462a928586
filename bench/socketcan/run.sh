#!/usr/bin/env bash
# Benchmark of socketcan.so against candump, in the test VM: frames per
# second, CPU time per received frame of the whole zoruda2 process and of
# candump on the same cangen traffic, their ratio, and the losses; both side
# by side in the same run ("side") and one program at a time ("alone").
# Prints every run and, per set-up, the median and worst ratio.
# Usage: bench/socketcan/run.sh [build dir] [runs] [frames per run] [side|alone|both] [modes]
# modes: zoruda2's special modes on channel 0 (default 1100: error
# indication and auto bus-on).
#
# ZORUDA2_VM_CPUS=2 gives the VM two processors (default one), as users'
# machines have several.
# The VM's CPU times are charged in the host's time: on a busy host they
# carry whatever the host did meanwhile. ZORUDA2_VM_ICOUNT=2 runs the VM on
# an instruction clock instead (scripts/vm/run-vm.sh): the figures then count
# the VM's instructions and repeat from run to run; it needs one processor.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
RUNS=${2:-7}
FRAMES=${3:-40000}
SETUP=${4:-both}
MODES=${5:-1100}
case "$MODES" in [01][01][01][01]) ;; *) echo "run.sh: modes are four digits 0 or 1: $MODES" >&2; exit 2 ;; esac
CPUS=${ZORUDA2_VM_CPUS:-1}
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target zoruda2 socketcan -j "$(nproc)" >/dev/null
load0=$(cut -d' ' -f1 /proc/loadavg)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
bash scripts/vm/run-vm.sh -t 900 -f "$BUILD/zoruda2" -f "$BUILD/socketcan.so" \
  -f bench/socketcan/bench_vm.sh -- "sh ./bench_vm.sh $RUNS $FRAMES $SETUP $MODES" | tee "$out"
clock="host time"
[ -z "${ZORUDA2_VM_ICOUNT:-}" ] || clock="instruction clock (ZORUDA2_VM_ICOUNT=$ZORUDA2_VM_ICOUNT)"
# Host time charges the VM whatever else the host runs: its load says how
# much to trust the figures.
echo "VM: $CPUS processor(s), clock: $clock; zoruda2 modes $MODES; host load average $load0 at the start, $(cut -d' ' -f1 /proc/loadavg) at the end ($(nproc) processors)"
for setup in side alone; do
  { grep -E "^$setup [0-9]+ " "$out" || true; } | awk -v setup=$setup '
    { ratio[NR] = $6; lost += $8 - $9 - $10; n = NR }
    END {
      if (n == 0) exit
      # sort the ratios (insertion sort: a handful of runs)
      for (i = 2; i <= n; ++i) { v = ratio[i]; j = i - 1
        while (j >= 1 && ratio[j] > v) { ratio[j + 1] = ratio[j]; --j } ratio[j + 1] = v }
      med = (n % 2) ? ratio[(n + 1) / 2] : (ratio[n / 2] + ratio[n / 2 + 1]) / 2
      printf "%s: CPU per frame, zoruda2 on socketcan.so / candump: median %.3f, worst %.3f (%d runs)\n",
             setup, med, ratio[n], n
      printf "%s: frames lost by zoruda2 without an overflow report: %d\n", setup, lost
    }'
done
