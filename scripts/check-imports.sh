#!/bin/sh
# Fails when a Windows binary imports anything but Windows system DLLs, for
# example a libstdc++, libgcc or winpthread DLL that the static runtime
# should have replaced.
#   check-imports.sh BINARY [EXPORTS_LIST]
# With EXPORTS_LIST (a file of DLL!Function lines, # starts a comment), it
# also fails on every imported function that the list does not name, so that
# a binary which must load on an older Windows imports nothing that Windows
# lacks: the loader refuses such a binary outright (error 127) and no run-time
# fallback ever gets the chance to run.
set -eu
binary="$1"
list="${2:-}"
dump="$(i686-w64-mingw32-objdump -p "$binary")"
imports="$(echo "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p')"
echo "$binary imports:" $imports
status=0
for dll in $imports; do
    case "$(echo "$dll" | tr 'A-Z' 'a-z')" in
        kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|shell32.dll|ole32.dll|msvcrt.dll|ntdll.dll|shlwapi.dll|version.dll) ;;
        *) echo "not a system DLL: $dll" >&2; status=1 ;;
    esac
done
[ -n "$list" ] || exit $status

# Every imported function, by name or ordinal, is looked up in the list (DLL
# names without regard to case). A line of the table that is neither counts
# as unknown, so that a change of objdump's layout fails instead of checking
# nothing.
echo "$dump" | awk -v listName="$(basename "$list")" '
    FNR == NR {
        sub(/#.*/, ""); gsub(/[[:space:]]/, "")
        if (split($0, part, "!") == 2) listed[tolower(part[1]) "!" part[2]] = 1
        next
    }
    /^[[:space:]]*DLL Name:/ { dll = $3; names = 1; next }
    !names { next }
    /^[[:space:]]*$/ { names = 0; next }
    /vma:[[:space:]]+Hint\/Ord/ { next }
    {
        count++
        if ($2 ~ /^[0-9]+$/ && NF == 3) name = $3
        else if (/<none>/) name = "#" $NF
        else name = "(unreadable line \"" $0 "\")"
        if (!((tolower(dll) "!" name) in listed)) {
            printf "imports %s!%s, which %s does not list: verify the function'"'"'s minimum " \
                "supported Windows version and add it to the list if that Windows has it, " \
                "or look it up at run time if not\n", dll, name, listName > "/dev/stderr"
            missing++
        }
    }
    END {
        if (count == 0) { print "no imported function found" > "/dev/stderr"; exit 1 }
        printf "%d imported functions, %d not in %s\n", count, missing, listName
        exit missing > 0
    }' "$list" - || status=1
exit $status
