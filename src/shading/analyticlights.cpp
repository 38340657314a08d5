/*
 * Computes the colour that point, spot, directional and ambient lights send to a shaded point. The
 * constructors do the one-off work, such as inverting the placement, making the shadow sampler and
 * photon emitter and deriving cone and gobo values, which the later calls only read. Illumination
 * rejects dark points first, then applies ramp, ray type scale and gobo, and asks for shadows
 * last, so a rejected point costs no shadow sampling. The surface cosine is not in that colour;
 * cosineFactor returns it separately.
 */
#include "shading/analyticlights.h"

#include "platform/log.h"
#include "platform/vecops.h"
#include "scene/transform.h"
#include "shading/attenuation.h"
#include "shading/colorops.h"
#include "shading/photoncreation.h"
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
// The largest finite float. A directional light has no position at which a shadow ray could end.
constexpr float NO_DISTANCE_LIMIT = 3.4028235e38f;

// Negative counts become 0; a bare cast would turn -1 into 4294967295 samples.
uint32_t sampleCountOf(int32_t n)
{
    return uint32_t(std::max(n, 0));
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

// Runs after the derived destructors, so the sampler, which was given the light's pointer, must
// not call into the derived light while it is deleted. The ambient light makes neither object and
// relies on both pointers starting as null.
SimpleLightSourceBase::~SimpleLightSourceBase()
{
    delete shadowSampler;
    delete photonEmitter;
}

float SimpleLightSourceBase::rayScale(const ShaderContext& context) const
{
    // A ray type named by the context wins over the ray's own type. This path is range checked in
    // scaleForRayType, which answers 1 for a type outside the table.
    if (context.lightScaleRayType != ShaderContext::OWN_RAY_TYPE) {
        return scaleForRayType(context.lightScaleRayType);
    }
    // The null test has to come first, and the range test keeps the index below inside scales.
    if (!context.ray || context.ray->type >= RAY_TYPE_COUNT) {
        return 1.0f;
    }
    return scales[context.ray->type];
}

bool SimpleLightSourceBase::tracesShadows(const ShaderContext& context) const
{
    return shadowSampler && (components & ComponentShadow) && context.shadowsEnabled();
}

// The result is a factor for the light's colour, so white leaves the colour unchanged.
void SimpleLightSourceBase::sampledShadowColor(Color& out, ShaderContext& context, float weight) const
{
    if (tracesShadows(context)) {
        shadowSampler->sample(out, context, weight);
    } else {
        out = Color::WHITE;
    }
}

// Reaches the sampler through the virtual shadowColor of the actual light. The lights here ignore
// the point passed to it and hand on only the context and weight, so the context must already
// describe the same point as p.
Color SimpleLightSourceBase::shadowed(const Color& c, const Vec3<float>& p, ShaderContext& context, bool castShadows)
{
    if (!castShadows) {
        return c;
    }
    Color shadow;
    shadowColor(shadow, p, context, 1.0f);
    return colorops::mul(c, shadow);
}

Mtx4<float> SimpleLightSourceBase::inverseOf(const Mtx4<float>& m)
{
    Mtx4<float> inverse = m;
    inverse.invert();
    return inverse;
}

BoundingBox SimpleLightSourceBase::reachBox(const Vec3<float>& c, float reach)
{
    return BoundingBox(Vec3<float>(c.x - reach, c.y - reach, c.z - reach),
        Vec3<float>(c.x + reach, c.y + reach, c.z + reach));
}

// Fills in only the power; kind, placement and photon counts must be set by the caller beforehand.
// Call it once per light, since a second call would overwrite the first emitter's pointer without
// deleting it. With red 0.5 and a factor of 24, power[0] is 12.
void SimpleLightSourceBase::createEmitter(PhotonObjectRequest& request, const Color& colour, float factor)
{
    request.power[0] = colour.r * factor;
    request.power[1] = colour.g * factor;
    request.power[2] = colour.b * factor;
    photonEmitter = createPhotonEmitter(request);
}

// Point and spot lights.

LocalLightBase::LocalLightBase(const std::string& name_, const LightScales& scales_,
    const Mtx4<float>& objectToWorld_, const Vec3<float>& position_, float reach, const Color& colour_,
    bool castShadows, AttenuationSettings* attenuation_, const std::vector<Color>& rampColors_,
    const std::vector<float>& rampPositions_, float shadowRadius, int32_t shadowSamples, int32_t minShadowSamples)
    : SimpleLightSourceBase(name_, scales_), objectToWorld(objectToWorld_), worldToObject(inverseOf(objectToWorld_)),
      position(position_), colour(colour_), reachSquared(reach * reach), attenuation(attenuation_),
      rampColors(rampColors_), rampPositions(rampPositions_)
{
    setDiffuse(true);
    setSpecular(true);
    setCastShadows(castShadows);
    bounds = reachBox(position, reach);
    // Made in the body because it takes the position, which the initialisers have set by now. The
    // base class deletes it.
    shadowSampler = new RTPointShadowSampler(this, position, shadowRadius, sampleCountOf(shadowSamples),
        sampleCountOf(minShadowSamples), SHADOW_DEPTH_LIMIT);
}

LocalLightBase::~LocalLightBase()
{
    delete attenuation;
}

bool LocalLightBase::attenuationAt(const Vec3<float>& p, float& a) const
{
    a = 1.0f;
    // A ramp replaces the attenuation altogether, including the dimness test, so the point is
    // accepted with a factor of 1.
    if (!rampColors.empty()) {
        return true;
    }
    a = attenuation ? attenuation->attenuate(std::sqrt(lengthSquared(sub(p, position)))) : 1.0f;
    // An infinite attenuation is not below the threshold, so it needs its own test. For a colour
    // of luminance 1, an attenuation of 0.0004 gives black and 0.0006 is lit. The ray type scale
    // plays no part in this decision.
    return std::isfinite(a) && !(luminance(colour) * a < 0.0005f);
}

Color LocalLightBase::rampAt(float localDistance) const
{
    Color ramp = Color::WHITE;
    if (!rampColors.empty()) {
        LightSource::evaluateRampColor(ramp, localDistance, rampColors, rampPositions);
    }
    return ramp;
}

void LocalLightBase::shadowColor(Color& out, const Vec3<float>&, ShaderContext& context, float weight)
{
    sampledShadowColor(out, context, weight);
}

// Negative when the surface faces away from the light; the sign is passed on, not clamped.
float LocalLightBase::cosineFactor(const Vec3<float>& p, const Vec3<float>& n)
{
    return dot(normalized(sub(position, p)), n);
}

// The reflected direction is ignored, because the light is a single point and there is no nearer
// part of it to aim at.
void LocalLightBase::getSpecularDirection(Vec3<float>& out, const Vec3<float>& p, const Vec3<float>&)
{
    out = normalized(sub(position, p));
}

void LocalLightBase::getDirection(Vec3<float>& out, const Vec3<float>& p)
{
    out = normalized(sub(position, p));
}

bool LocalLightBase::affectsPoint(const Vec3<float>& p)
{
    // With a ramp the matrix alone sets the extent and the reach is not consulted. Under a uniform
    // scale of 5, a point 4 units from the centre maps to 0.8 and is inside, while one at 6 units
    // maps to 1.2 and is outside. Both tests compare squares, which saves the root.
    if (!rampColors.empty()) {
        return lengthSquared(applyPoint(worldToObject, p)) < 1.0f;
    }
    return lengthSquared(sub(p, position)) < reachSquared;
}

// Point light.

SimplePointLight::SimplePointLight(const Mtx4<float>& objectToWorld_, const Vec3<float>& position_, float reach,
    const Color& colour_, bool castShadows, AttenuationSettings* attenuation_, int32_t diffusePhotons,
    int32_t specularPhotons, float photonIntensity, int32_t shadowSamples, int32_t minShadowSamples,
    float shadowRadius, const std::vector<Color>& rampColors_, const std::vector<float>& rampPositions_,
    const LightScales& scales_, std::string name_)
    : LocalLightBase(name_, scales_, objectToWorld_, position_, reach, colour_, castShadows, attenuation_,
          rampColors_, rampPositions_, shadowRadius, shadowSamples, minShadowSamples)
{
    PhotonObjectRequest request;
    request.kind = PhotonObjectRequest::OMNI_EMITTER;
    request.position = position;
    request.diffuseCount = diffusePhotons;
    request.specularCount = specularPhotons;
    // The intensity is multiplied by 12 before it scales the colour: 0.5 gives a factor of 6, so a
    // red of 0.8 becomes a power of 4.8.
    createEmitter(request, colour, photonIntensity * 12.0f);
}

void SimplePointLight::illuminate(Color& out, const Vec3<float>& p, const Vec3<float>&, ShaderContext& context,
    bool castShadows)
{
    float a;
    if (!attenuationAt(p, a)) {
        out = Color::BLACK;
        return;
    }
    // The move into local space is made only for a ramp, whose positions are looked up by local
    // distance. The factor `a` is then 1, so the ramp alone shapes the falloff.
    const Color ramp = rampColors.empty() ? Color::WHITE : rampAt(std::sqrt(lengthSquared(applyPoint(worldToObject, p))));
    out = shadowed(colorops::mul(times(colour, ramp), a * rayScale(context)), p, context, castShadows);
}

float SimplePointLight::getDistance(const Vec3<float>& p)
{
    return std::sqrt(lengthSquared(sub(position, p)));
}

// Spot light.

SimpleSpotLight::SimpleSpotLight(const Mtx4<float>& objectToWorld_, const Vec3<float>& position_, float reach,
    const Vec3<float>& direction_, const Color& colour_, bool castShadows, AttenuationSettings* attenuation_,
    int32_t diffusePhotons, int32_t specularPhotons, float photonIntensity, int32_t shadowSamples,
    int32_t minShadowSamples, float shadowRadius, float coneAngle, float penumbraAngle, float penumbraExponent_,
    const std::vector<Color>& rampColors_, const std::vector<float>& rampPositions_, const LightScales& scales_,
    const std::string& goboFile, TextureFactory* factory, std::string name_)
    : LocalLightBase(name_, scales_, objectToWorld_, position_, reach, colour_, castShadows, attenuation_,
          rampColors_, rampPositions_, shadowRadius, shadowSamples, minShadowSamples),
      direction(normalized(direction_)), localDirection(normalized(applyVector(worldToObject, direction))),
      penumbraExponent(penumbraExponent_)
{
    // The cone angle is a full angle and is halved; the penumbra angle is not. A positive penumbra
    // lies outside the cone and a negative one inside: cone 40 with penumbra 10 fades from 20 to
    // 30 degrees off the axis, while cone 40 with penumbra -5 fades from 15 to 20.
    const double half = double(coneAngle) * M_PI / 180.0 * 0.5;
    const double penumbra = double(penumbraAngle) * M_PI / 180.0;
    const double outer = penumbra > 0.0 ? half + penumbra : half;
    const double width = penumbra > 0.0 ? penumbra : -penumbra;
    outerAngle = float(outer);
    penumbraWidth = float(width);
    // Cosines fall as angles grow, so cosInner is the larger of the two. Storing them lets
    // illuminate test the cone without an acos.
    cosOuter = float(std::cos(outer));
    cosInner = float(std::cos(outer - width));

    // Dividing by the length of the transformed y axis takes a uniform scale out of the gobo axes,
    // so resizing the light does not resize the image within the cone.
    const float axisLength = std::sqrt(lengthSquared(applyVector(objectToWorld, Vec3<float>(0.0f, 1.0f, 0.0f))));
    goboU = mul(applyVector(objectToWorld, Vec3<float>(1.0f, 0.0f, 0.0f)), 1.0f / axisLength);
    goboV = mul(applyVector(objectToWorld, Vec3<float>(0.0f, 0.0f, 1.0f)), 1.0f / axisLength);
    goboScale = float(1.0 / (2.0 * std::tan(outer)));
    if (!goboFile.empty()) {
        // A missing factory counts as a failed load: the error is logged and the light shines
        // without an image. hasGobo is set only beside a valid pointer, which lets illuminate use
        // gobo unchecked.
        gobo = factory ? factory->getTexture(goboFile, TEXTURE_EWA) : nullptr;
        if (gobo) {
            hasGobo = true;
        } else {
            logMessage(LOG_ERROR, 3, "Gobo file %s failed to load", goboFile.c_str());
        }
    }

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
}

void SimpleSpotLight::illuminate(Color& out, const Vec3<float>& p, const Vec3<float>&, ShaderContext& context,
    bool castShadows)
{
    // Measures from the local origin, whereas attenuationAt measures from position. The matrix and
    // the position have to agree for the cone's tip and the falloff to share a centre.
    const Vec3<float> q = applyPoint(worldToObject, p);
    const float cosA = dot(normalized(q), localDirection);
    float a;
    // `a` has no value until attenuationAt has run. A point outside the cone skips that call, but
    // it also returns here before `a` is read.
    if (cosA < cosOuter || !attenuationAt(p, a)) {
        out = Color::BLACK;
        return;
    }
    float f = 1.0f;
    // Fades linearly in the cosine, then applies the exponent. Between 20 and 30 degrees the
    // cosines are 0.940 and 0.866; a cosine of 0.903 gives t = 0.5, and an exponent of 2 makes f
    // 0.25. Without a penumbra both cosines are equal, so the cone test has already rejected what
    // would divide by zero.
    if (cosA < cosInner) {
        const float t = (cosA - cosInner) / (cosOuter - cosInner);
        f = std::pow(1.0f - t, penumbraExponent);
    }
    const Color ramp = rampColors.empty() ? Color::WHITE : rampAt(std::sqrt(lengthSquared(q)));
    Color C = colorops::mul(times(ramp, colour), a * f * rayScale(context));
    if (hasGobo) {
        const Vec3<float> L = normalized(sub(p, position));
        // Dividing by the cosine to the axis projects the direction onto a plane at distance 1. On
        // the axis uv is -0.5; at the cone's outer edge along a unit goboU the offset is
        // tan(outer) * goboScale = 0.5, which gives 0 on one side and -1 on the other. The cone
        // thus spans one image width.
        const float w = 1.0f / dot(direction, L);
        const Vec2<float> uv(dot(goboU, L) * w * goboScale - 0.5f, dot(goboV, L) * w * goboScale - 0.5f);
        Vec2<float> dTdx, dTdy;
        context.getTextureDerivatives(dTdx, dTdy, Vec2<float>(1.0f, 1.0f));
        C = times(C, gobo->lookup(uv, dTdx, dTdy));
    }
    out = shadowed(C, p, context, castShadows);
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

// No distance enters, so the unshadowed colour is the same at every point; p is only handed on to
// the shadow step.
void SimpleDirectionalLight::illuminate(Color& out, const Vec3<float>& p, const Vec3<float>&, ShaderContext& context,
    bool castShadows)
{
    Color C = colorops::mul(colour, rayScale(context));
    out = shadowed(C, p, context, castShadows);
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
    // No sampler is made either, so tracesShadows stays false for this light.
    setCastShadows(false);
    setAmbient(true);
}

void SimpleAmbientLight::illuminate(Color& out, const Vec3<float>&, const Vec3<float>&, ShaderContext& context, bool)
{
    out = colorops::mul(colour, rayScale(context));
}

} // namespace zr
