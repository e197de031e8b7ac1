#!/usr/bin/env bash
# Runs the capture tool on the probe under Wine; its stdout must match the expected
# UTF-8 lines byte for byte and its exit code must be the probe's.
#   capture_test.sh WINE_ROOT CAPTURE_EXE PROBE_EXE EXPECTED_FILE
set -u
root=$1 capture=$2 probe=$3 expected=$4
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$here/scripts/wine-run.sh" "$root" "$capture" "Z:${probe//\//\\}" >"$out" </dev/null
rc=$?
if ! cmp -s "$out" "$expected"; then
    echo "captured lines differ from $expected:"
    diff "$expected" "$out"
    exit 1
fi
if [ "$rc" != 7 ]; then
    echo "exit code $rc, expected the probe's 7"
    exit 1
fi
echo "capture output and exit code as expected"
