#include "shading/analyticlights.h"

#include "photon/photoncreation.h"
#include "platform/log.h"
#include "platform/vecops.h"
#include "scene/transform.h"
#include "shading/attenuation.h"
#include "shading/colorops.h"
#include "shading/shadercontext.h"
#include "shading/shadowsampler.h"
#include "texture/texturefactory.h"

#include <algorithm>
#include <cmath>

namespace zr {

using namespace vecops;
using colorops::luminance;

namespace {

constexpr uint32_t SHADOW_DEPTH_LIMIT = 10;
constexpr float NO_DISTANCE_LIMIT = 3.4028235e38f;

uint32_t sampleCountOf(int32_t n)
{
    return uint32_t(std::max(n, 0));
}

Mtx4<float> inverseOf(const Mtx4<float>& m)
{
    Mtx4<float> inverse = m;
    inverse.invert();
    return inverse;
}

BoundingBox reachBox(const Vec3<float>& c, float reach)
{
    return BoundingBox(Vec3<float>(c.x - reach, c.y - reach, c.z - reach),
        Vec3<float>(c.x + reach, c.y + reach, c.z + reach));
}

Color times(const Color& c, const Color& s)
{
    return colorops::mul(c, s);
}

} // namespace

SimpleLightSourceBase::SimpleLightSourceBase(const std::string& name_, const LightScales& scales_)
    : LightSource(name_), scales(scales_)
{
}

SimpleLightSourceBase::~SimpleLightSourceBase()
{
    delete shadowSampler;
    delete photonEmitter;
}

float SimpleLightSourceBase::rayScale(const ShaderContext& context) const
{
    if (!context.ray || context.ray->type >= RAY_TYPE_COUNT) {
        return 1.0f;
    }
    return scales[context.ray->type];
}

void SimpleLightSourceBase::sampledShadowColor(Color& out, ShaderContext& context, float weight) const
{
    if (shadowSampler && (components & ComponentShadow) && context.shadowsEnabled()) {
        shadowSampler->sample(out, context, weight);
    } else {
        out = Color::WHITE;
    }
}

void SimpleLightSourceBase::createEmitter(PhotonObjectRequest& request, const Color& colour, float factor)
{
    request.power[0] = colour.r * factor;
    request.power[1] = colour.g * factor;
    request.power[2] = colour.b * factor;
    photonEmitter = createPhotonEmitter(request);
}

// Point light.

SimplePointLight::SimplePointLight(const Mtx4<float>& objectToWorld_, const Vec3<float>& position_, float reach,
    const Color& colour_, bool castShadows, AttenuationSettings* attenuation_, int32_t diffusePhotons,
    int32_t specularPhotons, float photonIntensity, int32_t shadowSamples, int32_t minShadowSamples,
    float shadowRadius, const std::vector<Color>& rampColors_, const std::vector<float>& rampPositions_,
    const LightScales& scales_, std::string name_)
    : SimpleLightSourceBase(name_, scales_), objectToWorld(objectToWorld_), worldToObject(inverseOf(objectToWorld_)),
      position(position_), colour(colour_), reachSquared(reach * reach), attenuation(attenuation_),
      rampColors(rampColors_), rampPositions(rampPositions_)
{
    setDiffuse(true);
    setSpecular(true);
    setCastShadows(castShadows);
    bounds = reachBox(position, reach);
    shadowSampler = new RTPointShadowSampler(this, position, shadowRadius, sampleCountOf(shadowSamples),
        sampleCountOf(minShadowSamples), SHADOW_DEPTH_LIMIT);
    PhotonObjectRequest request;
    request.kind = PhotonObjectRequest::OMNI_EMITTER;
    request.position = position;
    request.diffuseCount = diffusePhotons;
    request.specularCount = specularPhotons;
    createEmitter(request, colour, photonIntensity * 12.0f);
}

SimplePointLight::~SimplePointLight()
{
    delete attenuation;
}

void SimplePointLight::illuminate(Color& out, const Vec3<float>& p, const Vec3<float>&, ShaderContext& context,
    bool castShadows)
{
    float a = 1.0f;
    if (rampColors.empty()) {
        a = attenuation ? attenuation->attenuate(std::sqrt(lengthSquared(sub(p, position)))) : 1.0f;
        // At the light's own position an infinite attenuation times a
        // cosine of 0 would be no number: such a point receives black.
        if (!std::isfinite(a) || luminance(colour) * a < 0.0005f) {
            out = Color::BLACK;
            return;
        }
    }
    Color ramp = Color::WHITE;
    if (!rampColors.empty()) {
        LightSource::evaluateRampColor(ramp, std::sqrt(lengthSquared(applyPoint(worldToObject, p))), rampColors,
            rampPositions);
    }
    Color shadow = Color::WHITE;
    if (castShadows) {
        shadowColor(shadow, p, context, 1.0f);
    }
    out = colorops::mul(times(times(colour, ramp), shadow), a * rayScale(context));
}

void SimplePointLight::shadowColor(Color& out, const Vec3<float>&, ShaderContext& context, float weight)
{
    sampledShadowColor(out, context, weight);
}

float SimplePointLight::cosineFactor(const Vec3<float>& p, const Vec3<float>& n)
{
    return dot(normalized(sub(position, p)), n);
}

void SimplePointLight::getSpecularDirection(Vec3<float>& out, const Vec3<float>& p, const Vec3<float>&)
{
    out = normalized(sub(position, p));
}

void SimplePointLight::getDirection(Vec3<float>& out, const Vec3<float>& p)
{
    out = normalized(sub(position, p));
}

float SimplePointLight::getDistance(const Vec3<float>& p)
{
    return std::sqrt(lengthSquared(sub(position, p)));
}

bool SimplePointLight::affectsPoint(const Vec3<float>& p)
{
    if (!rampColors.empty()) {
        return lengthSquared(applyPoint(worldToObject, p)) < 1.0f;
    }
    return lengthSquared(sub(p, position)) < reachSquared;
}

// Spot light.

SimpleSpotLight::SimpleSpotLight(const Mtx4<float>& objectToWorld_, const Vec3<float>& position_, float reach,
    const Vec3<float>& direction_, const Color& colour_, bool castShadows, AttenuationSettings* attenuation_,
    int32_t diffusePhotons, int32_t specularPhotons, float photonIntensity, int32_t shadowSamples,
    int32_t minShadowSamples, float shadowRadius, float coneAngle, float penumbraAngle, float penumbraExponent_,
    const std::vector<Color>& rampColors_, const std::vector<float>& rampPositions_, const LightScales& scales_,
    const std::string& goboFile, TextureFactory* factory, std::string name_)
    : SimpleLightSourceBase(name_, scales_), attenuation(attenuation_), rampColors(rampColors_),
      rampPositions(rampPositions_), objectToWorld(objectToWorld_), worldToObject(inverseOf(objectToWorld_)),
      position(position_), direction(normalized(direction_)),
      localDirection(normalized(applyVector(worldToObject, direction))), colour(colour_),
      reachSquared(reach * reach), penumbraExponent(penumbraExponent_)
{
    setDiffuse(true);
    setSpecular(true);
    setCastShadows(castShadows);
    bounds = reachBox(position, reach);

    const double half = double(coneAngle) * M_PI / 180.0 * 0.5;
    const double penumbra = double(penumbraAngle) * M_PI / 180.0;
    const double outer = penumbra > 0.0 ? half + penumbra : half;
    const double width = penumbra > 0.0 ? penumbra : -penumbra;
    outerAngle = float(outer);
    penumbraWidth = float(width);
    cosOuter = float(std::cos(outer));
    cosInner = float(std::cos(outer - width));

    const float axisLength = std::sqrt(lengthSquared(applyVector(objectToWorld, Vec3<float>(0.0f, 1.0f, 0.0f))));
    goboU = mul(applyVector(objectToWorld, Vec3<float>(1.0f, 0.0f, 0.0f)), 1.0f / axisLength);
    goboV = mul(applyVector(objectToWorld, Vec3<float>(0.0f, 0.0f, 1.0f)), 1.0f / axisLength);
    goboScale = float(1.0 / (2.0 * std::tan(outer)));
    if (!goboFile.empty()) {
        gobo = factory ? factory->getTexture(goboFile, TEXTURE_EWA) : nullptr;
        if (gobo) {
            hasGobo = true;
        } else {
            logMessage(LOG_ERROR, 3, "Gobo file %s failed to load", goboFile.c_str());
        }
    }

    shadowSampler = new RTPointShadowSampler(this, position, shadowRadius, sampleCountOf(shadowSamples),
        sampleCountOf(minShadowSamples), SHADOW_DEPTH_LIMIT);
    PhotonObjectRequest request;
    request.kind = PhotonObjectRequest::CONE_EMITTER;
    request.position = position;
    request.direction = direction;
    request.coneAngle = coneAngle;
    request.diffuseCount = diffusePhotons;
    request.specularCount = specularPhotons;
    createEmitter(request, colour, photonIntensity * 12.0f);
}

SimpleSpotLight::~SimpleSpotLight()
{
    delete gobo;
    delete attenuation;
}

void SimpleSpotLight::illuminate(Color& out, const Vec3<float>& p, const Vec3<float>&, ShaderContext& context,
    bool castShadows)
{
    const Vec3<float> q = applyPoint(worldToObject, p);
    const float cosA = dot(normalized(q), localDirection);
    if (cosA < cosOuter) {
        out = Color::BLACK;
        return;
    }
    float a = 1.0f;
    if (rampColors.empty()) {
        a = attenuation ? attenuation->attenuate(std::sqrt(lengthSquared(sub(p, position)))) : 1.0f;
        if (!std::isfinite(a) || luminance(colour) * a < 0.0005f) {
            out = Color::BLACK;
            return;
        }
    }
    float f = 1.0f;
    if (cosA < cosInner) {
        const float t = (cosA - cosInner) / (cosOuter - cosInner);
        f = std::pow(1.0f - t, penumbraExponent);
    }
    Color ramp = Color::WHITE;
    if (!rampColors.empty()) {
        LightSource::evaluateRampColor(ramp, std::sqrt(lengthSquared(q)), rampColors, rampPositions);
    }
    Color C = colorops::mul(times(ramp, colour), a * f * rayScale(context));
    if (hasGobo) {
        const Vec3<float> L = normalized(sub(p, position));
        const float w = 1.0f / dot(direction, L);
        const Vec2<float> uv(dot(goboU, L) * w * goboScale - 0.5f, dot(goboV, L) * w * goboScale - 0.5f);
        Vec2<float> dTdx, dTdy;
        context.getTextureDerivatives(dTdx, dTdy, Vec2<float>(1.0f, 1.0f));
        C = times(C, gobo->lookup(uv, dTdx, dTdy));
    }
    if (castShadows) {
        Color shadow;
        shadowColor(shadow, p, context, 1.0f);
        C = times(C, shadow);
    }
    out = C;
}

void SimpleSpotLight::shadowColor(Color& out, const Vec3<float>&, ShaderContext& context, float weight)
{
    sampledShadowColor(out, context, weight);
}

float SimpleSpotLight::cosineFactor(const Vec3<float>& p, const Vec3<float>& n)
{
    return dot(normalized(sub(position, p)), n);
}

void SimpleSpotLight::getSpecularDirection(Vec3<float>& out, const Vec3<float>& p, const Vec3<float>&)
{
    out = normalized(sub(position, p));
}

void SimpleSpotLight::getDirection(Vec3<float>& out, const Vec3<float>& p)
{
    out = normalized(sub(position, p));
}

bool SimpleSpotLight::affectsPoint(const Vec3<float>& p)
{
    if (!rampColors.empty()) {
        return lengthSquared(applyPoint(worldToObject, p)) < 1.0f;
    }
    return lengthSquared(sub(p, position)) < reachSquared;
}

// Directional light.

SimpleDirectionalLight::SimpleDirectionalLight(const Vec3<float>& direction, const Color& colour_, bool castShadows,
    int32_t diffusePhotons, int32_t specularPhotons, float photonIntensity, int32_t shadowSamples,
    int32_t minShadowSamples, float shadowAngle, const LightScales& scales_, std::string name_)
    : SimpleLightSourceBase(name_, scales_), towardsLight(neg(normalized(direction))), colour(colour_)
{
    setDiffuse(true);
    setSpecular(true);
    setCastShadows(castShadows);
    shadowSampler = new RTDirectionalShadowSampler(this, direction, shadowAngle, sampleCountOf(shadowSamples),
        sampleCountOf(minShadowSamples), SHADOW_DEPTH_LIMIT, NO_DISTANCE_LIMIT);
    PhotonObjectRequest request;
    request.kind = PhotonObjectRequest::DIRECTIONAL_EMITTER;
    request.direction = direction;
    request.diffuseCount = diffusePhotons;
    request.specularCount = specularPhotons;
    createEmitter(request, colour, photonIntensity * 300.0f);
}

void SimpleDirectionalLight::illuminate(Color& out, const Vec3<float>& p, const Vec3<float>&, ShaderContext& context,
    bool castShadows)
{
    Color C = colorops::mul(colour, rayScale(context));
    if (castShadows) {
        Color shadow;
        shadowColor(shadow, p, context, 1.0f);
        C = times(C, shadow);
    }
    out = C;
}

void SimpleDirectionalLight::shadowColor(Color& out, const Vec3<float>&, ShaderContext& context, float weight)
{
    sampledShadowColor(out, context, weight);
}

float SimpleDirectionalLight::cosineFactor(const Vec3<float>&, const Vec3<float>& n)
{
    return dot(towardsLight, n);
}

void SimpleDirectionalLight::getSpecularDirection(Vec3<float>& out, const Vec3<float>&, const Vec3<float>&)
{
    out = towardsLight;
}

void SimpleDirectionalLight::getDirection(Vec3<float>& out, const Vec3<float>&)
{
    out = towardsLight;
}

// Ambient light.

SimpleAmbientLight::SimpleAmbientLight(const Color& colour_, const LightScales& scales_, std::string name_)
    : SimpleLightSourceBase(name_, scales_), colour(colour_)
{
    setCastShadows(false);
    setAmbient(true);
}

void SimpleAmbientLight::illuminate(Color& out, const Vec3<float>&, const Vec3<float>&, ShaderContext& context, bool)
{
    out = colorops::mul(colour, rayScale(context));
}

} // namespace zr
