#!/usr/bin/env bash
# Largest payload that still installs: builds one installer per size (MiB) around a tree of
# incompressible data plus the sample programs and manifest, runs each in the Wine prefix
# under build-limit/ and checks exit code and installed bytes.
#   bash bench/payload_limit.sh 512 768 896 1024      (never run by the tests)
# Results: bench/out/limit/results.csv (size_mib, setup_mib, exit, installed, seconds).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
sizes=${*:-512 768 896 1024}
out=$root/bench/out/limit
build=$root/build-limit
chunk_mib=64

mkdir -p "$out"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target varnu_app uninst varnu_capture shell_window >/dev/null

pairs=""
for size in $sizes; do
    tree=$out/tree$size
    rm -rf "$tree" && mkdir -p "$tree/data"
    cp "$build/app/varnu/Varnu.exe" "$build/app/uninst/uninst.exe" app/tree/Install.xml "$tree/"
    python3 - "$tree/data" "$size" "$chunk_mib" <<'EOF'
import os, sys
folder, total, chunk = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(0, total, chunk):
    with open(os.path.join(folder, "part%03d.bin" % (i // chunk)), "wb") as f:
        for _ in range(min(chunk, total - i)):
            f.write(os.urandom(1 << 20))
EOF
    pairs="$pairs;limit$size=$tree"
done
# The packer refuses trees over the limit this script exists to check; lift it here only.
cmake -S . -B "$build" "-DVARNU_BENCH_TREES=${pairs#;}" -DVARNU_PAYLOAD_MAX_BYTES=$(( 2048 << 20 )) >/dev/null

wine_root=$build/wine
run() { scripts/wine-run.sh "$wine_root" "$@" 2>/dev/null | tr -d '\r'; }
echo "size_mib,setup_mib,exit,installed,seconds" > "$out/results.csv"
for size in $sizes; do
    cmake --build "$build" --target "bench_limit$size" >/dev/null
    setup=$build/bench/bench_limit$size.exe
    scripts/wine-start.sh "$wine_root" "$build/tools/shell/shell_window.exe" >/dev/null
    appdata=$(run cmd /c echo %APPDATA%)
    installed=$(WINEPREFIX=$wine_root/prefix winepath -u "$appdata\\Varnu" 2>/dev/null)
    rm -rf "$installed"
    start=$(date +%s)
    code=0
    scripts/wine-run.sh "$wine_root" "$build/tools/capture/varnu-capture.exe" "$setup" >"$out/log$size.txt" 2>&1 \
        || code=$?
    seconds=$(( $(date +%s) - start ))
    ok=yes
    diff -rq "$out/tree$size/data" "$installed/data" >/dev/null 2>&1 || ok=no
    [ -f "$installed/Varnu.exe" ] || ok=no
    echo "$size,$(( $(stat -c %s "$setup") >> 20 )),$code,$ok,$seconds" | tee -a "$out/results.csv"
    scripts/wine-stop.sh "$wine_root" >/dev/null
    rm -rf "$installed" "$setup" "$build/bench/bench_limit$size.payload.zip" "$out/tree$size"
done
