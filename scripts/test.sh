#!/usr/bin/env bash
# Builds everything and runs every test under Wine. Installs what is missing first.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/bootstrap.sh
cmake --preset default
cmake --build --preset default
ctest --preset default "$@"
