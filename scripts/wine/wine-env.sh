# Sourced by the scripts that run Wine: the settings every Wine program of
# the build runs with. The caller sets WINEPREFIX.
#   win32:     the hermetic prefix is 32-bit
#   -all:      no Wine debug channels, unless the caller asks for some
#   overrides: no Mono or Gecko installers; and no debugger, so that a program
#              that faults ends at once with the exception's code instead of
#              waiting in winedbg
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
