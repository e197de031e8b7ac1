#!/usr/bin/env bash
# Runs a test program under Wine with a small volume (a 6 MiB tmpfs) as drive S:, so that
# an installation can meet a full disk. Where the host does not allow the mount, the
# program runs without the drive and its full-disk cases skip, saying so.
# Usage: small_volume.sh WINE_ROOT PROGRAM ARGS...
set -uo pipefail
WINE_ROOT=$1; shift
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh"
volume="$WINE_ROOT/small-volume"
drive="$WINEPREFIX/dosdevices/s:"
mkdir -p "$volume"
mountpoint -q "$volume" && umount -l "$volume"
mounted=0
if mount -t tmpfs -o size=6m varnu-small "$volume" 2>/dev/null; then
    mounted=1
    ln -sfn "$volume" "$drive"
    export VARNU_SMALL_DRIVE='S:'
fi
wine "$@"
status=$?
if [ "$mounted" = 1 ]; then
    rm -f "$drive"
    umount -l "$volume"
fi
exit $status
