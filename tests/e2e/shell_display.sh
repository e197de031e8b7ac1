#!/usr/bin/env bash
# Runs a test program under Wine with a display but no shell window yet, so that the test
# can start and stop the shell (tools/shell) as Explorer comes and goes on Windows. An X
# server of its own (Xvfb) and a Wine prefix and server of their own beside the build
# tree's, whose shell window stays for the whole run.
# Usage: shell_display.sh WINE_ROOT PROGRAM ARGS...
set -uo pipefail
scripts=$(dirname "${BASH_SOURCE[0]}")/../../scripts
WINE_ROOT=$1-shell; shift
"$scripts/wine-start.sh" "$WINE_ROOT" --no-shell >/dev/null || exit 1
source "$scripts/wine-env.sh"
wine "$@"
status=$?
"$scripts/wine-stop.sh" "$WINE_ROOT"
exit $status
