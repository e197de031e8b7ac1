#!/usr/bin/env bash
# Stops the build tree's wineserver and every Wine process of its prefix.
WINE_ROOT=$1
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
