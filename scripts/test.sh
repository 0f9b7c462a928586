#!/usr/bin/env bash
# Builds and runs the whole test suite: a plain build, the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, and the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
zoruda2_ensure_packages

jobs=$(nproc)

step() { printf '\n=== %s ===\n' "$*"; }

step "plain build"
cmake -S . -B build -G Ninja
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j 2

step "AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DZORUDA2_SANITIZE=address -DZORUDA2_BENCH=OFF
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j 2

step "ThreadSanitizer, threaded paths"
cmake -S . -B build-tsan -G Ninja -DZORUDA2_SANITIZE=thread -DZORUDA2_BENCH=OFF
cmake --build build-tsan -j "$jobs"
ctest --test-dir build-tsan --output-on-failure -L threaded

step "fuzzing (libFuzzer, bounded time)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZORUDA2_FUZZ=ON -DZORUDA2_SANITIZE=address -DZORUDA2_BENCH=OFF
cmake --build build-fuzz -j "$jobs"
ctest --test-dir build-fuzz --output-on-failure -L fuzz
