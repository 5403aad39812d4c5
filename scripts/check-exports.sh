#!/bin/sh
# Checks the DLL's export table: exactly the three exports, at ordinals 1 to
# 3, with undecorated names, and the library name the host expects.
#   check-exports.sh DLL
set -eu
dump="$(i686-w64-mingw32-objdump -p "$1")"
fail() {
    echo "check-exports: $*" >&2
    echo "$dump" | sed -n '/Export Address Table --/,/^$/p;/\[Ordinal\/Name Pointer\] Table/,/^$/p' >&2
    exit 1
}
echo "$dump" | grep -Eq '^Name[[:space:]]+[0-9a-f]+ RAVuzEziZudevu\.dll$' ||
    fail "the export directory does not name RAVuzEziZudevu.dll"
echo "$dump" | grep -Eq '^Ordinal Base[[:space:]]+1$' || fail "the ordinal base is not 1"
# "[   0] MainPrefetch": the index is the ordinal less the base.
names="$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -nE 's/^[[:space:]]*\[[[:space:]]*([0-9]+)\][[:space:]]+(.*)$/\1 \2/p' | sort -n |
    awk '{ printf "%d %s;", $1 + 1, $2 }')"
[ "$names" = "1 MainPrefetch;2 StopPrefetchReader;3 StartPrefetchReader;" ] || fail "exports are \"$names\""
echo "exports: $names"
