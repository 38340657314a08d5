/*
 * Judges whether an instance lies so far from the origin that the float spacing spoils its bake,
 * and logs a warning where it does. judgeFarSurface measures the instance's float reach, compares
 * the texels with it when given a grid, then looks for a light within a set number of spacings.
 * Texture bakes come through findUnresolvedTexels, which returns its findings; warnFarSurfaces
 * judges without a grid and logs at once. The caller's set of warned instances ties the calls
 * together and holds each instance to one warning.
 */
#include "tilerender/unresolvedtexels.h"

#include "platform/log.h"
#include "scene/instance.h"
#include "scene/lightsource.h"
#include "scene/uvtransform.h"

#include <cmath>

namespace zr {

namespace {

// The texels of the grid over the instance where they are narrower than
// the floats along every axis they step along; 0 where they are not.
double unresolvedTexel(const Instance& instance, const FloatReach& reach, const TexelGrid& grid)
{
    const UVRange& frame = grid.frame;
    const double perU = double(grid.resolution.x) / (double(frame.uMax) - double(frame.uMin));
    const double perV = double(grid.resolution.y) / (double(frame.vMax) - double(frame.vMin));
    // A frame of zero width divides by zero and gives an infinity or NaN, and a resolution of 0
    // gives a scale of 0: either way there is no grid to judge.
    if (!frame.valid || !std::isfinite(perU) || !std::isfinite(perV) || !(perU != 0.0) || !(perV != 0.0)) {
        return 0.0;
    }
    const BakeInstanceEntry& entry = *grid.entry;
    // The surface's uvs as the bake places them, then into the frame's
    // texels: x' = f0 x + f3 y, y' = f1 x + f4 y.
    const float* f = entry.uvTransform->forward;
    // The transform's offsets are left out because only sizes count here. With 1024 texels over a
    // frame from 0 to 1 and f[0] = 0.5, one unit of x spans 512 texels.
    const double toTexels[4] = {perU * f[0], perU * f[3], perV * f[1], perV * f[4]};
    const std::optional<double> across = texelsAcross(instance, entry.uvSetIndex, toTexels);
    // When texelsAcross has no answer the shortcut is not taken and the mean extent decides.
    if (across && !floatsMayMatter(instance, reach, *across)) {
        return 0.0;
    }
    const std::optional<TexelExtent> extent = meanTexelExtent(instance, entry.uvSetIndex, toTexels);
    return extent && !extent->resolvedBy(reach) ? extent->narrowest() : 0.0;
}

} // namespace

std::optional<UnresolvedTexels> judgeFarSurface(
    const Instance& instance, const std::vector<LightSource*>& lights, const TexelGrid* grid)
{
    UnresolvedTexels far;
    far.instance = &instance;
    far.reach = floatReach(instance);
    if (grid && grid->entry && grid->entry->uvTransform) {
        far.texel = unresolvedTexel(instance, far.reach, *grid);
    }
    const double within = LIGHT_REACH_SPACINGS * double(far.reach.spacing);
    // A spacing of 0 leaves no distance to search, so the lights are not looked at.
    if (within > 0.0) {
        const double flush = LIGHT_FLUSH_SPACINGS * double(far.reach.spacing);
        if (const std::optional<NearLight> near = nearestLight(instance, lights, within, flush)) {
            far.light = near->light;
            far.lightDistance = near->distance;
        }
    }
    if (far.texel > 0.0 || far.light) {
        return far;
    }
    return std::nullopt;
}

std::vector<UnresolvedTexels> findUnresolvedTexels(const std::vector<BakeInstanceEntry>& entries,
    const UVRange& frame, const Vec2<int>& resolution, const std::vector<LightSource*>& lights)
{
    std::vector<UnresolvedTexels> found;
    for (const BakeInstanceEntry& entry : entries) {
        if (!entry.instance || !entry.uvTransform) {
            continue;
        }
        const TexelGrid grid{&entry, frame, resolution};
        if (const std::optional<UnresolvedTexels> far = judgeFarSurface(*entry.instance, lights, &grid)) {
            found.push_back(*far);
        }
    }
    return found;
}

void warnFarSurface(const UnresolvedTexels& far, std::set<const Instance*>& warned)
{
    // The insert both tests and marks, so a second call for the same instance logs nothing.
    if (!far.instance || !warned.insert(far.instance).second) {
        return;
    }
    // Texels come first: an instance with both troubles gets this message alone.
    if (far.texel > 0.0) {
        logMessage(LOG_WARNING, 6,
            "Instance %s reaches %g from the origin, where floats lie %g apart, more than its texels of %g: "
            "its texels cannot be told apart and its bake is not right (see docs/scenes.md)",
            far.instance->getName().c_str(), double(far.reach.extent), double(far.reach.spacing), far.texel);
        return;
    }
    logMessage(LOG_WARNING, 6,
        "Instance %s reaches %g from the origin, where floats lie %g apart, and light %s is %g from its surface: "
        "a ray leaves the surface a spacing off it, past the light, and its bake is not right (see "
        "docs/scenes.md)",
        far.instance->getName().c_str(), double(far.reach.extent), double(far.reach.spacing),
        far.light->getName().c_str(), far.lightDistance);
}

void warnFarSurfaces(const std::vector<const Instance*>& instances, const std::vector<LightSource*>& lights,
    std::set<const Instance*>& warned)
{
    for (const Instance* instance : instances) {
        // The set holds instances already warned of, not those judged fine, which are judged again
        // on the next call.
        if (!instance || warned.count(instance)) {
            continue;
        }
        if (const std::optional<UnresolvedTexels> far = judgeFarSurface(*instance, lights, nullptr)) {
            warnFarSurface(*far, warned);
        }
    }
}

} // namespace zr
