// The search of a surface transfer for the source surface of one target
// point: probes along and against the target's normal, optionally starting
// from an envelope mesh, pick one hit by the selection mode and turn it into
// the shading record. Shared by the texel and the vertex transfers.
#pragma once

#include "intersect/intersection.h"
#include "platform/vec.h"
#include "scene/extradata.h"
#include "scene/ray.h"
#include "shading/shadingintersection.h"

#include <cstring>
#include <map>
#include <set>

namespace zr {

class ConstantEnvironmentShader;
class Instance;
class PassThreadData;
class RenderSettingsBase;
class SurfaceTransferSettingsBase;

// Target instance -> the instances searched for it.
using TransferInstanceMap = std::map<const Instance*, std::set<const Instance*>>;

// Copies `record` into the point's extra-data entry `slot`, when the point
// has a block with that entry: the passes find the target surface there.
inline void writeTargetIntersection(const ShadingIntersection& point, int32_t slot, const ShadingIntersection& record)
{
    if (!point.extraData) {
        return;
    }
    if (unsigned char* entry = point.extraData->getEntry(slot)) {
        std::memcpy(entry, &record, sizeof(record));
    }
}

class TransferProbeSearch {
public:
    // Borrows both settings records and the background shader.
    TransferProbeSearch(const SurfaceTransferSettingsBase& transferSettings, const RenderSettingsBase& renderSettings,
        const ConstantEnvironmentShader* background);

    // One probe: its ray, initialised as a primary ray, and its hit.
    struct Probe {
        Ray ray;
        Intersection hit;
        bool missed() const { return hit.t < 0.0f; }
    };

    // The envelope set of `target` when envelopes are in use, else null.
    const std::set<const Instance*>* envelopesOf(const TransferInstanceMap* envelopes, const Instance* target) const;

    // The search from the target point; true when the record holds a
    // surface to shade. Without envelopes a failed search gives the ray the
    // background shader.
    bool findSource(Ray& ray, ShadingIntersection& point, Intersection& hit, const std::set<const Instance*>& sources,
        const std::set<const Instance*>* envelopes, PassThreadData& threadData) const;
    // Traces from start + direction * bias, stepping past rejected hits up
    // to `maxRayDepth` times; the hit distance stays -1 when nothing is
    // accepted.
    void traceProbe(Probe& probe, const Vec3<float>& start, const Vec3<float>& direction, float range, float bias,
        const Vec3<float>& targetNormal, const std::set<const Instance*>& instances, PassThreadData& threadData) const;
    // True for the forward probe.
    bool chooseProbe(const Intersection& backward, const Intersection& forward, const Vec3<float>& targetNormal) const;
    bool acceptProbe(Probe& probe, ShadingIntersection& point, const Vec3<float>& targetNormal,
        PassThreadData& threadData) const;

private:
    void initProbe(Probe& probe, const Ray& sampleRay) const;
    bool acceptHit(const Intersection& hit, Ray& probeRay, const Vec3<float>& targetNormal,
        const std::set<const Instance*>& instances, PassThreadData& threadData) const;

    const SurfaceTransferSettingsBase* transferSettings;
    const RenderSettingsBase* renderSettings;
    const ConstantEnvironmentShader* background;
};

} // namespace zr
