#!/usr/bin/env bash
# Runs a test program under Wine with a display but no shell window yet, so that the test
# can start and stop the shell (tools/shell) as Explorer comes and goes on Windows. An X
# server of its own (Xvfb) and a Wine prefix and server of their own beside the build
# tree's, whose shell window stays for the whole run.
# Usage: shell_display.sh WINE_ROOT PROGRAM ARGS...
set -uo pipefail
WINE_ROOT=$1-shell; shift
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh"
number=$(mktemp)
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$number" </dev/null >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$number" ] && break; sleep 0.1; done
if [ ! -s "$number" ]; then
    echo "Xvfb did not start" >&2
    kill "$xvfb" 2>/dev/null
    exit 1
fi
export DISPLAY=":$(head -n1 "$number")"
rm -f "$number"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >"$WINE_ROOT/wineboot.log" 2>&1
    wineserver -w
fi
wine "$@"
status=$?
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $status
