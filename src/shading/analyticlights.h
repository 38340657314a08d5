// The analytic lights of a scene: point, spot (with an optional gobo image),
// directional and the global ambient light, on a base that scales every
// colour by the type of the ray that reached the shaded point.
#pragma once

#include "platform/mtx4.h"
#include "scene/lightsource.h"
#include "scene/ray.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class AttenuationSettings;
class TextureFactory;
class ZRTexture;
struct PhotonObjectRequest;

// One factor per ray type, indexed by Ray::type.
using LightScales = std::array<float, RAY_TYPE_COUNT>;

// The lights below, the area and the window light. Deletes the shadow
// sampler and the photon emitter its light made.
class SimpleLightSourceBase : public LightSource {
public:
    SimpleLightSourceBase(const std::string& name, const LightScales& scales);
    ~SimpleLightSourceBase() override;

    // Every kind answers black.
    Color& getColor(Color& out) override { return out = Color::BLACK; }

    // The factor of the context's light scale ray type where it names one,
    // else of its ray's type (1 without a ray).
    float rayScale(const ShaderContext& context) const;
    float scaleForRayType(uint32_t rayType) const override
    {
        return rayType < RAY_TYPE_COUNT ? scales[rayType] : 1.0f;
    }
    // Whether the light casts shadows through a sampler and the context
    // takes them.
    bool tracesShadows(const ShaderContext& context) const;
    // The sampler's transmission when the light traces shadows, else white.
    void sampledShadowColor(Color& out, ShaderContext& context, float weight) const;
    // The photon emitter the creation hook makes of the request, with a
    // power of the colour's r, g and b times `factor`; none without a hook.
    void createEmitter(PhotonObjectRequest& request, const Color& colour, float factor);

    // c times the transmission towards the light when shadows are asked
    // for (at weight 1), else c.
    Color shadowed(const Color& c, const Vec3<float>& point, ShaderContext& context, bool castShadows);
    // The inverse of the placement (the placement itself when singular).
    static Mtx4<float> inverseOf(const Mtx4<float>& m);
    // The cube of half side `reach` around c.
    static BoundingBox reachBox(const Vec3<float>& c, float reach);

    LightScales scales;
};

// Point and spot lights: a position with a reach, or a colour ramp over
// the light's local unit sphere, and shadow rays towards a disc.
class LocalLightBase : public SimpleLightSourceBase {
public:
    // Takes over the attenuation.
    LocalLightBase(const std::string& name, const LightScales& scales, const Mtx4<float>& objectToWorld,
        const Vec3<float>& position, float reach, const Color& colour, bool castShadows,
        AttenuationSettings* attenuation, const std::vector<Color>& rampColors,
        const std::vector<float>& rampPositions, float shadowRadius, int32_t shadowSamples,
        int32_t minShadowSamples);
    ~LocalLightBase() override;

    void shadowColor(Color& out, const Vec3<float>& point, ShaderContext& context, float weight) override;
    float cosineFactor(const Vec3<float>& point, const Vec3<float>& normal) override;
    void getSpecularDirection(Vec3<float>& out, const Vec3<float>& point, const Vec3<float>& reflection) override;
    std::vector<Vec3<float>> emitterCorners() const override { return {position}; }
    void getDirection(Vec3<float>& out, const Vec3<float>& point) override;
    // Inside the local unit sphere with a ramp, else within the reach.
    bool affectsPoint(const Vec3<float>& point) override;

    // The attenuation at the point without a ramp (1 with one); false when
    // the point is to receive black: the attenuated colour is too dim, or
    // the attenuation is no finite number (at the light's own position an
    // infinite attenuation times a cosine of 0 would put NaN into sums).
    bool attenuationAt(const Vec3<float>& point, float& a) const;
    // The ramp's colour at the local distance; white without a ramp.
    Color rampAt(float localDistance) const;

    Mtx4<float> objectToWorld;
    Mtx4<float> worldToObject;
    Vec3<float> position;
    Color colour;
    float reachSquared;
    AttenuationSettings* attenuation;
    std::vector<Color> rampColors;
    std::vector<float> rampPositions;
};

class SimplePointLight final : public LocalLightBase {
public:
    // Takes over the attenuation.
    SimplePointLight(const Mtx4<float>& objectToWorld, const Vec3<float>& position, float reach,
        const Color& colour, bool castShadows, AttenuationSettings* attenuation, int32_t diffusePhotons,
        int32_t specularPhotons, float photonIntensity, int32_t shadowSamples, int32_t minShadowSamples,
        float shadowRadius, const std::vector<Color>& rampColors, const std::vector<float>& rampPositions,
        const LightScales& scales, std::string name);

    void illuminate(Color& out, const Vec3<float>& point, const Vec3<float>& normal, ShaderContext& context,
        bool castShadows) override;
    float getDistance(const Vec3<float>& point) override;
};

class SimpleSpotLight final : public LocalLightBase {
public:
    // Takes over the attenuation; loads the gobo (EWA) when a path is given.
    SimpleSpotLight(const Mtx4<float>& objectToWorld, const Vec3<float>& position, float reach,
        const Vec3<float>& direction, const Color& colour, bool castShadows, AttenuationSettings* attenuation,
        int32_t diffusePhotons, int32_t specularPhotons, float photonIntensity, int32_t shadowSamples,
        int32_t minShadowSamples, float shadowRadius, float coneAngle, float penumbraAngle, float penumbraExponent,
        const std::vector<Color>& rampColors, const std::vector<float>& rampPositions, const LightScales& scales,
        const std::string& goboFile, TextureFactory* factory, std::string name);
    ~SimpleSpotLight() override;

    void illuminate(Color& out, const Vec3<float>& point, const Vec3<float>& normal, ShaderContext& context,
        bool castShadows) override;

    // Unit; the light shines along it.
    Vec3<float> direction;
    // The direction in the light's own frame, where the cone is tested.
    Vec3<float> localDirection;
    // Radians.
    float outerAngle;
    float cosOuter;
    // Radians, never negative.
    float penumbraWidth;
    float penumbraExponent;
    float cosInner;
    bool hasGobo = false;
    // Owned.
    ZRTexture* gobo = nullptr;
    Vec3<float> goboU;
    Vec3<float> goboV;
    float goboScale;
};

class SimpleDirectionalLight final : public SimpleLightSourceBase {
public:
    SimpleDirectionalLight(const Vec3<float>& direction, const Color& colour, bool castShadows,
        int32_t diffusePhotons, int32_t specularPhotons, float photonIntensity, int32_t shadowSamples,
        int32_t minShadowSamples, float shadowAngle, const LightScales& scales, std::string name);

    void illuminate(Color& out, const Vec3<float>& point, const Vec3<float>& normal, ShaderContext& context,
        bool castShadows) override;
    void shadowColor(Color& out, const Vec3<float>& point, ShaderContext& context, float weight) override;
    float cosineFactor(const Vec3<float>& point, const Vec3<float>& normal) override;
    void getSpecularDirection(Vec3<float>& out, const Vec3<float>& point, const Vec3<float>& reflection) override;
    void getDirection(Vec3<float>& out, const Vec3<float>& point) override;

    // Unit, the negated direction of travel.
    Vec3<float> towardsLight;
    Color colour;
};

// Light from no direction, without shadows, scaled per ray type.
class SimpleAmbientLight final : public SimpleLightSourceBase {
public:
    SimpleAmbientLight(const Color& colour, const LightScales& scales, std::string name);

    void illuminate(Color& out, const Vec3<float>& point, const Vec3<float>& normal, ShaderContext& context,
        bool castShadows) override;
    float cosineFactor(const Vec3<float>&, const Vec3<float>&) override { return 1.0f; }
    void getSpecularDirection(Vec3<float>& out, const Vec3<float>&, const Vec3<float>&) override
    {
        out = Vec3<float>(0.0f, 1.0f, 0.0f);
    }

    Color colour;
};

} // namespace zr
