#!/usr/bin/env bash
# Builds the project with the default preset (build/) and shows an installation through
# its life in build's Wine prefix: a plain install of build/installer/VarnuSetup.exe, an
# update ("-update -dir") into a folder whose name has blanks, then the removal of both
# installations by their own uninst.exe /S. Each program runs under the debug-output
# capture; its lines are printed, then a short listing of what is left. The started
# sample applications are ended and Wine is stopped at the end.
#   demo.sh [BUILD_DIR]   another build tree instead of build/ (configured like the preset)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
top=$PWD

bash scripts/bootstrap.sh
if [ $# -ge 1 ]; then
    build=$(realpath -m "$1")
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-i686-mingw.cmake" \
        -DCMAKE_BUILD_TYPE=Release
    cmake --build "$build" --target VarnuSetup varnu_capture shell_window
else
    build=$top/build
    cmake --preset default
    cmake --build --preset default --target VarnuSetup varnu_capture shell_window
fi

WINE_ROOT=$build/wine
# The prefix gets a display and a shell window, as a Windows desktop has.
scripts/wine-start.sh "$WINE_ROOT" "$build/tools/shell/shell_window.exe"
run() { scripts/wine-run.sh "$WINE_ROOT" "$@" </dev/null; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
unixpath() { run winepath -u "$1" | tr -d '\r'; }
section() { printf '\n== %s\n' "$1"; }
setup=$(winpath "$build/installer/VarnuSetup.exe")

# Files only: a started application must not hold this script's output.
lines=$(mktemp)
stamp=$(mktemp)
trap 'rm -f "$lines" "$stamp"; scripts/wine-stop.sh "$WINE_ROOT"' EXIT

appdata=$(run cmd /c 'echo %APPDATA%' | tr -d '\r')
profile=$(run cmd /c 'echo %USERPROFILE%' | tr -d '\r')
temp=$(run cmd /c 'echo %TEMP%' | tr -d '\r')
default_win="$appdata\\Varnu"
update_win="$profile\\My Apps\\Varnu X"
appdata_dir=$(unixpath "$appdata")
profile_dir=$(unixpath "$profile")
# Windows has a Quick Launch folder; a new Wine prefix does not, and the installer does
# not create it.
mkdir -p "$appdata_dir/Microsoft/Internet Explorer/Quick Launch"
# The update goes into a folder that does not exist yet; the sample application's
# launch.log of an earlier demo is cleared, so the listings show this run's starts.
rm -rf "$(unixpath "$update_win")"
rm -f "$(unixpath "$default_win")/launch.log"

# Runs a Windows command line under the capture and prints its debug-output lines.
captured() {
    local code=0
    run "$build/tools/capture/varnu-capture.exe" "$@" >"$lines" 2>&1 || code=$?
    sed 's/^/  /' "$lines"
    # A Unix exit status keeps the low byte of the Windows exit code.
    case $code in
        194) code=3010 ;; 66) code=1602 ;; 67) code=1603 ;; 82) code=1618 ;; 103) code=1639 ;;
    esac
    echo "exit code: $code"
}

# What is left in the installation folders, the links made since the demo started, the
# uninstall key and the temporary folder's uninst.exe.
left() {
    local win dir
    for win in "$@"; do
        dir=$(unixpath "$win")
        echo "-- $win"
        if [ -d "$dir" ]; then
            (cd "$dir" && find . -type f | sort | sed 's|^\./|  |; s|/|\\|g')
            if [ -f "$dir/config.ini" ]; then
                echo "  config.ini:"
                tr -d '\r' <"$dir/config.ini" | sed 's/^/    /'
            fi
            if [ -f "$dir/launch.log" ]; then
                echo "  starts of the application (launch.log):"
                tr -d '\r' <"$dir/launch.log" | sed 's/^/    arguments: "/; s/$/"/'
            fi
        else
            echo "  (no folder)"
        fi
    done
    echo "-- links made by the demo (desktop, Start menu programs, Quick Launch)"
    for folder in "$profile_dir/Desktop" "$appdata_dir/Microsoft/Windows/Start Menu/Programs" \
                  "$appdata_dir/Microsoft/Internet Explorer/Quick Launch"; do
        if [ -d "$folder" ]; then find -L "$folder" -name '*.lnk' -newer "$stamp"; fi
    done | sort | sed 's|^.*/dosdevices/c:|  C:|; s|/|\\|g'
    echo "-- uninstall key"
    local key
    # reg writes in the prefix's ANSI code page, 936.
    if key=$(run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Varnu' /reg:32 2>/dev/null); then
        printf '%s\n' "$key" | tr -d '\r' | iconv -f GBK -t UTF-8 | grep -v '^$' | sed 's/^/  /'
    else
        echo "  (none)"
    fi
    if [ -f "$(unixpath "$temp\\uninst.exe")" ]; then
        echo "-- $temp\\uninst.exe (an uninstaller moved aside; the next installer run removes it)"
    fi
}

touch "$stamp"
section "1. install: VarnuSetup.exe"
captured "$setup"
left "$default_win"
echo "-- uninstall.xml"
tr -d '\r' <"$(unixpath "$default_win")/uninstall.xml" | sed 's/^/  /'

section "2. update: VarnuSetup.exe -update -dir \"$update_win\""
captured "$setup" -update -dir "$update_win"
left "$default_win" "$update_win"

# The uninstallers remove files, not running programs: end the started applications
# ("-quit" signals every running copy) and give them a moment to exit.
run "$update_win\\Varnu.exe" -quit || true
sleep 2

section "3. uninstall the updated installation: $update_win\\uninst.exe /S"
captured "$update_win\\uninst.exe" /S
left "$default_win" "$update_win"

section "4. uninstall the first installation: $default_win\\uninst.exe /S"
# The uninstall key registered the second installation, which is gone with it: nothing
# under HKLM vouches for this record any more, so only its files go and the exit code
# says the removal was refused in part (1603).
captured "$default_win\\uninst.exe" /S
left "$default_win" "$update_win"
