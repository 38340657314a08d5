// The base of every light: its name, its number in the light set, the word
// of shading components it contributes, its influence box and the slots
// through which shading asks it for light.
#pragma once

#include "platform/color.h"
#include "platform/vec.h"
#include "scene/boundingbox.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class PhotonEmitter;
class ShaderContext;
class ShadowSampler;

// Shading component masks, shared by the lights' words and the passes'
// masks.
constexpr uint32_t ComponentDiffuse = 0x1;
constexpr uint32_t ComponentSpecular = 0x2;
constexpr uint32_t ComponentAmbient = 0x4;
constexpr uint32_t ComponentReflection = 0x8;
constexpr uint32_t ComponentRefraction = 0x10;
constexpr uint32_t ComponentSubsurface = 0x20;
constexpr uint32_t ComponentShadow = 0x40;
constexpr uint32_t ComponentIncandescence = 0x80;
constexpr uint32_t ComponentIndirect = 0x100;
constexpr uint32_t ComponentAll = 0xFFFFFFFFu;
constexpr uint32_t ComponentNone = 0x0;

class LightSource {
public:
    explicit LightSource(const std::string& name);
    // Deletes nothing but the name: a light kind deletes its own sampler.
    virtual ~LightSource() = default;
    LightSource(const LightSource&) = delete;
    LightSource& operator=(const LightSource&) = delete;

    // The light arriving at the point; unshadowed when castShadows is false.
    virtual void illuminate(Color& out, const Vec3<float>& point, const Vec3<float>& normal, ShaderContext& context,
        bool castShadows) = 0;
    // The fraction of the light that reaches the point; white here.
    virtual void shadowColor(Color& out, const Vec3<float>& point, ShaderContext& context, float weight);
    // Lights whose weight is not above 0 are skipped by the light sums.
    virtual float cosineFactor(const Vec3<float>& point, const Vec3<float>& normal) = 0;
    // The weight in which a part of the light behind the normal's horizon
    // subtracts instead of adding nothing; the cosine factor of the lights
    // whose factor does not clip at the horizon.
    virtual float signedCosineFactor(const Vec3<float>& point, const Vec3<float>& normal)
    {
        return cosineFactor(point, normal);
    }
    // Unit direction towards the light for a highlight seen along the
    // reflection direction.
    virtual void getSpecularDirection(Vec3<float>& out, const Vec3<float>& point,
        const Vec3<float>& reflection) = 0;
    // Unit direction from the point towards the light; (0, 1, 0) here.
    virtual void getDirection(Vec3<float>& out, const Vec3<float>& point);
    // Distance to the light; -1 (no finite distance) here.
    virtual float getDistance(const Vec3<float>& point);
    // A colour of the light kind; every kind answers black.
    virtual Color& getColor(Color& out) = 0;
    // Shadowed and unshadowed colour in one call.
    virtual void illuminateShadowed(const Vec3<float>& point, const Vec3<float>& normal, ShaderContext& context,
        Color& out, Color& unshadowed);
    // Where the light emits from, in world space: its one point (a point
    // or spot light), or the corners of its rectangle in order; none here
    // (a light without a place: directional, ambient, an environment).
    virtual std::vector<Vec3<float>> emitterCorners() const { return {}; }
    // Whether the point lies in the light's volume of influence; true here.
    virtual bool affectsPoint(const Vec3<float>& point);
    // The factor its light takes where a ray of that type reached the lit
    // point (Ray::type); 1 here.
    virtual float scaleForRayType(uint32_t rayType) const
    {
        (void)rayType;
        return 1.0f;
    }

    void setDiffuse(bool on) { setComponent(ComponentDiffuse, on); }
    void setSpecular(bool on) { setComponent(ComponentSpecular, on); }
    void setAmbient(bool on) { setComponent(ComponentAmbient, on); }
    void setIndirect(bool on) { setComponent(ComponentIndirect, on); }
    void setCastShadows(bool on) { setComponent(ComponentShadow, on); }

    const std::string& getName() const { return name; }

    // The colour of a ramp at t; `positions` holds one ascending position
    // per colour.
    static Color& evaluateRampColor(Color& out, float t, const std::vector<Color>& colors,
        const std::vector<float>& positions);

    std::string name;
    // Number in the light set; the bit of the light-link vectors.
    uint32_t index = 0;
    uint32_t components = ComponentNone;
    uint8_t flag = 0;
    BoundingBox bounds;
    // Set and deleted by the light kinds that trace shadow rays.
    ShadowSampler* shadowSampler = nullptr;
    // Set by lights that emit photons.
    PhotonEmitter* photonEmitter = nullptr;
    // Digests (LightDigest) of what determines the light it gives (its
    // kind, colour, intensity, placement, cone, area, attenuation and
    // shadows), apart from its name, links and per-ray scales, and of its
    // photons' power; 0 where its maker gave none. Files record them.
    uint64_t lightDigest = 0;
    uint64_t photonDigest = 0;
    // The first digest in the form files recorded before it left out what
    // changes no light (the shadow samples, a turn of a light that gives
    // the same light every way): such files are compared by it. 0 where
    // its maker gave none.
    uint64_t earlierLightDigest = 0;

private:
    void setComponent(uint32_t mask, bool on) { components = on ? (components | mask) : (components & ~mask); }
};

} // namespace zr
