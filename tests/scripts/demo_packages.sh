#!/usr/bin/env bash
# scripts/demo.sh on a machine that has no package at all, as a user other
# than root: it must name exactly what the build needs (cmake, ninja, g++),
# none of the test toolchain, and stop before building anything. The
# machine is faked with an `id` and a `dpkg-query` of our own on PATH.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
printf '#!/bin/sh\necho 1000\n' > "$work/bin/id"
printf '#!/bin/sh\nexit 1\n' > "$work/bin/dpkg-query"
chmod +x "$work/bin/id" "$work/bin/dpkg-query"
# A copy of the scripts alone: nothing may be built in the source tree.
mkdir "$work/tree"
cp -r "$source_dir/scripts" "$work/tree/"
rc=0
PATH="$work/bin:$PATH" bash "$work/tree/scripts/demo.sh" > "$work/out" 2>&1 || rc=$?
fail=0
if [ "$rc" -ne 1 ]; then
  echo "FAIL: demo.sh ended with status $rc, not 1"
  fail=1
fi
want="Missing packages: cmake ninja-build g++"
if ! grep -qx "$want" "$work/out"; then
  echo "FAIL: demo.sh did not say: $want"
  fail=1
fi
if [ -e "$work/tree/build" ]; then
  echo "FAIL: demo.sh built although packages were missing"
  fail=1
fi
sed 's/^/  demo.sh: /' "$work/out"
exit "$fail"
