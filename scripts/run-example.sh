#!/usr/bin/env bash
# Installs what is missing, builds thequarn and runs it on the example in
# examples/, writing into ./out.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/install-deps.sh"
bash "$ROOT/scripts/build.sh" >/dev/null
TOOL="${BUILD_DIR:-$ROOT/build}/src/app/thequarn"
OUT="$ROOT/out"
mkdir -p "$OUT"
status=0
"$TOOL" || status=$?
echo "thequarn exited with status $status; results in $OUT"
