#!/usr/bin/env bash
# Runs a test program under Wine with a folder holding a file and a symbolic link to it
# named like a log file (and one pointing nowhere), made on the host side, where Wine
# shows them as they are. VARNU_LOG_LINKS names the folder (a Unix path).
# Usage: log_link.sh WINE_ROOT PROGRAM ARGS...
set -uo pipefail
WINE_ROOT=$1; shift
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh"
folder="$WINE_ROOT/log-links"
rm -rf "$folder"
mkdir -p "$folder"
printf 'keep' > "$folder/target.ini"
ln -s target.ini "$folder/linked.log"
ln -s nowhere.ini "$folder/dangling.log"
export VARNU_LOG_LINKS="$folder"
wine "$@"
status=$?
rm -rf "$folder"
exit $status
