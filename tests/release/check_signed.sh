#!/usr/bin/env bash
# Checks a build signed with the throw-away certificate:
#   check_signed.sh WINE_ROOT CERT URL SETUP SIGNED_COPIES_DIR INSTALL_TEST PACKAGER_PROGRAM...
# osslsigncode accepts the signed installer and the signed copies packed into it (SHA-256,
# product name, URL); the packager's programs stay unsigned and their signed copies
# differ from them only by the signature; one flipped byte in the
# installer is detected; the installer installs under Wine and the installed Varnu.exe
# and uninst.exe carry valid signatures.
set -uo pipefail
wine_root=$1 cert=$2 url=$3 setup=$4 copies=$5 install_test=$6
shift 6
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(dirname "$setup")/signed-check
rm -rf "$work" && mkdir -p "$work/installed"
failures=0 passed=0
check() { # description command...
    local what=$1; shift
    if "$@"; then passed=$((passed + 1)); echo "ok: $what"; else failures=$((failures + 1)); echo "FAILED: $what"; fi
}

verifies() { # file: a valid signature by the test certificate, with our attributes
    local log
    log=$(osslsigncode verify -CAfile "$cert" -in "$1" 2>&1) || { echo "$log"; return 1; }
    grep -q 'digest algorithm *: *SHA256' <<<"$log" && grep -q 'Text description: Varnu$' <<<"$log" &&
        grep -qF "URL description: $url" <<<"$log" || { echo "$log"; return 1; }
}
only_signature_added() { # signed original
    rm -f "$work/stripped.exe"
    osslsigncode remove-signature -in "$1" -out "$work/stripped.exe" >/dev/null 2>&1 && cmp -s "$work/stripped.exe" "$2"
}
rejected() { ! osslsigncode verify -CAfile "$cert" -in "$1" >/dev/null 2>&1; }
# Size of the PE certificate table: zero for a program nobody signed.
unsigned_pe() {
    python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3c)[0]
assert data[pe:pe + 4] == b"PE\0\0"
optional = pe + 24
magic = struct.unpack_from("<H", data, optional)[0]
directories = optional + (96 if magic == 0x10b else 112)
address, size = struct.unpack_from("<II", data, directories + 4 * 8)
sys.exit(0 if size == 0 else 1)
PY
}

check "installer verifies" verifies "$setup"
for name in Varnu.exe uninst.exe; do
    check "packed $name verifies" verifies "$copies/$name"
done
for program in "$@"; do
    check "packager's $(basename "$program") left unsigned" unsigned_pe "$program"
    check "signed $(basename "$program") is the packager's file plus a signature" \
        only_signature_added "$copies/$(basename "$program")" "$program"
done

cp "$setup" "$work/flipped.exe"
python3 - "$work/flipped.exe" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
data[len(data) // 3] ^= 0x01
open(path, "wb").write(data)
PY
check "installer with one flipped byte rejected" rejected "$work/flipped.exe"

check "signed installer installs under Wine" env VARNU_SETUP_SIGNED="$setup" VARNU_SIGNED_INSTALLED_OUT="$work/installed" \
    "$here/../../scripts/wine-run.sh" "$wine_root" "$install_test"
for name in Varnu.exe uninst.exe; do
    check "installed $name verifies" verifies "$work/installed/$name"
done
echo "signed build: $passed checks passed, $failures failed"
[ "$failures" = 0 ]
