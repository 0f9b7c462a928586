#!/usr/bin/env bash
# Builds ZoRuda2 and starts it on the simulated interface qzsim, two channels.
# Arguments, if given, replace the demo's command line. Needs only what the
# build needs (cmake, ninja, g++), and builds every product the README uses:
# zoruda2, the driver libraries qzsim.so and socketcan.so, the C library
# libzoruda2.so and the python-can interface in build/python. The test
# toolchain is scripts/test.sh's.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
zoruda2_ensure_build_packages

products="zoruda2 qzsim socketcan zoruda2_library"
if [ ! -f build/build.ninja ]; then
  echo "First build of zoruda2, its driver libraries and the C library: this takes a minute or two." >&2
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build --target $products -j "$(nproc)"
else
  # Quiet when up to date; the compiler's words when something fails.
  log=$(mktemp)
  if ! { cmake -S . -B build -G Ninja && cmake --build build --target $products -j "$(nproc)"; } \
      >"$log" 2>&1; then
    cat "$log" >&2
    echo "The build failed; see above." >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
fi

# Without arguments both channels run at 500 kbit/s with every special mode
# on (1111), as in the README's sample: auto bus-on puts both on the bus, and
# after 4 the keys 6 and 7 show each test frame as sent (confirmation) and as
# received.
if [ $# -eq 0 ]; then
  set -- qzsim --bitrate=500k
fi
exec ./build/zoruda2 "$@"
