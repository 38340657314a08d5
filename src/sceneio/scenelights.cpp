#include "sceneio/scenelights.h"

#include "platform/normalizesafe.h"
#include "scene/lightdigest.h"
#include "sceneio/xmllightsource.h"
#include "shading/analyticlights.h"
#include "shading/arealights.h"
#include "shading/attenuation.h"
#include "shading/environmentlight.h"
#include "shading/environmentshaders.h"

#include <memory>

namespace zr {

namespace {

using LightType = XMLLightSourceBase::LightType;

// Only the direct (ray type 0) and final gather (5) factors come from the
// record.
LightScales lightScales(const XMLLightSourceCompact& e)
{
    LightScales scales;
    scales.fill(1.0f);
    scales[0] = e.directLightScale;
    scales[5] = e.indirectLightScale;
    return scales;
}

AttenuationSettings* createAttenuation(const XMLLightSourceCompact& e)
{
    if (e.attenuationType == XMLLightSourceBase::AttenuationType::SARNIC)
        return new SarnicAttenuation(e.falloffExponent, e.decayCutoff);
    if (e.decayClampToOne)
        return new ClampedStandardAttenuation(e.falloffExponent);
    return new StandardAttenuation(e.falloffExponent);
}

// The attenuation a local light is made with (createAttenuation), and its
// reach.
void digestAttenuation(LightDigest& d, const XMLLightSourceCompact& e)
{
    d.u32(e.attenuationType).f32(e.falloffExponent).f32(e.decayCutoff).u32(e.decayClampToOne ? 1 : 0);
}

void digestRamp(LightDigest& d, const XMLLightSourceCompact& e)
{
    d.u64(e.rampColors.size());
    for (const RampColorEntry& entry : e.rampColors) {
        d.f32(entry.r).f32(entry.g).f32(entry.b).f32(entry.pos);
    }
}

// What the light createLightOf makes of the element gives, as the values
// it is made with, but for its name, links and scales (a file records them
// on their own), its photons, its shadow samples (which change the noise
// of its direct light alone) and what it is given and reads not
// (ClampToIntensity). A point light gives the same light every way it is
// turned: its place alone, unless a ramp reads distances in its own frame;
// a directional light its direction alone.
uint64_t lightDigestOf(const XMLLightSourceCompact& e)
{
    LightDigest d;
    d.u32(e.type).color(e.color).u32(e.castShadows ? 1 : 0);
    const Mtx4<float>& m = e.objectToWorld;
    switch (e.type) {
    case LightType::POINT:
        digestAttenuation(d, e);
        d.f32(e.pointLightShadowRadius);
        digestRamp(d, e);
        if (e.rampColors.empty()) {
            d.f32(m.m[12]).f32(m.m[13]).f32(m.m[14]);
        } else {
            d.matrix(m);
        }
        break;
    case LightType::SPOT:
        digestAttenuation(d, e);
        d.f32(e.spotLightShadowRadius).f32(e.spotLightConeAngle).f32(e.spotLightPenumbraAngle);
        d.f32(e.spotLightPenumbraExponent).text(e.spotLightGoboTexture);
        digestRamp(d, e);
        d.matrix(m);
        break;
    case LightType::DIRECTIONAL: {
        Vec3<float> direction;
        normalizeSafe(Vec3<float>(-m.m[4], -m.m[5], -m.m[6]), direction);
        d.f32(direction.x).f32(direction.y).f32(direction.z).f32(e.directionalLightShadowAngle);
        break;
    }
    case LightType::AREA:
        digestAttenuation(d, e);
        d.matrix(m);
        break;
    case LightType::WINDOW:
        digestAttenuation(d, e);
        d.f32(e.directionalLightShadowAngle).matrix(m);
        break;
    case LightType::ENVIRONMENT:
        d.color(e.lowerColor);
        break;
    default:
        break;
    }
    return d.get();
}

// The digest files recorded before lightDigestOf left out what changes no
// light: every value of the element, read or not.
uint64_t earlierLightDigestOf(const XMLLightSourceCompact& e)
{
    LightDigest d;
    d.u32(e.type).color(e.color).color(e.lowerColor).u32(e.castShadows ? 1 : 0);
    d.f32(e.falloffExponent).f32(e.decayStart).f32(e.decayCutoff).u32(e.decayClampToOne ? 1 : 0);
    d.f32(e.directionalLightShadowAngle).f32(e.pointLightShadowRadius);
    d.f32(e.spotLightConeAngle).f32(e.spotLightPenumbraAngle).f32(e.spotLightPenumbraExponent);
    d.f32(e.spotLightShadowRadius).text(e.spotLightGoboTexture);
    digestRamp(d, e);
    d.u32(e.clampToIntensity ? 1 : 0).u32(uint32_t(e.shadowSamples)).u32(e.minShadowSamples).u32(e.attenuationType);
    d.matrix(e.objectToWorld);
    return d.get();
}

LightSource* describedLight(LightSource* light, const XMLLightSourceCompact& e)
{
    if (light) {
        light->lightDigest = lightDigestOf(e);
        light->earlierLightDigest = earlierLightDigestOf(e);
        light->photonDigest = LightDigest().f32(e.photonIntensity).get();
    }
    return light;
}

LightSource* createLightOf(const XMLLightSourceCompact& e, bool& indexed, TextureFactory* textureFactory)
{
    const LightScales scales = lightScales(e);
    const Mtx4<float>& m = e.objectToWorld;
    // The origin placed by the matrix, and its (0, -1, 0) turned by it.
    const Vec3<float> position(m.m[12], m.m[13], m.m[14]);
    Vec3<float> direction;
    normalizeSafe(Vec3<float>(-m.m[4], -m.m[5], -m.m[6]), direction);
    std::vector<Color> rampColors;
    std::vector<float> rampPositions;
    if (e.type == LightType::POINT || e.type == LightType::SPOT) {
        for (const RampColorEntry& entry : e.rampColors) {
            rampColors.push_back(Color(entry.r, entry.g, entry.b, 1.0f));
            rampPositions.push_back(entry.pos);
        }
    }
    switch (e.type) {
    case LightType::POINT:
        return new SimplePointLight(m, position, e.decayCutoff, e.color, e.castShadows, createAttenuation(e),
            e.diffusePhotons, e.specularPhotons, e.photonIntensity, e.shadowSamples, int32_t(e.minShadowSamples),
            e.pointLightShadowRadius, rampColors, rampPositions, scales, e.name);
    case LightType::DIRECTIONAL:
        return new SimpleDirectionalLight(direction, e.color, e.castShadows, e.diffusePhotons, e.specularPhotons,
            e.photonIntensity, e.shadowSamples, int32_t(e.minShadowSamples), e.directionalLightShadowAngle, scales,
            e.name);
    case LightType::SPOT:
        return new SimpleSpotLight(m, position, e.decayCutoff, direction, e.color, e.castShadows,
            createAttenuation(e), e.diffusePhotons, e.specularPhotons, e.photonIntensity, e.shadowSamples,
            int32_t(e.minShadowSamples), e.spotLightShadowRadius, e.spotLightConeAngle, e.spotLightPenumbraAngle,
            e.spotLightPenumbraExponent, rampColors, rampPositions, scales, e.spotLightGoboTexture, textureFactory,
            e.name);
    case LightType::AREA:
        return new SimpleAreaLight(m, position, e.decayCutoff, e.color, e.castShadows, createAttenuation(e),
            e.diffusePhotons, e.specularPhotons, e.photonIntensity, e.shadowSamples, int32_t(e.minShadowSamples),
            scales, e.clampToIntensity, e.name);
    case LightType::WINDOW:
        return new SimpleWindowLight(m, position, e.decayCutoff, e.color, e.castShadows, createAttenuation(e),
            e.diffusePhotons, e.specularPhotons, e.photonIntensity, e.shadowSamples, int32_t(e.minShadowSamples),
            scales, e.directionalLightShadowAngle, e.name);
    case LightType::ENVIRONMENT:
        indexed = e.castShadows;
        return new EnvironmentLight(
            std::unique_ptr<EnvironmentShaderInterface>(new GradientEnvironmentShader(e.color, e.lowerColor, 1.0f, "apa")),
            e.castShadows, e.name);
    default:
        return nullptr;
    }
}

} // namespace

LightSource* createLight(const XMLLightSourceCompact& e, bool& indexed, TextureFactory* textureFactory)
{
    indexed = false;
    return describedLight(createLightOf(e, indexed, textureFactory), e);
}

} // namespace zr
