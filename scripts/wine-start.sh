#!/usr/bin/env bash
# Makes the build tree's Wine prefix on first use and starts a persistent wineserver, so
# each test process starts in milliseconds. Wine's helpers inherit standard handles, so
# everything started here is detached from the caller's output.
# With SHELL_PROGRAM (the build's tools/shell/shell_window.exe) the prefix also gets what
# a Windows desktop has and Wine lacks: a display (an Xvfb of its own, kept running until
# wine-stop.sh) and a shell window, whose process is the user's with a limited token.
# With --no-shell it gets the display only, for a test that starts and stops the shell.
#   wine-start.sh WINE_ROOT [SHELL_PROGRAM | --no-shell]
set -euo pipefail
WINE_ROOT=$(realpath -m "$1")
shell_program=${2:-}
mkdir -p "$WINE_ROOT"
if [ -n "$shell_program" ]; then
    pid=$(cat "$WINE_ROOT/xvfb.pid" 2>/dev/null || true)
    if [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null || [ ! -s "$WINE_ROOT/display" ]; then
        rm -f "$WINE_ROOT/display" "$WINE_ROOT/xvfb.pid"
        setsid Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$WINE_ROOT/display" \
            </dev/null >/dev/null 2>&1 &
        echo $! >"$WINE_ROOT/xvfb.pid"
        for _ in $(seq 100); do [ -s "$WINE_ROOT/display" ] && break; sleep 0.1; done
        [ -s "$WINE_ROOT/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
    fi
fi
# wine-env.sh takes the display from $WINE_ROOT/display when there is one.
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating Wine prefix $WINEPREFIX"
    wineboot -i </dev/null >"$WINE_ROOT/wineboot.log" 2>&1
    wineserver -w
fi
setsid wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 &
wait $! || true
# winemenubuilder is disabled (wine-env.sh), yet Wine still starts it for every link a
# program saves: a process start that does nothing but fork under qemu, where a fork
# racing the program's other threads has hung before exec. Without its stub (after the
# start above, which would bring back a prefix Wine updates) a save starts nothing, as on
# Windows.
rm -f "$WINEPREFIX/drive_c/windows/system32/winemenubuilder.exe"
if [ -n "$shell_program" ] && [ "$shell_program" != --no-shell ]; then
    # Returns once the shell window is there (or was already); the shell stays.
    if ! wine "$shell_program" -stay varnu-desktop-shell </dev/null >/dev/null 2>&1; then
        # A prefix already running without the display keeps its desktop display-less.
        echo "no shell window could be made on display $DISPLAY (if the prefix was started" \
            "without one, stop it with scripts/wine-stop.sh first)" >&2
        exit 1
    fi
fi
echo "Wine ready: $(wine --version), prefix $WINEPREFIX${DISPLAY:+, display $DISPLAY}"
