// The description of one gather: its kind, the frame of its hemisphere, its
// ray budget, how far rays reach and how indirect light fades, and how
// occlusion rays treat transparency and the shading point's own instance.
#pragma once

#include "platform/vec.h"
#include "schema/aosettings.h"

#include <cstdint>

namespace zr {

class Instance;

struct GatherSampleType {
    enum Value : uint32_t {
        Occlusion = 0,
        IndirectIllumination = 1,
        DynamicIllumination = 2,
        DirectDynamicIllumination = 3,
        IndirectDynamicIllumination = 4,
    };
};

// The frame the distributor's local hemisphere (around +Z) is laid in.
struct GatherSpace {
    enum Value : uint32_t {
        World = 0,
        Object = 1,
        Tangent = 2,
        SourceOrthonormal = 3,
        GeometricNormal = 4,
        Reflection = 5,
        Explicit = 6,
    };
};

// How occlusion rays treat hits on `selfInstance` (skipped, counted as open
// sky, or counted as occluders) is the AO settings' SelfOcclusionMode.

// Owned by the caller and read-only to the gather.
struct GatherParameters {
    uint32_t sampleType = GatherSampleType::DirectDynamicIllumination;
    uint32_t space = GatherSpace::Tangent;
    // Cells asked of the distributor; the prepass rays of the dynamic kinds.
    uint32_t minSamples = 128;
    // The ray budget a gather's set is made with: at most max(cell count,
    // maxSamples) rays.
    uint32_t maxSamples = 256;
    float maxRayLength = 1e8f;
    float attenuationStart = 0.0f;
    // 0 or less: no attenuation.
    float attenuationStop = 0.0f;
    float falloffExponent = 1e-5f;
    // Occlusion rays end here; a farther hit counts as open.
    float aoMaxDistance = 1e8f;
    float aoContrast = 1.0f;
    float aoScale = 1.0f;
    uint8_t obeyTransparency = 0;
    uint8_t clamp = 0;
    uint8_t cosWeighDynamic = 0;
    // Indirect gathers give directions at or below the shading normal's
    // tangent plane the horizon colour instead of a ray.
    uint8_t useHorizonColor = 0;
    float horizonColor[3] = {0.0f, 0.0f, 0.0f};
    // Rows X, Y, Z of the Explicit space.
    Vec3<float> frame[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    uint32_t selfOcclusion = SelfOcclusionMode::Enabled;
    const Instance* selfInstance = nullptr;
};

} // namespace zr
