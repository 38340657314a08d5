/*
 * Works out which UV rectangle a bake covers and which part of it a pixel region takes, and holds
 * small guards shared by the renders. A bake calls computeUVRange for the whole frame first and
 * hands the result to regionToUVRect as the rectangle of the full region. The remaining functions
 * stand alone: a check of the scene's size, the one-time end event of the GI work and the copying
 * of integrator counts into the statistics. GICacheEnd is the one piece here that keeps state
 * between calls.
 */
#include "bake/hlrender.h"

#include "frame/region.h"
#include "gi/gimanagerimpl.h"
#include "platform/log.h"
#include "platform/runstatistics.h"
#include "platform/sampling.h"
#include "scene/boundingbox.h"
#include "scene/instance.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "shading/gathereventhandler.h"
#include "scene/vertexlist.h"
#include "schema/texturebakesettings.h"

#include <algorithm>
#include <cmath>

namespace zr {

namespace {

UVRange makeRange(float uMin, float vMin, float uMax, float vMax)
{
    UVRange r;
    r.uMin = uMin;
    r.vMin = vMin;
    r.uMax = uMax;
    r.vMax = vMax;
    // A rectangle shrunk to a line or a point still counts as valid; a minimum above its maximum,
    // or a NaN, does not.
    r.valid = uMin <= uMax && vMin <= vMax;
    return r;
}

// The product is taken in double so that tiny sides do not underflow to 0, which unionOfBounds
// reads as "no area": 1e-30 times 1e-30 is 0 in float but not in double.
double area(const UVRange& r) { return double(r.uMax - r.uMin) * double(r.vMax - r.vMin); }

// The bounds of the instance's shape in its default UV set; a shape without
// that set has no bounds and is left out.
bool shapeUVBounds(const Instance* instance, UVRange& out)
{
    const Shape* shape = instance ? instance->shape : nullptr;
    if (!shape || !shape->vertexList || shape->vertexList->defaultUVSet >= shape->uvBounds.size())
        return false;
    Vec2<float> lo, hi;
    shape->getUVBounds(shape->vertexList->defaultUVSet, lo, hi);
    out = makeRange(lo.x, lo.y, hi.x, hi.y);
    return true;
}

// The union of the shapes' UV bounds; a rectangle without area gives way
// to the next shape's bounds, a later one without area is ignored.
UVRange unionOfBounds(const std::vector<const Instance*>& instances)
{
    // Without a usable shape this start value is returned: an empty rectangle at the origin that
    // is still marked valid.
    UVRange acc = makeRange(0.0f, 0.0f, 0.0f, 0.0f);
    bool first = true;
    for (const Instance* instance : instances) {
        UVRange c;
        if (!shapeUVBounds(instance, c))
            continue;
        // Bounds of (0,0)-(0,0), then (0,0)-(1,1), then (1,0)-(2,1) give (0,0)-(2,1): the second
        // replaces the first, the third is merged.
        if (first || area(acc) == 0.0) {
            acc = c;
        } else if (area(c) != 0.0) {
            acc = makeRange(std::min(acc.uMin, c.uMin), std::min(acc.vMin, c.vMin), std::max(acc.uMax, c.uMax),
                std::max(acc.vMax, c.vMax));
        }
        first = false;
    }
    return acc;
}

} // namespace

HLRenderInterface::HLRenderInterface() { initNearSquareFactorTable(); }

UVRange computeUVRange(const std::vector<const Instance*>& instances, const TextureBakeSettingsBase& settings)
{
    switch (settings.uvRange.getValue()) {
    case UVRangeType::Entire:
        return unionOfBounds(instances);
    case UVRangeType::Specified:
        return makeRange(settings.uMin.value, settings.vMin.value, settings.uMax.value, settings.vMax.value);
    default:
        return makeRange(0.0f, 0.0f, 1.0f, 1.0f);
    }
}

// Scales linearly from pixels to UV, relative to the full region's minimum corner. With uv 0 to 1
// and a full region from 0 to 512, pixels 128 to 256 become 0.25 to 0.5.
UVRange regionToUVRect(const UVRange& uv, const Region& full, const Region& region)
{
    const int32_t width = full.maxX - full.minX;
    const int32_t height = full.maxY - full.minY;
    if (width == 0 || height == 0) {
        UVRange none = makeRange(uv.uMin, uv.vMin, uv.uMin, uv.vMin);
        // makeRange accepts a rectangle of one point, so the flag has to be cleared by hand.
        none.valid = false;
        return none;
    }
    const float du = (uv.uMax - uv.uMin) / float(width);
    const float dv = (uv.vMax - uv.vMin) / float(height);
    return makeRange(float(region.minX - full.minX) * du + uv.uMin, float(region.minY - full.minY) * dv + uv.vMin,
        float(region.maxX - full.minX) * du + uv.uMin, float(region.maxY - full.minY) * dv + uv.vMin);
}

bool sceneDiagonalIsFinite(const Scene& scene)
{
    BoundingBox box;
    for (uint32_t i = 0; i < scene.getInstanceCount(); ++i)
        box.extend(scene.getInstance(i)->worldBox);
    // A box without finite extents is the grid's to refuse.
    if (!box.isValid())
        return true;
    const float dx = box.max.x - box.min.x, dy = box.max.y - box.min.y, dz = box.max.z - box.min.z;
    // The squares overflow long before the extents do: a side of 2e19 squares to 4e38, above the
    // float maximum of about 3.4e38, and the root stays infinite.
    if (std::isfinite(std::sqrt(dx * dx + dy * dy + dz * dz)))
        return true;
    logMessage(LOG_ERROR, 0, "Scene Bounding Box is broken, not rendering (%s)\n", box.toString().c_str());
    return false;
}

void GICacheEnd::fire(GatherEventHandler& events)
{
    if (!prepassesFinished || fired)
        return;
    // Set before the event goes out, and not cleared by restart(), so one object fires at most
    // once even if the prepasses run again.
    fired = true;
    events.fireEvent(RenderEnd);
}

void addIntegratorStatistics(const GIManagerImpl& manager, RunStatistics& statistics)
{
    uint32_t primaryPoints = 0, primarySize = 0, secondaryPoints = 0, secondarySize = 0;
    manager.getIntegratorStatistics(primaryPoints, primarySize, secondaryPoints, secondarySize);
    if (primaryPoints > 0 || primarySize > 0) {
        statistics.addCount("Primary Integrator Points", primaryPoints);
        statistics.addCount("Primary Integrator Size", primarySize);
    }
    if (secondaryPoints > 0 || secondarySize > 0) {
        statistics.addCount("Secondary Integrator Points", secondaryPoints);
        statistics.addCount("Secondary Integrator Size", secondarySize);
    }
}

} // namespace zr
