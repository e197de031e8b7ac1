#!/usr/bin/env bash
# Install benchmark: our installer against an NSIS installer of the same tree, and the
# I/O floor, on a payload-sized tree and a large one, interleaved, N runs each, in two
# cases: a fresh install into an empty folder, and an update over an installation of the
# same tree (ours: "-update" over an installation made by the same installer; the peer
# and the floor: run again over their own).
#   bash bench/run.sh            (N=5; N=3 bash bench/run.sh for fewer runs)
# TREES="payload" or CASES="update" time only those (both trees and cases by default);
# WHO="main ours" times only those installers (of main, ours, peer, floor).
# BASELINE=<folder holding bench_payload.exe and bench_large.exe of an earlier build> adds
# that build to the same interleaved runs as "main".
# Results: bench/out/results.csv (every run), bench/out/summary.csv, a printed table and
# the chart bench/out/summary.png.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
runs=${N:-5}
out=$root/bench/out
build=$root/build-bench

# Whether an installer is timed; without WHO all are, and the chart is drawn.
wants() { [[ " ${WHO:-main ours peer floor} " == *" $1 "* ]]; }

bash scripts/bootstrap.sh
if wants peer; then
    command -v makensis >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends nsis
fi
# The chart is drawn by Debian's own Python with Debian's matplotlib.
if [ -z "${WHO:-}" ]; then
    /usr/bin/python3 -c 'import matplotlib' 2>/dev/null ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends python3-matplotlib
fi

mkdir -p "$out/trees"
echo "== generating trees"
python3 bench/make_tree.py --out "$out/trees/payload" --files 150 --bytes 2300000 --seed 1 --manifest app/tree/Install.xml
python3 bench/make_tree.py --out "$out/trees/large" --files 5000 --bytes 200000000 --seed 2 --manifest app/tree/Install.xml

echo "== building"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
    -DCMAKE_BUILD_TYPE=Release "-DVARNU_BENCH_TREES=payload=$out/trees/payload;large=$out/trees/large" >/dev/null
cmake --build "$build" --target bench_payload bench_large bench_runner bench_floor shell_window
# The peer and the floor place the tree with the two sample programs, as ours does.
for tree in payload large; do
    rm -rf "$out/full/$tree"
    mkdir -p "$out/full"
    cp -al "$out/trees/$tree" "$out/full/$tree"
    cp "$build/app/varnu/Varnu.exe" "$build/app/uninst/uninst.exe" "$out/full/$tree/"
    if wants peer; then
        makensis -V1 "-DTREE=$out/full/$tree" "-DOUT=$out/peer_$tree.exe" bench/peer.nsi
    fi
done

wine_root=$build/wine
scripts/wine-start.sh "$wine_root" "$build/tools/shell/shell_window.exe" >/dev/null
run() { scripts/wine-run.sh "$wine_root" "$@" 2>/dev/null | tr -d '\r'; }
appdata=$(run cmd /c echo %APPDATA%)
installed=$(WINEPREFIX=$wine_root/prefix winepath -u "$appdata\\Varnu" 2>/dev/null)
win() { WINEPREFIX=$wine_root/prefix winepath -w "$1" 2>/dev/null; }
app_pattern="^$(sed 's/[\\.]/\\&/g' <<<"$appdata\\Varnu\\Varnu.exe")\$"

# One run of who on tree through the runner; prints the runner's line. The runner
# writes to a file: the application our installer starts keeps Wine's standard
# descriptors, and a pipe would stay open until it ends.
timed() {
    local who=$1 tree=$2 program
    shift 2
    case $who in
        main) program=$(win "$BASELINE/bench_$tree.exe") ;;
        ours) program=$(win "$build/bench/bench_$tree.exe") ;;
        peer) set --
              program=$(win "$out/peer_$tree.exe") ;;
        floor) set -- "$(win "$out/full/$tree")" "$appdata\\Varnu"
               program=$(win "$build/bench/bench_floor.exe") ;;
    esac
    # The floor starts no application: the runner does not wait for one.
    local no_app=()
    [ "$who" = floor ] && no_app=(env VARNU_BENCH_NO_APP=1)
    "${no_app[@]}" scripts/wine-run.sh "$wine_root" "$build/bench/bench_runner.exe" "$program" "$@" >"$out/line.txt" 2>/dev/null
    tr -d '\r' <"$out/line.txt"
}
# The installed sample application is started at the end of our runs; it ends here, and
# is gone before the next run starts (an update finds it stopped, as the issue's users do).
quit_app() {
    scripts/wine-run.sh "$wine_root" "$appdata\\Varnu\\Varnu.exe" -quit </dev/null >/dev/null 2>&1 || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        pgrep -f "$app_pattern" >/dev/null || break
        sleep 0.2
    done
}
# A run that did not end in success measured something else.
check() {
    local code
    code=$(sed -n 's/.*exit=\([0-9]*\).*/\1/p' <<<"$2")
    if [ "$code" != 0 ]; then
        echo "$1 ended with exit code ${code:-unknown}: $2" >&2
        exit 1
    fi
}

echo "tree,case,installer,run,wall_ms,peak_kb,app_ms" > "$out/results.csv"
for i in $(seq 1 "$runs"); do
    for tree in ${TREES:-payload large}; do
        for case in ${CASES:-fresh update}; do
            for who in ${WHO:-${BASELINE:+main} ours peer floor}; do
                rm -rf "$installed"
                args=()
                if [ "$case" = update ]; then
                    # The installation to update, made by the same installer, untimed.
                    line=$(timed "$who" "$tree")
                    quit_app
                    check "run $i $tree $who (installing before the update)" "$line"
                    args=(-update)
                fi
                line=$(timed "$who" "$tree" "${args[@]}")
                quit_app
                check "run $i $tree $case $who" "$line"
                wall=$(sed -n 's/.*wall_ms=\([0-9.]*\).*/\1/p' <<<"$line")
                peak=$(sed -n 's/.*peak_kb=\([0-9]*\).*/\1/p' <<<"$line")
                app=$(sed -n 's/.*app_ms=\([0-9.]*\).*/\1/p' <<<"$line")
                echo "$tree,$case,$who,$i,$wall,$peak,$app" >> "$out/results.csv"
                echo "run $i $tree $case $who: ${wall} ms, peak ${peak} KiB${app:+, application started at $app ms}"
            done
        done
    done
done
rm -rf "$installed"
scripts/wine-stop.sh "$wine_root"
python3 bench/report.py "$out/results.csv" "$out/summary.csv"
if [ -z "${WHO:-}" ]; then /usr/bin/python3 bench/chart.py "$out/summary.csv" "$out/summary.png"; fi
