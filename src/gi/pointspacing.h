// The merge distance of the path tracer cache's deposits, from which the
// irradiance caches also size their light-leak radius.
#pragma once

#include "scene/boundingbox.h"
#include "scene/servedmodels.h"

#include <algorithm>

#include <cmath>

namespace zr {

// `pointSize` when it is above 0, else one hundredth of the diagonal of the
// scene box (the box of the instances photon rays see, padded by 0.01).
inline float pointSpacing(float pointSize, const BoundingBox& sceneBox)
{
    if (pointSize > 0.0f) {
        return pointSize;
    }
    const float dx = sceneBox.max.x - sceneBox.min.x;
    const float dy = sceneBox.max.y - sceneBox.min.y;
    const float dz = sceneBox.max.z - sceneBox.min.z;
    return 0.01f * std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Near a small model the run serves, the points are spaced for the model:
// the scene's spacing halved this many times, the fewest that bring it to
// the model's own spacing (as `pointSpacing` gives it for the model's box)
// or below; 0 where the model's is not finer. Halving keeps the levels few
// however many models a level of props holds.
constexpr int MOST_SPACING_LEVELS = 24;
inline int spacingLevel(float sceneSpacing, float modelSpacing)
{
    if (!(modelSpacing > 0.0f) || !(modelSpacing < sceneSpacing)) {
        return 0;
    }
    const double halvings = std::ceil(std::log2(double(sceneSpacing) / double(modelSpacing)));
    return int(std::min(double(MOST_SPACING_LEVELS), std::max(0.0, halvings)));
}

// The spacing of `level`.
inline float levelSpacing(float sceneSpacing, int level)
{
    return std::ldexp(sceneSpacing, -level);
}

// The finest spacing of the points over a scene whose box is `sceneBox`
// where the run serves `served`.
inline float finestPointSpacing(float pointSize, const BoundingBox& sceneBox, const ServedModels& served)
{
    const float spacing = pointSpacing(pointSize, sceneBox);
    int deepest = 0;
    for (const ServedModels::Model& model : served.list()) {
        deepest = std::max(deepest, spacingLevel(spacing, pointSpacing(pointSize, model.box)));
    }
    return levelSpacing(spacing, deepest);
}

} // namespace zr
