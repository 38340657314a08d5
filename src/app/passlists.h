// The pass map of a texture bake or surface transfer, built from the
// components its settings switch on.
#pragma once

#include "bake/renderpassmap.h"

namespace zr {

class GatherEventHandler;
class IntersectionExtraDataRegistry;
class RenderComponentsBase;
class Scene;
class ZRConfigBase;

// Puts one pass per switched-on component into `passes` (a pass stored under
// a name already there replaces it). May rewrite the AA and frame settings
// of `configuration` for a signed-distance-field light pass. False when
// nothing was put in, or when a scripted pass was asked for: the map then
// holds the passes made before it, for the caller to clear.
bool buildTextureBakePasses(const RenderComponentsBase& components, RenderPassMap& passes, Scene& scene,
    IntersectionExtraDataRegistry& registry, ZRConfigBase& configuration, bool isSurfaceTransfer,
    GatherEventHandler& gatherEventHandler);

} // namespace zr
