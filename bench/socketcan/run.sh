#!/usr/bin/env bash
# Benchmark of socketcan.so against candump, in the test VM: frames per
# second, CPU time per received frame of the whole zoruda2 process and of
# candump on the same cangen traffic in the same run, their ratio, and the
# losses. Prints every run and the median and worst ratio.
# Usage: bench/socketcan/run.sh [build dir] [runs] [frames per run]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
RUNS=${2:-7}
FRAMES=${3:-100000}
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target zoruda2 socketcan -j "$(nproc)" >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
bash scripts/vm/run-vm.sh -t 900 -f "$BUILD/zoruda2" -f "$BUILD/socketcan.so" \
  -f bench/socketcan/bench_vm.sh -- "sh ./bench_vm.sh $RUNS $FRAMES" | tee "$out"
grep -E '^[0-9]+ ' "$out" | awk '
  { ratio[NR] = $5; fps[NR] = $2; lost += $7 - $8 - $9; n = NR }
  END {
    if (n == 0) { print "no runs"; exit 1 }
    # sort the ratios (insertion sort: a handful of runs)
    for (i = 2; i <= n; ++i) { v = ratio[i]; j = i - 1
      while (j >= 1 && ratio[j] > v) { ratio[j + 1] = ratio[j]; --j } ratio[j + 1] = v }
    med = (n % 2) ? ratio[(n + 1) / 2] : (ratio[n / 2] + ratio[n / 2 + 1]) / 2
    printf "CPU per frame, zoruda2 on socketcan.so / candump: median %.3f, worst %.3f (%d runs)\n",
           med, ratio[n], n
    printf "frames lost by zoruda2 without an overflow report: %d\n", lost
  }'
