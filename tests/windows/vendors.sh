#!/bin/sh
# vendors.sh WINE DIR SCRIPTED PLAYLOG: the tests' vendor folders and file
# names in other scripts than Latin, made in DIR, and interfaces registered
# by the full paths of their DLLs:
#   vendor     DIR/Vendor Drivers/vendor_proxy.dll (built there, beside the
#              vendor_core.dll it imports from)
#   cyrillic   DIR/Вендор/drv.dll, a copy of the scripted driver
# and PLAYLOG copied to DIR/names/Отчёт.log and DIR/names/日本.log. Needs a
# UTF-8 locale (LC_ALL=C.UTF-8), by which Wine reads the names.
set -e
wine=$1
dir=$2
mkdir -p "$dir/Вендор" "$dir/names"
cp "$3" "$dir/Вендор/drv.dll"
cp "$4" "$dir/names/Отчёт.log"
cp "$4" "$dir/names/日本.log"
register() {
  "$wine" reg add "HKLM\\SOFTWARE\\Orvento\\Quazel\\Interfaces\\$1" /v Dll /t REG_SZ \
    /d "$("${wine}path" -w "$2")" /f
}
register vendor "$dir/Vendor Drivers/vendor_proxy.dll"
register cyrillic "$dir/Вендор/drv.dll"
