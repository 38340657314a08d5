/*
 * Samples one texel of a surface transfer. The texture bake sampling first fills ray, point and
 * hit for the target, then the probe search looks for a point on the source instances listed for
 * the target's instance. A target without such a list is its own result. Once the target exists
 * generate returns true, whatever the search finds.
 */
#include "tilerender/stbakesamplegenerator.h"

#include "schema/surfacetransfersettings.h"
#include "shading/passthreaddata.h"

namespace zr {

// texBake has to stay declared before probes in the class, because probes is built with the
// environment that texBake owns.
STBakeSampleGenerator::STBakeSampleGenerator(const Camera* camera, const TextureBakeSettingsBase& textureBakeSettings,
    const SurfaceTransferSettingsBase& transferSettings_, const RenderSettingsBase& renderSettings_,
    const FrameSettingsBase& frameSettings, const Vec2<int>& resolution, const std::vector<BakeInstanceEntry>& instances,
    const TransferInstanceMap* sourceInstances_, const TransferInstanceMap* envelopeInstances_, uint32_t windingOrder,
    IntersectionExtraDataRegistry& extraDataRegistry, const UVRange& uvRange, const UVRange& regionUVRange)
    : texBake(camera, textureBakeSettings, renderSettings_, frameSettings, resolution, instances, windingOrder, uvRange,
          regionUVRange, extraDataRegistry),
      probes(transferSettings_, renderSettings_, texBake.getBakeEnvironment()), sourceInstances(sourceInstances_),
      envelopeInstances(envelopeInstances_)
{
    targetIntersectionSlot = extraDataRegistry.define(TexBakeSampleGenerator::TARGET_INTERSECTION,
        int32_t(sizeof(ShadingIntersection)));
}

bool STBakeSampleGenerator::generate(const SampleRequest& request, Ray& ray, ShadingIntersection& point,
    Intersection& hit, PassThreadData& threadData)
{
    MeshSearchElement element{};
    if (!texBake.sampleTexel(request, ray, point, element, hit, threadData)) {
        return false;
    }
    const auto sources = sourceInstances ? sourceInstances->find(point.instance) : TransferInstanceMap::const_iterator();
    if (!sourceInstances || sources == sourceInstances->end()) {
        writeTargetIntersection(point, targetIntersectionSlot, point);
        return true;
    }
    const std::set<const Instance*>* envelopes = probes.envelopesOf(envelopeInstances, point.instance);
    // Copied before the search, which takes point by reference, so the target's record can still
    // be written after a source is found.
    const ShadingIntersection target = point;
    if (probes.findSource(ray, point, hit, sources->second, envelopes, threadData)) {
        writeTargetIntersection(point, targetIntersectionSlot, target);
    }
    point.faceForward(ray.direction);
    return true;
}

} // namespace zr
