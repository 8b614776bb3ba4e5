#!/bin/sh
# only_system_dlls.sh PROGRAM...: each Windows program needs no DLL but Windows' own:
# the compiler's runtime and every library are linked in statically.
set -eu
status=0
for program in "$@"; do
  for dll in $(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    case $(echo "$dll" | tr '[:upper:]' '[:lower:]') in
      advapi32.dll | bcrypt.dll | crypt32.dll | gdi32.dll | iphlpapi.dll | kernel32.dll | \
        msvcrt.dll | mswsock.dll | ole32.dll | oleaut32.dll | secur32.dll | shell32.dll | \
        user32.dll | winmm.dll | ws2_32.dll | normaliz.dll | wldap32.dll) ;;
      *)
        echo "$program needs $dll" >&2
        status=1
        ;;
    esac
  done
done
exit $status
