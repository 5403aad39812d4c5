# Sourced by the benchmarks: a Wine prefix of the benchmark's own, set up as
# an installed system for a pass. Its C: holds the reference repository
# library with an empty store (the caller adds its products) and no
# KDConfig.ini (the debug log off: logging every file is not the cost being
# measured); one persistent server runs for the whole run, since without it
# every program would boot the prefix's services again (about 2 s).
#   bench_prefix PREFIX BIN: exports WINEPREFIX, sets repository to the
#   folder of QXAppRepo.dll; the caller stops the server at its end
#   ("$root/scripts/wine/wineserver.sh" stop "$WINEPREFIX").
bench_prefix() {
    export WINEPREFIX="$1"
    "$root/scripts/wine/wine-prefix.sh" "$WINEPREFIX" >/dev/null
    . "$root/scripts/wine/wine-env.sh"
    repository="$WINEPREFIX/drive_c/Talwick/KDEnvUpdate"
    mkdir -p "$repository"
    cp "$2/QXAppRepo.dll" "$repository/"
    : >"$repository/QXAppRepo.store"
    rm -f "$WINEPREFIX/drive_c/Talwick/Common/KDConfig.ini"
    "$root/scripts/wine/wineserver.sh" start "$WINEPREFIX"
}
