#!/usr/bin/env bash
# Install benchmark: our installer against an NSIS installer of the same tree, and the
# I/O floor, on a payload-sized tree and a large one, interleaved, N runs each.
#   bash bench/run.sh            (N=5; N=3 bash bench/run.sh for fewer runs)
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

bash scripts/bootstrap.sh
command -v makensis >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends nsis
# The chart is drawn by Debian's own Python with Debian's matplotlib.
/usr/bin/python3 -c 'import matplotlib' 2>/dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends python3-matplotlib

mkdir -p "$out/trees"
echo "== generating trees"
python3 bench/make_tree.py --out "$out/trees/payload" --files 150 --bytes 2300000 --seed 1 --manifest app/tree/Install.xml
python3 bench/make_tree.py --out "$out/trees/large" --files 5000 --bytes 200000000 --seed 2 --manifest app/tree/Install.xml

echo "== building"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
    -DCMAKE_BUILD_TYPE=Release "-DVARNU_BENCH_TREES=payload=$out/trees/payload;large=$out/trees/large" >/dev/null
cmake --build "$build" --target bench_payload bench_large bench_runner bench_floor
for tree in payload large; do
    makensis -V1 "-DTREE=$out/trees/$tree" "-DOUT=$out/peer_$tree.exe" bench/peer.nsi
done

wine_root=$build/wine
scripts/wine-start.sh "$wine_root" >/dev/null
run() { scripts/wine-run.sh "$wine_root" "$@" 2>/dev/null | tr -d '\r'; }
appdata=$(run cmd /c echo %APPDATA%)
installed=$(WINEPREFIX=$wine_root/prefix winepath -u "$appdata\\Varnu" 2>/dev/null)
win() { WINEPREFIX=$wine_root/prefix winepath -w "$1" 2>/dev/null; }
runner=$(win "$build/bench/bench_runner.exe")

echo "tree,installer,run,wall_ms,peak_kb" > "$out/results.csv"
for i in $(seq 1 "$runs"); do
    for tree in payload large; do
        for who in ${BASELINE:+main} ours peer floor; do
            rm -rf "$installed"
            case $who in
                main) line=$(run "$build/bench/bench_runner.exe" "$(win "$BASELINE/bench_$tree.exe")") ;;
                ours) line=$(run "$build/bench/bench_runner.exe" "$(win "$build/bench/bench_$tree.exe")") ;;
                peer) line=$(run "$build/bench/bench_runner.exe" "$(win "$out/peer_$tree.exe")") ;;
                floor) line=$(run "$build/bench/bench_runner.exe" "$(win "$build/bench/bench_floor.exe")" \
                                  "$(win "$out/trees/$tree")" "$appdata\\Varnu") ;;
            esac
            # The installed sample application is started at the end of our runs; it ends here.
            run "$appdata\\Varnu\\Varnu.exe" -quit >/dev/null 2>&1 || true
            # A run that did not end in success measured something else.
            code=$(sed -n 's/.*exit=\([0-9]*\).*/\1/p' <<<"$line")
            if [ "$code" != 0 ]; then
                echo "run $i $tree $who ended with exit code ${code:-unknown}: $line" >&2
                exit 1
            fi
            wall=$(sed -n 's/.*wall_ms=\([0-9.]*\).*/\1/p' <<<"$line")
            peak=$(sed -n 's/.*peak_kb=\([0-9]*\).*/\1/p' <<<"$line")
            echo "$tree,$who,$i,$wall,$peak" >> "$out/results.csv"
            echo "run $i $tree $who: ${wall} ms, peak ${peak} KiB"
        done
    done
done
rm -rf "$installed"
scripts/wine-stop.sh "$wine_root"
python3 bench/report.py "$out/results.csv" "$out/summary.csv"
/usr/bin/python3 bench/chart.py "$out/summary.csv" "$out/summary.png"
