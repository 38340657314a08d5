// The pass map of a texture bake or surface transfer, built from the
// components its settings switch on.
#pragma once

#include "bake/renderpassmap.h"

namespace zr {

class GatherEventHandler;
class IntersectionExtraDataRegistry;
class RenderIOInterface;
class RenderComponentsBase;
class Scene;
class ZRConfigBase;

// Puts one pass per switched-on component into `passes` (a pass stored under
// a name already there replaces it). May rewrite the AA and frame settings
// of `configuration` for a signed-distance-field light pass. False when
// nothing was put in, or when the scripted pass failed its set-up: the map
// then holds the passes made up to it, for the caller to clear. `reporter`
// (may be null) ends a script that runs on after an abort.
bool buildTextureBakePasses(const RenderComponentsBase& components, RenderPassMap& passes, Scene& scene,
    IntersectionExtraDataRegistry& registry, ZRConfigBase& configuration, bool isSurfaceTransfer,
    GatherEventHandler& gatherEventHandler, RenderIOInterface* reporter);

} // namespace zr
