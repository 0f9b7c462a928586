#!/bin/sh
# check-imports.sh OBJDUMP FILE...: every DLL the files import is one that
# comes with Windows, so they run without MinGW runtime DLLs beside them.
objdump=$1
shift
status=0
for file in "$@"; do
  for dll in $("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    case $(echo "$dll" | tr 'A-Z' 'a-z') in
    kernel32.dll | advapi32.dll | msvcrt.dll | user32.dll | ntdll.dll | winmm.dll | ws2_32.dll)
      echo "ok: $(basename "$file") imports $dll" ;;
    *)
      echo "FAIL: $(basename "$file") imports $dll, which is no system DLL"
      status=1 ;;
    esac
  done
done
exit $status
