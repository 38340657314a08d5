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
# -c never replaces a config.xml that is there: one the user edited (or an
# older build wrote) ends it with status 17, and the example goes on all the
# same, since it bakes with examples/bake.xml.
cfg_status=0
(cd "$OUT" && "$TOOL" -c) || cfg_status=$?
if [ "$cfg_status" -eq 17 ]; then
  echo "out/config.xml holds another configuration and is kept as it is; remove it to get the defaults. Going on with the example." >&2
elif [ "$cfg_status" -ne 0 ]; then
  exit "$cfg_status"
fi
(cd "$OUT" && "$TOOL" -xs)

# The main job: a light-map bake of the example scene and its meshes with the
# example configuration, into out/room_lightmap_tpIllumination.exr. -q ends
# it by itself when a display shows the preview window. The script ends with
# the job's exit status.
cd "$ROOT"
"$TOOL" examples/room.xml examples/*.qtm -b -x examples/bake.xml -od out -o room -q
echo "Light map: out/room_lightmap_tpIllumination.exr"
