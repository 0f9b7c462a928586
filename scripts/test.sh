#!/usr/bin/env bash
# Builds and runs the whole test suite: a plain build, the 32-bit Windows
# build under Wine, the packages (scripts/test-packages.sh), the same tests
# under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests
# under ThreadSanitizer, the SocketCAN driver in a VM with each of those
# builds, and the fuzz targets for a bounded time. Each step prints its time
# at its end.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
zoruda2_ensure_packages

jobs=$(nproc)
suite_start=$SECONDS
step_name=""
step_start=0

step() {
  end_step
  step_name="$*"
  step_start=$SECONDS
  printf '\n=== %s ===\n' "$step_name"
}
end_step() {
  if [ -n "$step_name" ]; then
    printf '=== %s: %d s ===\n' "$step_name" $((SECONDS - step_start))
  fi
}

step "first run, as the README's set-up: scripts/demo.sh"
# What a newcomer's first command builds: every product the README names.
bash scripts/demo.sh qzsim --bitrate=500k --batch=1 </dev/null >/dev/null
for product in build/zoruda2 build/qzsim.so build/socketcan.so build/libzoruda2.so \
               build/python/can_zoruda2/__init__.py; do
  [ -f "$product" ] || { echo "scripts/demo.sh did not build $product" >&2; exit 1; }
done
# The README's python-can line from the build tree, as written there: it
# prints the remote node's first frame (standard id 0x100), not an error frame.
line=$(grep -m1 "PYTHONPATH=build/python /usr/bin/python3 -c" README.md | sed 's/^ *//')
frame=$(timeout 60 bash -c "$line")
case "$frame" in
  *"ID: 0100 "*" S Rx "*) echo "README's python-can line: $frame" ;;
  *) echo "README's python-can line printed no frame of the remote node: $frame" >&2; exit 1 ;;
esac

step "plain build"
cmake -S . -B build -G Ninja
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j 2

step "32-bit Windows build, tested under Wine"
ZORUDA2_REFERENCE_BUILD=build bash scripts/test-windows.sh

step "packages: the .deb in a throw-away root, the zip under Wine"
ZORUDA2_WINEPREFIX=$PWD/build-win/wineprefix bash scripts/test-packages.sh

step "AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DZORUDA2_SANITIZE=address -DZORUDA2_BENCH=OFF
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j 2

step "ThreadSanitizer, threaded paths"
cmake -S . -B build-tsan -G Ninja -DZORUDA2_SANITIZE=thread -DZORUDA2_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target threaded_tests
ctest --test-dir build-tsan --output-on-failure -j 2 -L threaded

step "socketcan.so in a VM, against can-utils (plain, ASan, TSan builds)"
bash scripts/test-vm.sh build build-asan build-tsan

step "fuzzing (libFuzzer, bounded time)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZORUDA2_FUZZ=ON -DZORUDA2_SANITIZE=address -DZORUDA2_BENCH=OFF
cmake --build build-fuzz -j "$jobs" --target fuzz_targets
ctest --test-dir build-fuzz --output-on-failure -j 2 -L fuzz

end_step
step_name=""
printf '\n=== whole suite: %d s ===\n' $((SECONDS - suite_start))
