#!/usr/bin/env bash
# Installs what is missing, builds thequarn and runs it on the example in
# examples/, writing into ./out.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/install-deps.sh"
# The first build takes minutes: the build tool's progress goes to the
# standard error (on a terminal as one line that keeps being rewritten), so
# that the standard output carries only the program's own messages.
echo "Building thequarn..." >&2
bash "$ROOT/scripts/build.sh" >&2
TOOL="${BUILD_DIR:-$ROOT/build}/src/app/thequarn"
OUT="$ROOT/out"
mkdir -p "$OUT"

# The default configuration and its schema go to the current directory.
# -c leaves a config.xml that is there as it is: the one an earlier run of
# this script wrote (of an older build, say) goes first.
(cd "$OUT" && rm -f config.xml && "$TOOL" -c && "$TOOL" -xs)

# The main job: a light-map bake of the example scene and its meshes with the
# example configuration, into out/room_lightmap_tpIllumination.exr. -q ends
# it by itself when a display shows the preview window. The script ends with
# the job's exit status.
cd "$ROOT"
"$TOOL" examples/room.xml examples/*.qtm -b -x examples/bake.xml -od out -o room -q
echo "Light map: out/room_lightmap_tpIllumination.exr"
