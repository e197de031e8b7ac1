#!/usr/bin/env bash
# Profiles one run of our installer on each benchmark tree with bench/profile.py, from a
# fresh installation folder, in the prefix of bench/run.sh (run that first).
#   bash bench/profile.sh [TREE...]     (default: payload large)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
build=$root/build-bench
wine_root=$build/wine
cmake --build "$build" --target varnu_capture >/dev/null
scripts/wine-start.sh "$wine_root" >/dev/null
run() { scripts/wine-run.sh "$wine_root" "$@" 2>/dev/null | tr -d '\r'; }
appdata=$(run cmd /c echo %APPDATA%)
installed=$(WINEPREFIX=$wine_root/prefix winepath -u "$appdata\\Varnu" 2>/dev/null)
trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(payload large)
for tree in "${trees[@]}"; do
    rm -rf "$installed"
    echo "== $tree"
    python3 bench/profile.py "$wine_root" "$build/tools/capture/varnu-capture.exe" "$build/bench/bench_$tree.exe"
done
rm -rf "$installed"
scripts/wine-stop.sh "$wine_root"
