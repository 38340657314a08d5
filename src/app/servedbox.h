// What a bake serves: the instances its targets name. A small model baked
// beside a large one (a watch on a ground plate), alone or with it, has the
// lengths the renderer picks near it, and a bias it chooses, follow the
// model, not the whole scene; a bias set by hand is named where it is large
// against the model.
#pragma once

#include "schema/configroot.h"

#include <cstdint>

namespace zr {

class Scene;

// Sets the scene's served models (Scene::setServedModels) to the instances
// the action's targets name that are smaller than the scene; a camera render, or a point cloud bake of points
// read from a file, serves the whole scene (a camera render with GI warns
// of visible instances too small for the lengths it picks from it). A
// bias the loader chose from the whole scene (Scene::biasChosen) is
// chosen anew for the smallest of them (or the targets' box) where that
// gives less. A bias set by
// hand is warned of once where it is more than 0.5 % of the targets' box's
// diagonal while the scene as a whole is large enough for it (the scene's
// own warning speaks otherwise), naming the instances baked and the figure
// to set; so is a global photon grid whose cells are large against them,
// naming the algorithm to set.
void serveTargets(uint32_t action, ZRConfigBase& configuration, Scene& scene);

} // namespace zr
