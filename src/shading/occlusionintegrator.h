// The ambient-occlusion integrators as the occlusion shader uses them: the
// plain one, and the adaptive one with its occlusion cache. The integrators'
// library makes them through the creation hook below.
#pragma once

#include "platform/vec.h"
#include "scene/boundingbox.h"
#include "schema/aosettings.h"

#include <string>

namespace zr {

class GatherEventHandler;
class ShaderContext;

class OcclusionIntegrator {
public:
    OcclusionIntegrator() = default;
    virtual ~OcclusionIntegrator() = default;
    OcclusionIntegrator(const OcclusionIntegrator&) = delete;
    OcclusionIntegrator& operator=(const OcclusionIntegrator&) = delete;

    // A maximum distance of 0 or less becomes the box's diagonal. True.
    virtual bool prepareSceneBounds(const BoundingBox& sceneBounds) = 0;
    // The adaptive integrator registers its cache's callbacks under the
    // name; the plain one has none.
    virtual void registerCallbacks(GatherEventHandler& handler, const std::string& name)
    {
        (void)handler;
        (void)name;
    }
    // The occlusion at the context's shading point and the unit bent normal.
    virtual void computeOcclusion(ShaderContext& context, float& occlusion, Vec3<float>& bentNormal) = 0;
};

// Makes the adaptive integrator when the settings' aoAdaptive is set, else
// the plain one, configured from the settings; owned by the caller. Set by
// registerCreationHooks() at start-up; null until then.
inline OcclusionIntegrator* (*occlusionIntegratorHook)(const AOSettingsBase& settings) = nullptr;

} // namespace zr
