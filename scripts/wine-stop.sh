#!/usr/bin/env bash
# Stops the build tree's wineserver and every Wine process of its prefix, and the display
# wine-start.sh started for it.
WINE_ROOT=$(realpath -m "$1")
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
pid=$(cat "$WINE_ROOT/xvfb.pid" 2>/dev/null || true)
[ -n "$pid" ] && kill "$pid" 2>/dev/null || true
rm -f "$WINE_ROOT/display" "$WINE_ROOT/xvfb.pid"
