#!/usr/bin/env bash
# Builds the 32-bit Windows program (zoruda2.exe, qzsim.dll and the test
# drivers) with MinGW-w64 and runs the Windows tests under Wine, in a 32-bit
# Wine prefix inside the build tree. A Linux build of zoruda2 and qzsim.so
# beside it is the reference that the Windows session must match.
#
#   scripts/test-windows.sh            build and test
#   scripts/test-windows.sh --build    build only (no Wine needed)
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
build_only=false
[ "${1:-}" = "--build" ] && build_only=true

. scripts/deps.sh
zoruda2_ensure_packages

# The cross compiler, and Wine with its 32-bit part (an i386 package).
windows_packages="g++-mingw-w64-i686 python3"
wine_packages="wine wine64 wine32:i386"
missing=()
for pkg in $windows_packages $($build_only || echo "$wine_packages"); do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$pkg")
done
if [ ${#missing[@]} -ne 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with: sudo dpkg --add-architecture i386 && sudo apt-get update &&" \
      "sudo apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get -o DPkg::Lock::Timeout=600 update -q
  apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi

step() { printf '\n=== %s ===\n' "$*"; }

# The Linux build whose output the Windows sessions must match; the whole
# suite passes its plain build here.
reference=${ZORUDA2_REFERENCE_BUILD:-build-win-reference}

step "Windows build (MinGW-w64, i686)"
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DZORUDA2_LINUX_BUILD="$PWD/$reference"
cmake --build build-win -j "$(nproc)"

if ! $build_only; then
  step "Linux reference build (zoruda2, qzsim.so)"
  if [ ! -f "$reference/build.ninja" ]; then
    cmake -S . -B "$reference" -G Ninja -DZORUDA2_TESTS=OFF -DZORUDA2_BENCH=OFF
  fi
  cmake --build "$reference" -j "$(nproc)" --target zoruda2 qzsim

  step "Windows tests under Wine"
  ctest --test-dir build-win --output-on-failure -j 2
fi
echo "test-windows.sh: $(( $(date +%s) - start )) s"
