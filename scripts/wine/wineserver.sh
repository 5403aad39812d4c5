#!/bin/sh
# Starts or stops the wineserver of a test run:
#   wineserver.sh start|stop PREFIX
# A wineserver ends on its own shortly after its last client. While a run
# has moments with no Wine process (two cases at a time, one ending before
# the next begins), a program could start just as the server was exiting and
# lose it ("wine client error: recvmsg: Connection reset by peer"). The run
# therefore keeps one persistent server from its first case to its last.
set -u
action="$1"
# Wine takes only an absolute prefix path.
prefix="$(cd "$2" && pwd)" || exit 1
export WINEPREFIX="$prefix"
. "$(dirname "$0")/wine-env.sh"
case "$action" in
    start)
        # A server left from building the prefix (or an earlier run) may not
        # be persistent: end it, wait for it, and start the run's own.
        wineserver -k 2>/dev/null
        wineserver -w 2>/dev/null
        wineserver -p </dev/null >/dev/null 2>&1 || exit 1
        # The first Wine program also starts the prefix's own processes
        # (services.exe, winedevice.exe, explorer.exe), which live as long as
        # the server and keep the standard handles they were started with.
        # Started from a case's program they would hold that case's output
        # pipe open and ctest would wait for it; started here they hold none.
        exec wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
        ;;
    stop)
        wineserver -k 2>/dev/null
        wineserver -w 2>/dev/null
        exit 0
        ;;
    *)
        echo "usage: wineserver.sh start|stop PREFIX" >&2
        exit 2
        ;;
esac
