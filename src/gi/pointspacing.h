// The merge distance of the path tracer cache's deposits, from which the
// irradiance caches also size their light-leak radius.
#pragma once

#include "scene/boundingbox.h"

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

} // namespace zr
