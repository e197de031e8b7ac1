#!/usr/bin/env bash
# Profiles one run of our installer on each benchmark tree with bench/trace.cpp and
# bench/profile.py, in the prefix of bench/run.sh (run that first): a fresh install into
# an empty folder, and an update ("-update" over an installation the same installer made
# just before, untimed, its application ended). Each trace is kept as
# bench/out/trace_<case>_<tree>.txt.
#   bash bench/profile.sh [TREE...]     (default: payload large)
# CASES="update" profiles only that case; BASELINE=<folder with bench_<tree>.exe of an
# earlier build> profiles that build instead of this one.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
build=$root/build-bench
out=$root/bench/out
wine_root=$build/wine
cmake --build "$build" --target bench_trace shell_window >/dev/null
scripts/wine-start.sh "$wine_root" "$build/tools/shell/shell_window.exe" >/dev/null
run() { scripts/wine-run.sh "$wine_root" "$@" 2>/dev/null | tr -d '\r'; }
appdata=$(run cmd /c echo %APPDATA%)
installed=$(WINEPREFIX=$wine_root/prefix winepath -u "$appdata\\Varnu" 2>/dev/null)
win() { WINEPREFIX=$wine_root/prefix winepath -w "$1" 2>/dev/null; }
# As in run.sh: the started application keeps Wine's standard descriptors, so nothing
# here reads a pipe from a program that starts it.
quiet() { scripts/wine-run.sh "$wine_root" "$@" </dev/null >/dev/null 2>&1 || true; }
trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(payload large)
for tree in "${trees[@]}"; do
    for case in ${CASES:-fresh update}; do
        installer=$(win "${BASELINE:-$build/bench}/bench_$tree.exe")
        rm -rf "$installed"
        args=()
        if [ "$case" = update ]; then
            quiet "$installer"
            quiet "$appdata\\Varnu\\Varnu.exe" -quit
            sleep 1
            args=(-update)
        fi
        echo "== $tree, $case"
        quiet "$build/bench/bench_trace.exe" "$(win "$out/trace_${case}_$tree.txt")" "$installer" "${args[@]}"
        python3 bench/profile.py "$out/trace_${case}_$tree.txt"
    done
done
rm -rf "$installed"
scripts/wine-stop.sh "$wine_root"
