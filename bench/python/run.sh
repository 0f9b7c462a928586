#!/usr/bin/env bash
# The python-can interface receiving a full qzsim bus through recv()
# (bench_recv.py): frames lost, frames per second and CPU per frame, median
# and worst of the runs.
# Usage: bench/python/run.sh [build dir [seconds [runs [one,both]]]]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
shift || true
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target zoruda2_library qzsim -j "$(nproc)" >/dev/null
PYTHONPATH=$PWD/$BUILD/python PYTHONDONTWRITEBYTECODE=1 ZORUDA2_REGISTRY=/nonexistent.reg \
  exec /usr/bin/python3 bench/python/bench_recv.py "$@"
