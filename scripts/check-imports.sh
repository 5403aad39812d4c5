#!/bin/sh
# Fails when a Windows binary imports anything but Windows system DLLs, for
# example a libstdc++, libgcc or winpthread DLL that the static runtime
# should have replaced.
set -eu
binary="$1"
imports="$(i686-w64-mingw32-objdump -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p')"
echo "$binary imports:" $imports
status=0
for dll in $imports; do
    case "$(echo "$dll" | tr 'A-Z' 'a-z')" in
        kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|shell32.dll|ole32.dll|msvcrt.dll|ntdll.dll|shlwapi.dll|version.dll) ;;
        *) echo "not a system DLL: $dll" >&2; status=1 ;;
    esac
done
exit $status
