#!/usr/bin/env bash
# Builds ZoRuda2 and starts it on the simulated interface qzsim, two channels.
# Arguments, if given, replace the demo's command line.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
zoruda2_ensure_packages

cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target zoruda2 qzsim -j "$(nproc)" >/dev/null

if [ $# -eq 0 ]; then
  set -- qzsim 0 2 255 c3 49 fa 1001 255 c3 49 fa 1001
fi
exec ./build/zoruda2 "$@"
