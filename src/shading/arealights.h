// Rectangular lights: the one-sided area light with soft shadows and the
// irradiance form factor of its rectangle, and the window light, an opening
// that lets light fall in like sunlight and spread past its edges.
#pragma once

#include "shading/analyticlights.h"

namespace zr {

// The rectangle of both lights is T + s X + t Y, s and t in [-1, 1], for the
// matrix columns X, Y and translation T; it emits along normalise(-Z). The
// two share their shadow, direction, distance and reach slots.
class RectangleLightBase : public SimpleLightSourceBase {
public:
    // Takes over the attenuation. Corners c0 = T - X - Y, c1 = T + X - Y,
    // c2 = T + X + Y, c3 = T - X + Y.
    RectangleLightBase(const std::string& name, const LightScales& scales, const Mtx4<float>& objectToWorld,
        float reach, const Color& colour, bool castShadows, AttenuationSettings* attenuation);
    ~RectangleLightBase() override;

    void shadowColor(Color& out, const Vec3<float>& point, ShaderContext& context, float weight) override;
    // Towards the point of the rectangle nearest to where the reflected ray
    // meets its plane.
    void getSpecularDirection(Vec3<float>& out, const Vec3<float>& point, const Vec3<float>& reflection) override;
    void getDirection(Vec3<float>& out, const Vec3<float>& point) override;
    float getDistance(const Vec3<float>& point) override;
    bool affectsPoint(const Vec3<float>& point) override;
    std::vector<Vec3<float>> emitterCorners() const override
    {
        return {corners[0], corners[1], corners[2], corners[3]};
    }

    // The point's height in front of the plane; negative behind it.
    float heightOf(const Vec3<float>& point) const;
    // The attenuation at the point's distance from T.
    float attenuationAt(const Vec3<float>& point) const;

    Mtx4<float> objectToWorld;
    Mtx4<float> worldToObject;
    Vec3<float> position;
    Vec3<float> normal;
    Vec3<float> corners[4];
    Color colour;
    float reachSquared;
    AttenuationSettings* attenuation;
};

class SimpleAreaLight final : public RectangleLightBase {
public:
    // Takes over the attenuation. The position is the matrix's translation.
    SimpleAreaLight(const Mtx4<float>& objectToWorld, const Vec3<float>& position, float reach, const Color& colour,
        bool castShadows, AttenuationSettings* attenuation, int32_t diffusePhotons, int32_t specularPhotons,
        float photonIntensity, int32_t shadowSamples, int32_t minShadowSamples, const LightScales& scales,
        bool clampToIntensity, std::string name);

    // Shadowed over the part of the rectangle above the normal's horizon.
    void illuminate(Color& out, const Vec3<float>& point, const Vec3<float>& normal, ShaderContext& context,
        bool castShadows) override;
    // 10 times the integral of cos cos / d^2 over the part of the rectangle
    // above the normal's horizon, 10 pi times the form factor of what the
    // point sees; 0 behind the light.
    float cosineFactor(const Vec3<float>& point, const Vec3<float>& normal) override;
    // Lambert's sum over the whole rectangle, x 5: the part behind the
    // horizon subtracts, down to -0.99999.
    float signedCosineFactor(const Vec3<float>& point, const Vec3<float>& normal) override;

    // Kept, read by nothing.
    bool clampToIntensity;
};

class SimpleWindowLight final : public RectangleLightBase {
public:
    // Takes over the attenuation. The spread is the full angle in degrees.
    SimpleWindowLight(const Mtx4<float>& objectToWorld, const Vec3<float>& position, float reach,
        const Color& colour, bool castShadows, AttenuationSettings* attenuation, int32_t diffusePhotons,
        int32_t specularPhotons, float photonIntensity, int32_t shadowSamples, int32_t minShadowSamples,
        const LightScales& scales, float spreadAngle, std::string name);

    void illuminate(Color& out, const Vec3<float>& point, const Vec3<float>& normal, ShaderContext& context,
        bool castShadows) override;
    // Like a directional light along the window's normal; 0 behind it.
    float cosineFactor(const Vec3<float>& point, const Vec3<float>& normal) override;

    // Local -x, +x, -y, +y.
    Vec3<float> sideAxes[4];
    Vec3<float> cutoffPlanes[4];
    // Radians.
    float halfSpread;
    float tanHalfSpread;
};

} // namespace zr
