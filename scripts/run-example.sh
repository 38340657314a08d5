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

# The default configuration and its schema go to the current directory.
(cd "$OUT" && "$TOOL" -c && "$TOOL" -xs)

# The main job: a texture bake of the example scene and its meshes with the
# example configuration. It runs up to the image bake driver, which is not
# part of the program yet, so it ends with a failure status for now.
status=0
(cd "$ROOT" && "$TOOL" examples/room.xml examples/*.qtm -b -x examples/bake.xml -od out -o room -q) || status=$?
echo "thequarn exited with status $status; results in $OUT"
