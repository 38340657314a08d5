#include "tilerender/unresolvedtexels.h"

#include "scene/instance.h"
#include "scene/uvtransform.h"

#include <cmath>

namespace zr {

std::vector<UnresolvedTexels> findUnresolvedTexels(const std::vector<BakeInstanceEntry>& entries,
    const UVRange& frame, const Vec2<int>& resolution)
{
    std::vector<UnresolvedTexels> found;
    const double perU = double(resolution.x) / (double(frame.uMax) - double(frame.uMin));
    const double perV = double(resolution.y) / (double(frame.vMax) - double(frame.vMin));
    if (!frame.valid || !std::isfinite(perU) || !std::isfinite(perV) || !(perU != 0.0) || !(perV != 0.0)) {
        return found;
    }
    for (const BakeInstanceEntry& entry : entries) {
        if (!entry.instance || !entry.uvTransform) {
            continue;
        }
        const Instance& instance = *entry.instance;
        // The surface's uvs as the bake places them, then into the frame's
        // texels: x' = f0 x + f3 y, y' = f1 x + f4 y.
        const float* f = entry.uvTransform->forward;
        const double toTexels[4] = {perU * f[0], perU * f[3], perV * f[1], perV * f[4]};
        const FloatReach reach = floatReach(instance);
        const std::optional<double> across = texelsAcross(instance, entry.uvSetIndex, toTexels);
        if (across && !floatsMayMatter(instance, reach, *across)) {
            continue;
        }
        const std::optional<TexelExtent> extent = meanTexelExtent(instance, entry.uvSetIndex, toTexels);
        if (extent && double(reach.spacing) > extent->narrowest()) {
            found.push_back({&instance, reach, extent->narrowest()});
        }
    }
    return found;
}

} // namespace zr
