#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/build.sh"
# A new include of a library above the includer fails here, naming both.
python3 "$ROOT/scripts/check-layering.py" includes
cd "${BUILD_DIR:-$ROOT/build}"
ctest --output-on-failure --parallel "${JOBS:-$(nproc)}" --timeout 600
