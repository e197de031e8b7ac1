#!/usr/bin/env bash
# Makes a throw-away code-signing certificate for the signing tests: make_test_cert.sh DIR
# writes DIR/cert.pem (the certificate, which verification trusts), DIR/signing.p12 (key
# and certificate) and DIR/password (a random password of the PKCS#12 file).
set -euo pipefail
dir=$1
mkdir -p "$dir"
umask 077
tmp=$(mktemp -d "$dir/.make.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
openssl rand -hex 24 > "$tmp/password"
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Varnu test signing" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$tmp/key.pem" -in "$tmp/cert.pem" -out "$tmp/signing.p12" \
    -passout "file:$tmp/password"
mv "$tmp/cert.pem" "$tmp/signing.p12" "$tmp/password" "$dir/"
