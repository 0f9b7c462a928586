#!/bin/sh
# wine-prefix.sh WINE REGFILE: makes the 32-bit Wine prefix named by
# WINEPREFIX (once) and imports the tests' registry entries into it.
set -e
wine=$1
regfile=$2
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "${wine}boot" -i
fi
"$wine" regedit /S "$(${wine}path -w "$regfile")"
# regedit returns before the server has written the keys out; the next
# process reads them from the server all the same.
echo "prefix ready: $WINEPREFIX"
