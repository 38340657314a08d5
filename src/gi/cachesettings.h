// One account of the GI settings that change what a cache or map file holds,
// as against those that act only where the file is looked up. A file's
// record holds the first kind (a run under other values computes the file
// again, as for other light); the second leave the file read. A cache built
// over another estimate (a final gather over the path tracer cache, a photon
// map or MonteCarlo) holds what that estimate answered, so every setting
// the estimate reads, its lookup's too, is one of its own.
#pragma once

#include "gi/lightrecord.h"

#include <vector>

namespace zr {

class GISettingsBase;

enum class CachedFile {
    PathTracerCache,
    GridPhotonMap,
    StandardPhotonMap,
    CausticsPhotonMap,
    IrradianceCache,
    RadianceSHCache,
};

// The settings, with their values under `gi` (the run's settings as its GI
// manager holds them), that change what a file of `kind` holds, in a fixed
// order.
std::vector<RecordedSetting> settingsHeldBy(CachedFile kind, const GISettingsBase& gi);

// `record` with the settings a file of `kind` holds under `gi`.
void recordHeldSettings(LightRecord& record, CachedFile kind, const GISettingsBase& gi);

} // namespace zr
