// Shadow samplers: the transmission from a light to a context's shading
// point, averaged over stratified shadow rays towards the light's disc or
// square. The light owns its sampler; samplers are read-only while
// rendering.
#pragma once

#include "platform/color.h"
#include "platform/mtx4.h"
#include "platform/vec.h"

#include <cstdint>

namespace zr {

class LightSource;
class ShaderContext;

class ShadowSampler {
public:
    explicit ShadowSampler(LightSource* light_) : light(light_) {}
    virtual ~ShadowSampler() = default;
    ShadowSampler(const ShadowSampler&) = delete;
    ShadowSampler& operator=(const ShadowSampler&) = delete;

    // Between black (occluded) and white; quality above 1 counts as 1.
    virtual Color& sample(Color& out, ShaderContext& context, float quality) const = 0;

    // Not owned.
    LightSource* light;
};

// The ray count of a sampler of `sampleCount` at quality q: one at a
// secondary context, else sampleCount sqrt(min(q, 1)) within the render
// settings' minShadowRays and maxShadowRays, at least 1.
uint32_t shadowRayCount(const ShaderContext& context, uint32_t sampleCount, float quality);

// Directional and window lights: a cone of `angle` degrees around the
// reverse of the direction of travel, out to an optional plane.
class RTDirectionalShadowSampler final : public ShadowSampler {
public:
    static constexpr float NO_PLANE = 3.40282347e38f;

    // The second count is not used by sampling.
    RTDirectionalShadowSampler(LightSource* light, const Vec3<float>& direction, float angleDegrees,
        uint32_t sampleCount, uint32_t secondCount, uint32_t maxDepth, float planeDistance);

    Color& sample(Color& out, ShaderContext& context, float quality) const override;

    Vec3<float> direction;
    float spread;
    uint32_t sampleCount;
    uint32_t maxDepth;
    float planeDistance;
};

// Point and spot lights: a disc of `radius` around the centre, facing the
// shading point.
class RTPointShadowSampler final : public ShadowSampler {
public:
    RTPointShadowSampler(LightSource* light, const Vec3<float>& centre, float radius, uint32_t sampleCount,
        uint32_t secondCount, uint32_t maxDepth);

    Color& sample(Color& out, ShaderContext& context, float quality) const override;

    Vec3<float> centre;
    float radius;
    uint32_t sampleCount;
    uint32_t maxDepth;
};

// Area lights: the square [-1, 1]^2 of the light's placement, or the part
// of it above the shading point's horizon.
class RTAreaShadowSampler final : public ShadowSampler {
public:
    RTAreaShadowSampler(LightSource* light, const Mtx4<float>& transform, uint32_t sampleCount,
        uint32_t secondCount, uint32_t maxDepth);

    // Above the horizon of the context's shading normal.
    Color& sample(Color& out, ShaderContext& context, float quality) const override;
    // The transmission over the part of the square above the plane through
    // the shading point with normal `horizon`, sampled uniformly by area and
    // stratified where the plane cuts the square; elsewhere over the whole
    // square, at the points taken without a horizon.
    Color& sampleAbove(Color& out, ShaderContext& context, float quality, const Vec3<float>& horizon) const;

    Mtx4<float> transform;
    uint32_t sampleCount;
    uint32_t maxDepth;
};

} // namespace zr
