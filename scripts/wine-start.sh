#!/usr/bin/env bash
# Makes the build tree's Wine prefix on first use and starts a persistent wineserver, so
# each test process starts in milliseconds. Wine's helpers inherit standard handles, so
# everything started here is detached from the caller's output.
set -euo pipefail
WINE_ROOT=$1
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating Wine prefix $WINEPREFIX"
    wineboot -i </dev/null >"$WINE_ROOT/wineboot.log" 2>&1
    wineserver -w
fi
setsid wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 &
wait
echo "Wine ready: $(wine --version), prefix $WINEPREFIX"
