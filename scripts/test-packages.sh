#!/usr/bin/env bash
# Builds the packages (scripts/package.sh) and tests them as a user gets them.
#   The .deb: exactly the intended files, its control fields, dependencies
#   that this machine satisfies, no maintainer scripts, no error or warning
#   from lintian; its changelog made from CHANGELOG.md's dated versions, its
#   copyright file in Debian's format; installed with dpkg into a throw-away
#   root: --version, the qzsim session of the package's own build folder,
#   the manual page rendered by man without warnings; removed without
#   leftovers.
#   The zip: exactly the intended files, CRLF texts, the Windows README;
#   unpacked into a folder with a blank in its name and run under Wine from
#   elsewhere: the same qzsim session; every file its help text and its
#   pages' links name is in it; example.reg imported and the interface it
#   names opened; a C program linked against the C library through the
#   import library and through the .def; the program in bin\ finds
#   qzsim.dll in lib\zoruda2\.
#
#   bash scripts/test-packages.sh
#
# ZORUDA2_WINEPREFIX names a 32-bit Wine prefix to use (the suite passes the
# Windows step's); otherwise one is made in build-pkg-win/wineprefix.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
. scripts/deps.sh
zoruda2_ensure_packages python3 man-db groff-base lintian wine wine64 wine32:i386
bash scripts/package.sh

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-pkg/CMakeCache.txt)
arch=$(dpkg --print-architecture)
deb=$PWD/packages/zoruda2_${version}_${arch}.deb
zip=$PWD/packages/zoruda2-${version}-win32.zip
session=$PWD/tests/windows/session.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
ok() { echo "ok - $1"; }
fail() { echo "FAIL - $1"; failed=1; }
# same NAME WANT GOT
same() {
  if [ "$2" = "$3" ]; then
    ok "$1"
  else
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/#   /' || true
  fi
}
# check NAME COMMAND...: the command succeeds (its output shown if not)
check() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then ok "$name"; else fail "$name"; printf '%s\n' "$out" | sed 's/^/#   /'; fi
}

# The README's session on qzsim, key by key once the text before it shows.
args=(qzsim 0 2 255 c3 49 fa 1111 255 c3 49 fa 1111)
steps=(--step 4 "press '4' to start"
       --step 6 "BusOn channel 0\\n"
       --step 7 "RX1 ID:S-Id         0=0x00000000 Len:2 01 11 Time:T\\n"
       --step 1 "RX0 ID:S-Id         1=0x00000001 Len:3 81 21 22 Time:T\\n"
       --step x "ChannelInfo: Channel:0 ChipType:1 DefConfReg:0xfa DefChipClock:     16000 kHz\\n"
       --step q "ZoRuda2-End, to try again press <r>, other key to exit.\\n"
       --expect "TX1 ID:S-Id         1=0x00000001 Len:3 81 21 22 Time:T\\n"
       --absent ERROR --status 113)
no_registry=ZORUDA2_REGISTRY=/nonexistent/registry.reg
reference=(--same-as env "$no_registry" "$PWD/build-pkg/zoruda2" "${args[@]}" --end-same-as)

echo "=== the Debian package: $deb"
[ -f "$deb" ] || { echo "FAIL - no $deb"; exit 1; }
{
  d() { echo "drwxr-xr-x root/root ./usr/$1/"; }
  f() { echo "-rw-r--r-- root/root ./usr/$1"; }
  l() { echo "lrwxrwxrwx root/root ./usr/$1"; }
  d bin; echo "-rwxr-xr-x root/root ./usr/bin/zoruda2"
  d lib; d lib/zoruda2; f lib/zoruda2/qzsim.so; f lib/zoruda2/socketcan.so
  d share; d share/doc; d share/doc/zoruda2
  f share/doc/zoruda2/README.md; f share/doc/zoruda2/CHANGELOG.md
  f share/doc/zoruda2/changelog.gz; f share/doc/zoruda2/copyright
  d share/doc/zoruda2/docs
  for page in docs/*.md; do f "share/doc/zoruda2/$page"; done
  d share/doc/zoruda2/examples; f share/doc/zoruda2/examples/registry.reg
  d share/man; d share/man/man1; f share/man/man1/zoruda2.1.gz
  # The C library and the python-can interface (cmake/python.cmake).
  f "lib/zoruda2/libzoruda2.so.$version"; l lib/zoruda2/libzoruda2.so.1; l lib/zoruda2/libzoruda2.so
  d include; f include/zoruda2.h
  py=lib/python3/dist-packages
  d lib/python3; d $py; d $py/can_zoruda2; d "$py/can_zoruda2-$version.dist-info"
  for m in python/can_zoruda2/*.py; do f "$py/can_zoruda2/${m##*/}"; done
  f "$py/can_zoruda2-$version.dist-info/METADATA"
  f "$py/can_zoruda2-$version.dist-info/entry_points.txt"
  echo "drwxr-xr-x root/root ./usr/"
} | sort -k3 > "$work/deb-want"
dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sort -k3 > "$work/deb-got"
same "dpkg-deb -c: exactly the intended files, owners and modes" \
  "$(cat "$work/deb-want")" "$(cat "$work/deb-got")"
same "control fields" "Package: zoruda2
Version: $version
Architecture: $arch
Section: electronics" "$(dpkg-deb -f "$deb" Package Version Architecture Section)"
same "no maintainer scripts" "./control
./md5sums" "$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -vx './' | sort)"

depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
  *libc6*libstdc++6*) ok "Depends names the C and C++ libraries: $depends" ;;
  *) fail "Depends is '$depends'" ;;
esac
case "$depends" in
  *python3-can*) ok "Depends names python3-can" ;;
  *) fail "Depends lacks python3-can: '$depends'" ;;
esac
# Each dependency (name, optional >= version) is met by this machine.
while read -r name op want; do
  have=$(dpkg-query -W -f='${Version}\n' "$name:$arch" 2>/dev/null ||
         dpkg-query -W -f='${Version}\n' "$name" 2>/dev/null | head -n 1 || true)
  if [ -n "$have" ] && { [ -z "$op" ] || dpkg --compare-versions "$have" "${op#(}" "${want%)}"; }; then
    ok "dependency $name $op $want met here ($have)"
  else
    fail "dependency $name $op $want not met here (${have:-not installed})"
  fi
done < <(tr ',' '\n' <<<"$depends" | sed 's/^ *//')

# Errors and warnings fail; any other tag is shown.
if lintian --fail-on error,warning --display-info --pedantic "$deb" > "$work/lintian" 2>&1; then
  ok "lintian: no errors, no warnings"
else
  fail "lintian"
fi
grep -v "running with root privileges" "$work/lintian" | sed 's/^/#   /' || true

# The changelog: an entry for each dated version of CHANGELOG.md (newest
# first, the package's own on top), the newest with its date and each of
# its items.
debian_changelog=$work/changelog
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/zoruda2/changelog.gz |
  gunzip > "$debian_changelog" || true
dated='^## \([0-9][0-9.]*\) (\([0-9-]*\))$'
same "changelog.gz: an entry for each dated version of CHANGELOG.md" \
  "$(sed -n "s/$dated/\1/p" CHANGELOG.md | paste -sd,)" \
  "$(dpkg-parsechangelog -l "$debian_changelog" --all -S Version | tr -d ' ')"
same "changelog.gz: the newest entry is the package's version, with its date" \
  "$version $(date -u -R -d "$(sed -n "s/$dated/\2/p" CHANGELOG.md | head -n 1)")" \
  "$(dpkg-parsechangelog -l "$debian_changelog" -S Version) $(dpkg-parsechangelog -l "$debian_changelog" -S Date)"
same "changelog.gz: the newest entry has each item of its version in CHANGELOG.md" \
  "$(sed -n "/^## $version /,/^## /p" CHANGELOG.md | grep -c '^- ')" \
  "$(dpkg-parsechangelog -l "$debian_changelog" -S Changes | grep -c '^  \* ')"
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/zoruda2/copyright || true)
# The licence's text in the copyright file: LICENSE's, from its permission
# notice on, each line indented by one blank and blank lines as " .".
licence_text() { sed -n '/^Permission is hereby granted/,$p' LICENSE | sed 's/^$/./; s/^/ /' | tr -s ' \n' ' '; }
copyright_text() { awk '/^License: Expat$/ { n++; next } n == 2 && /^ /' | tr -s ' \n' ' '; }
if [ "$(head -n 1 <<<"$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] &&
   grep -qx "Upstream-Name: ZoRuda2" <<<"$copyright" &&
   grep -qx "Files: \*" <<<"$copyright" && grep -qx "Copyright: 2026 The ZoRuda2 authors" <<<"$copyright" &&
   [ "$(copyright_text <<<"$copyright")" = "$(licence_text)" ]; then
  ok "copyright in Debian's machine-readable format: Upstream-Name, Files, Copyright, the MIT (Expat) licence with LICENSE's text"
else
  fail "copyright is not in Debian's machine-readable format"
  sed 's/^/#   /' <<<"$copyright"
fi

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The throw-away root has no libc6 of its own: the dependencies are checked
# above. Every file is installed, whatever path-exclude the host's dpkg has.
check "dpkg -i into a throw-away root" \
  dpkg --root="$root" --log=/dev/null --force-depends --force-not-root --path-include='/*' \
  -i "$deb"
same "--version" "zoruda2 $version" "$("$root/usr/bin/zoruda2" --version | head -n 1)"
check "qzsim session of the installed program, run elsewhere, as the build folder's" \
  sh -c 'cd / && exec "$@"' sh python3 "$session" "${steps[@]}" "${reference[@]}" \
  -- env "$no_registry" "$root/usr/bin/zoruda2" "${args[@]}"
# The README's two lines, with the package's module (no bytecode left
# behind): python-can finds the interface, which finds libzoruda2 and
# qzsim.so in the root's /usr/lib/zoruda2.
line="import can; b = can.Bus(interface='zoruda2', channel=0, driver='qzsim', bitrate=500000); print(b.recv(1))"
if out=$(cd / && env PYTHONPATH="$root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 \
         QZSIM_TRAFFIC=100 "$no_registry" /usr/bin/python3 -c "$line" 2>&1) &&
   [[ $out == Timestamp:*"Channel: 0" ]]; then
  ok "python3 -c \"$line\": $out"
else
  fail "python3 -c \"$line\""
  printf '%s\n' "$out" | sed 's/^/#   /'
fi
page=$root/usr/share/man/man1/zoruda2.1.gz
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$page" > "$work/man.txt" 2> "$work/man.err" ||
  fail "man -l exits with $?"
same "man --warnings=w -l: no warnings of any kind" "" "$(cat "$work/man.err")"
if grep -q "^SEE ALSO" "$work/man.txt" && grep -q "zoruda2 $version" "$work/man.txt"; then
  ok "the manual page renders, with its version"
else
  fail "the manual page renders without SEE ALSO or the version"
  head -20 "$work/man.txt" | sed 's/^/#   /'
fi
check "dpkg -r" dpkg --root="$root" --log=/dev/null --force-not-root -r zoruda2
same "nothing left after removal" "" "$(find "$root/usr" ! -type d 2>/dev/null)"

echo "=== the Windows zip: $zip"
[ -f "$zip" ] || { echo "FAIL - no $zip"; exit 1; }
top=zoruda2-${version}-win32
{
  for name in zoruda2.exe qzsim.dll README.md CHANGELOG.md LICENSE.txt example.reg docs/; do
    echo "$top/$name"
  done
  # The C library and the python-can interface (cmake/python.cmake), and
  # what links the C library (cmake/install.cmake).
  for name in zoruda2api.dll zoruda2.h python/ python/can_zoruda2/ \
              "python/can_zoruda2-$version.dist-info/" libzoruda2api.dll.a zoruda2api.def; do
    echo "$top/$name"
  done
  for m in python/can_zoruda2/*.py; do echo "$top/python/can_zoruda2/${m##*/}"; done
  for name in METADATA entry_points.txt; do
    echo "$top/python/can_zoruda2-$version.dist-info/$name"
  done
  for page in docs/*.md; do echo "$top/$page"; done
} | sort > "$work/zip-want"
python3 -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' \
  "$zip" > "$work/zip-got"
same "exactly the intended files" "$(cat "$work/zip-want")" "$(cat "$work/zip-got")"

folder="$work/Program Files"
python3 -m zipfile -e "$zip" "$folder"
dir=$folder/$top
lf_only=$(for name in $(grep -E '[.](md|reg)$|/LICENSE[.]txt$' "$work/zip-want"); do
  [ -f "$folder/$name" ] || { echo "$name (missing)"; continue; }
  grep -l -v $'\r$' "$folder/$name" || true
done)
same "texts with CRLF line ends" "" "$lf_only"

export WINEPREFIX=${ZORUDA2_WINEPREFIX:-$PWD/build-pkg-win/wineprefix}
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
check "Wine prefix ready, example.reg imported" \
  sh tests/windows/wine-prefix.sh wine "$dir/example.reg"
check "qzsim session of the unpacked zoruda2.exe, run elsewhere, as the Linux build's" \
  sh -c 'cd "$0" && exec "$@"' "$work" python3 "$session" \
  --expect "- DLL: qzsim.LIB - Board/Port: 0\\n" "${steps[@]}" "${reference[@]}" \
  -- wine "$dir/zoruda2.exe" "${args[@]}"
# A name in the help text is looked for at the top and in docs\ (it says
# "in docs/: registry.md"); a link's target beside its page.
wine "$dir/zoruda2.exe" --help | tr -d '\r' > "$work/help.txt"
check "every file the help text, the pages' links and example.reg name is in the zip" \
  python3 -c '
import pathlib, re, sys
top, help = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]).read_text()
assert "README.md" in help, "the help text names no README.md"
missing = [n for n in re.findall(r"[\w./-]+\.(?:md|txt)\b", help)
           if not (top / n).is_file() and not (top / "docs" / n).is_file()]
for page in top.rglob("*.md"):
    missing += [f"{page.name}: {n}" for n in re.findall(r"\]\(([^)#]+\.(?:md|txt))[)#]", page.read_text())
                if not (page.parent / n).is_file()]
# What example.reg names (docs\registry.md) is in the zip too.
reg = (top / "example.reg").read_text()
missing += [f"example.reg: {n}" for n in re.findall(r"[\w\\.-]+\.(?:md|txt)\b", reg)
            if not (top / n.replace("\\", "/")).is_file()]
sys.exit("\n".join(missing) or None)' "$dir" "$work/help.txt"
check "the interface example.reg registers opens qzsim.dll with C1K1" \
  python3 "$session" --step x "press '4' to start" --step q "ZoRuda2-End" \
  --expect "- DLL: qzsim.LIB - Board/Port: 0\\n" --expect "FirmwareCode: C1K1\\n" \
  --absent ERROR --status 113 -- wine "$dir/zoruda2.exe" qzsim-kline 0 1 255 c3 49 fa 1001
same "README.md is the Windows one" "# ZoRuda2 for Windows" "$(head -n 1 "$dir/README.md" | tr -d '\r')"
# A C program of the user's own linked as README.md says: with MinGW
# against the import library, and against an import library made from the
# .def as MSVC's lib /def makes one; each run on the zip's qzsim.dll.
for way in import def; do
  out=$work/c-$way
  mkdir -p "$out"
  libs=(-L"$dir" -lzoruda2api)
  if [ "$way" = def ]; then
    i686-w64-mingw32-dlltool -m i386 -d "$dir/zoruda2api.def" -l "$out/zoruda2api.lib"
    libs=("$out/zoruda2api.lib")
  fi
  check "a C program links zoruda2api.dll through the $way library" \
    i686-w64-mingw32-gcc -std=c99 -Wall -I"$dir" tests/api/c_api_probe.c "${libs[@]}" \
    -o "$out/probe.exe"
  cp "$dir/zoruda2api.dll" "$out/"
  check "and runs on qzsim.dll" wine "$out/probe.exe" "$(winepath -w "$dir/qzsim.dll")"
done
mkdir -p "$work/layout/bin" "$work/layout/lib/zoruda2"
cp "$dir/zoruda2.exe" "$work/layout/bin/"
cp "$dir/qzsim.dll" "$work/layout/lib/zoruda2/"
check "zoruda2.exe in bin\\ finds qzsim.dll in lib\\zoruda2\\" \
  python3 "$session" --step x "press '4' to start" --step q "ZoRuda2-End" \
  --expect "DriverOpen (..Firmware download..) ok\\n" --absent ERROR --status 113 \
  -- wine "$work/layout/bin/zoruda2.exe" "${args[@]}"

echo "test-packages.sh: $((SECONDS - start)) s"
[ "$failed" = 0 ] || { echo "test-packages.sh: FAILED"; exit 1; }
echo "test-packages.sh: all checks passed"
