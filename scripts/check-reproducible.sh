#!/usr/bin/env bash
# Builds the three shipped programs (VarnuSetup.exe, Varnu.exe, uninst.exe), unsigned,
# from two copies of a source tree in different folders, under different time zones,
# and compares them by SHA-256:
#   check-reproducible.sh [SOURCE_DIR [WORK_DIR]]
# The copies hold the files git knows (tracked, and new ones it does not ignore) as they
# are in the working tree; .deps/ is linked, not copied. Exits non-zero when a program
# differs.
set -euo pipefail
src=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
work=${2:-$src/build/reproducible}
programs=(installer/VarnuSetup.exe app/varnu/Varnu.exe app/uninst/uninst.exe)

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
copies=("$work/one/src" "$work/second-build-folder/varnu")
deps=$(readlink -f "$src/.deps")

build() { # copy time-zone
    local copy=$1
    mkdir -p "$copy"
    (cd "$src" && git ls-files -z --cached --others --exclude-standard) |
        (cd "$src" && xargs -0 tar -cf - --no-recursion --ignore-failed-read) | tar -xf - -C "$copy"
    rm -rf "$copy/.deps" && ln -s "$deps" "$copy/.deps"
    (cd "$copy" && TZ=$2 cmake --preset default -DVARNU_SIGN_PFX= -DVARNU_APP_TREE= >"$copy.configure.log" 2>&1 &&
        TZ=$2 cmake --build build --target VarnuSetup >"$copy.build.log" 2>&1) ||
        { echo "build in $copy failed:"; tail -n 30 "$copy.configure.log" "$copy.build.log"; return 1; }
}
build "${copies[0]}" UTC
build "${copies[1]}" Asia/Shanghai

differ=0
for p in "${programs[@]}"; do
    a=$(sha256sum "${copies[0]}/build/$p" | cut -d' ' -f1)
    b=$(sha256sum "${copies[1]}/build/$p" | cut -d' ' -f1)
    if [ "$a" = "$b" ]; then
        echo "same    $a  $(basename "$p")"
    else
        echo "DIFFERS $a  ${copies[0]}/build/$p"
        echo "        $b  ${copies[1]}/build/$p"
        differ=1
    fi
done
if [ "$differ" = 0 ]; then
    echo "reproducible: ${#programs[@]} programs byte for byte identical"
else
    echo "not reproducible"
fi
exit "$differ"
