// The pass maps of the bakes, built from the components their settings
// switch on.
#pragma once

#include "bake/renderpassmap.h"

namespace zr {

class GatherEventHandler;
class IntersectionExtraDataRegistry;
class PointCloudBakeComponentsBase;
class RenderIOInterface;
class RenderComponentsBase;
class Scene;
class ZRConfigBase;

// Puts one pass per switched-on component into `passes` (a pass stored under
// a name already there replaces it). May rewrite the AA and frame settings
// of `configuration` for a signed-distance-field light pass. False when
// nothing was put in, when the scripted pass failed its set-up or when a
// pass's extra data could not be defined (logged by the registry): the map
// then holds the passes made up to it, for the caller to clear. The
// combined illumination pass's outputs are named "tpIllumination", or
// "tpFullandIndirectIllumination" beside the illumination pass. `reporter`
// (may be null) ends a script that runs on after an abort.
bool buildTextureBakePasses(const RenderComponentsBase& components, RenderPassMap& passes, Scene& scene,
    IntersectionExtraDataRegistry& registry, ZRConfigBase& configuration, bool isSurfaceTransfer,
    GatherEventHandler& gatherEventHandler, RenderIOInterface* reporter);

// The same for a vertex bake or vertex transfer, from the vertex bake
// settings' components: no albedo, component, normals or distance-field
// passes.
bool buildVertexBakePasses(ZRConfigBase& configuration, RenderPassMap& passes, Scene& scene,
    IntersectionExtraDataRegistry& registry, GatherEventHandler& gatherEventHandler, RenderIOInterface* reporter);

// The same for a point cloud bake: the illumination passes, whose values
// the points carry as spherical harmonics, and the scripted pass.
bool buildPointCloudBakePasses(const PointCloudBakeComponentsBase& components, RenderPassMap& passes,
    IntersectionExtraDataRegistry& registry, const ZRConfigBase& configuration, RenderIOInterface* reporter);

// Hands the scripted passes of the map the reporter whose abort ends a
// script that runs on; before rendering, while no thread evaluates.
void setScriptAbortInterface(RenderPassMap& passes, RenderIOInterface* reporter);

// The errno of a script pass whose script could not be read when the passes
// were built (one replaced since the run checked it), which the run ends
// with as with any input it cannot read; 0 for none.
int scriptReadError(const RenderPassMap& passes);

// Whether a scripted pass of the map was disabled by a failing sample after
// a good set-up: its outputs are incomplete.
bool scriptFailedWhileRendering(const RenderPassMap& passes);

} // namespace zr
