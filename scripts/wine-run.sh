#!/usr/bin/env bash
# Runs a Windows program in the build tree's Wine environment: wine-run.sh ROOT PROG ARGS...
WINE_ROOT=$1; shift
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
exec wine "$@"
