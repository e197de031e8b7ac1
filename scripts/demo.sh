#!/usr/bin/env bash
# Builds the project with the default preset (build/), runs build/installer/VarnuSetup.exe
# under the debug-output capture in build's Wine prefix, prints the captured lines and
# then what the run left behind, ends the started sample application and stops Wine.
#   demo.sh [BUILD_DIR]   another build tree instead of build/ (configured like the preset)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
top=$PWD

bash scripts/bootstrap.sh
if [ $# -ge 1 ]; then
    build=$(realpath -m "$1")
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-i686-mingw.cmake" \
        -DCMAKE_BUILD_TYPE=Release
    cmake --build "$build" --target VarnuSetup varnu_capture
else
    build=$top/build
    cmake --preset default
    cmake --build --preset default --target VarnuSetup varnu_capture
fi

WINE_ROOT=$build/wine
scripts/wine-start.sh "$WINE_ROOT"
trap 'scripts/wine-stop.sh "$WINE_ROOT"' EXIT
run() { scripts/wine-run.sh "$WINE_ROOT" "$@" </dev/null; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
section() { printf '\n== %s\n' "$1"; }

# Files only: the started application must not hold this script's output.
lines=$(mktemp)
stamp=$(mktemp)
trap 'rm -f "$lines" "$stamp"; scripts/wine-stop.sh "$WINE_ROOT"' EXIT
section "VarnuSetup.exe, debug output"
touch "$stamp"
set +e
run "$build/tools/capture/varnu-capture.exe" "$(winpath "$build/installer/VarnuSetup.exe")" >"$lines" 2>&1
code=$?
set -e
cat "$lines"
echo "exit code: $code"

appdata=$(run cmd /c 'echo %APPDATA%' | tr -d '\r')
install_win="$appdata\\Varnu"
install_dir=$(run winepath -u "$install_win" | tr -d '\r')
appdata_dir=$(run winepath -u "$appdata" | tr -d '\r')
profile_dir=$(run winepath -u "$(run cmd /c 'echo %USERPROFILE%' | tr -d '\r')" | tr -d '\r')

section "installation directory $install_win"
(cd "$install_dir" && find . -type f | sort | sed 's|^\./||')

section "uninstall.xml"
tr -d '\r' <"$install_dir/uninstall.xml"

section "links made by the run (desktop, Start menu programs, Quick Launch)"
for folder in "$profile_dir/Desktop" "$appdata_dir/Microsoft/Windows/Start Menu/Programs" \
              "$appdata_dir/Microsoft/Internet Explorer/Quick Launch"; do
    [ -d "$folder" ] && find -L "$folder" -name '*.lnk' -newer "$stamp"
done | sort

section "uninstall key"
# reg writes in the prefix's ANSI code page, 936.
run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Varnu' /reg:32 |
    tr -d '\r' | iconv -f GBK -t UTF-8 || true

section "config.ini"
tr -d '\r' <"$install_dir/config.ini"

section "sample application starts (launch.log)"
tr -d '\r' <"$install_dir/launch.log" | sed 's/^/start, arguments: "/; s/$/"/'
run "$install_win\\Varnu.exe" -quit || true
