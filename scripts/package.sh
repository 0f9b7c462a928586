#!/usr/bin/env bash
# Builds the two packages into packages/:
#   zoruda2_<version>_amd64.deb    the Debian package (CPack; its dependencies
#                                  found by dpkg-shlibdeps, its changelog made
#                                  from CHANGELOG.md; cmake/deb-*.cmake), built
#                                  with Debian's hardening flags
#   zoruda2-<version>-win32.zip    zoruda2.exe, qzsim.dll, the C library
#                                  with its header, import library and .def,
#                                  the python-can interface, the Windows
#                                  README and the docs with CRLF line ends
#                                  and an example .reg (MinGW-w64 cross
#                                  build)
# Each is built in a folder of its own (build-pkg, build-pkg-win) without
# tests or benchmarks. The version is the one in the top CMakeLists.txt.
#
#   bash scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
. scripts/deps.sh
zoruda2_ensure_packages dpkg-dev file g++-mingw-w64-i686

jobs=$(nproc)
mkdir -p packages

# package BUILD-DIR [cmake options...]: configures, builds, runs cpack there
# and moves the package into packages/.
package() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DZORUDA2_TESTS=OFF -DZORUDA2_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  rm -f "$dir"/zoruda2*.deb "$dir"/zoruda2*.zip
  (cd "$dir" && cpack)
  mv "$dir"/zoruda2*.deb "$dir"/zoruda2*.zip packages/ 2>/dev/null || true
}

# The flags Debian builds its own packages with: stack protector, fortified
# functions, read-only relocations bound at start. Not -Wdate-time: the
# program prints its build date on purpose.
debflags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cppflags=$(debflags CPPFLAGS | sed 's/-Wdate-time *//')
ldflags=$(debflags LDFLAGS)

echo "=== Debian package"
package build-pkg "-DCMAKE_C_FLAGS=$(debflags CFLAGS) $cppflags" \
  "-DCMAKE_CXX_FLAGS=$(debflags CXXFLAGS) $cppflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
  "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags"
echo "=== Windows zip"
package build-pkg-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-pkg/CMakeCache.txt)
deb=packages/zoruda2_${version}_$(dpkg --print-architecture).deb
zip=packages/zoruda2-${version}-win32.zip
for f in "$deb" "$zip"; do
  [ -f "$f" ] || { echo "package.sh: $f was not made" >&2; exit 1; }
done
echo "package.sh: $deb and $zip in $((SECONDS - start)) s"
