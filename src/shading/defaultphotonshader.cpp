/*
 * Takes a photon through one surface hit. The material's colours are evaluated there, handed to
 * the GI manager if there is one, and averaged; the averages serve both as storage threshold and
 * as roulette odds. Storing comes before the roulette, so the map receives the incoming direction
 * and power, not those of the next step. The HSV pair lets power and saturation be scaled without
 * shifting the hue.
 */
#include "shading/defaultphotonshader.h"

#include "passes/passthreaddata.h"
#include "photon/photonmap.h"
#include "photon/photonray.h"
#include "scene/instance.h"
#include "shading/colorops.h"
#include "shading/gimanager.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"

#include <algorithm>
#include <cmath>

namespace zr {

using colorops::luminance;

namespace {

float mean(const Color& c)
{
    return (c.r + c.g + c.b) / 3.0f;
}

// Dividing by the chance of the choice preserves the expected energy: D = (0.6, 0.3, 0) with p =
// 0.3 becomes (2, 1, 0), applied in 30% of the cases.
Color over(const Color& c, float p)
{
    return Color(c.r / p, c.g / p, c.b / p, c.a / p);
}

// A varying colour cannot be judged without a hit, so it counts as not black.
bool blackConstant(bool constant, Color& (ShadingSampleInterface::*get)(Color&, ShaderContext&) const,
    const ShadingSampleInterface& sample)
{
    if (!constant) {
        return false;
    }
    Color c;
    (sample.*get)(c, defaultShaderContext);
    return !(luminance(c) > 0.0f);
}

} // namespace

void rgbToHsv(const float rgb[3], float& hue, float& saturation, float& value)
{
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float hi = std::max(r, std::max(g, b));
    const float lo = std::min(r, std::min(g, b));
    value = hi;
    const float d = hi - lo;
    // Grey and black would divide by zero below. Their hue is irrelevant, since saturation 0 makes
    // hsvToRgb return the value in each channel.
    if (!(hi > 0.0f) || !(d > 0.0f)) {
        saturation = 0.0f;
        hue = 0.0f;
        return;
    }
    saturation = d / hi;
    float h;
    // The smallest channel picks a span of 120 degrees. Orange (1, 0.5, 0) gives h = 1 - 0.5, hue
    // 30; pure red takes the g <= b case and gives 5 + 1 = 6, so hue 360, not 0.
    if (r <= g && r <= b) {
        h = 3.0f - (g - b) / d;
    } else if (g <= b) {
        h = 5.0f - (b - r) / d;
    } else {
        h = 1.0f - (r - g) / d;
    }
    hue = h * 60.0f;
}

void hsvToRgb(float hue, float saturation, float value, float rgb[3])
{
    const float sector = hue / 60.0f;
    const int i = int(std::floor(sector));
    const float f = sector - float(i);
    // The middle channel rises through even sectors and falls through odd ones, hence the mirrored
    // f.
    const float fp = (i % 2) ? f : 1.0f - f;
    const float m = (1.0f - saturation) * value;
    const float n = (1.0f - fp * saturation) * value;
    const float v = value;
    float r, g, b;
    switch (i) {
    case 1:
        r = n, g = v, b = m;
        break;
    case 2:
        r = m, g = v, b = n;
        break;
    case 3:
        r = m, g = n, b = v;
        break;
    case 4:
        r = n, g = m, b = v;
        break;
    case 5:
        r = v, g = m, b = n;
        break;
    default: // sectors 0 and 6
        r = v, g = n, b = m;
        break;
    }
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
}

DefaultPhotonShader::DefaultPhotonShader(const SurfaceShaderInterface* surfaceShader_, const std::string& name_)
    : PhotonShaderInterface(name_), surfaceShader(surfaceShader_)
{
    const ShadingSampleInterface* sample = surfaceShader ? surfaceShader->sample : nullptr;
    if (!sample) {
        return;
    }
    // Transparency counts too, because scatterPhoton lets a caustic photon go on by reflection or
    // by refraction.
    const bool specularBlack =
        blackConstant(sample->isSpecularConstant(), &ShadingSampleInterface::getSpecularAlt, *sample);
    const bool transparencyBlack =
        blackConstant(sample->isTransparencyConstant(), &ShadingSampleInterface::getTransparencyAlt, *sample);
    specular = !specularBlack || !transparencyBlack;
}

uint32_t DefaultPhotonShader::scatterPhoton(ShaderContext& context, PhotonRay& path, PhotonMap& map) const
{
    const ShadingSampleInterface* sample = surfaceShader ? surfaceShader->sample : nullptr;
    if (!sample || !context.hit) {
        path.absorb();
        return 0;
    }
    const ShadingSampleInterface& S = *sample;
    const GIManager* gi = context.passData ? context.passData->giManager : nullptr;
    const Vec3<float> P = context.hit->position;
    Vec3<float> N;
    S.getShadingNormal(N, context);

    // Caustic photons are not stored at ray depth 0. Without a GI manager the other kinds have no
    // minimum depth.
    int32_t minDepth = 0;
    if (path.kind == PhotonRay::CAUSTIC) {
        minDepth = 1;
    } else if (path.kind == PhotonRay::GLOBAL) {
        minDepth = gi ? gi->settings.globalPhotonMapMinDepth.value : 0;
    } else if (path.kind == PhotonRay::DYNAMIC) {
        minDepth = gi ? gi->settings.dynamicPhotonMapMinDepth.value : 0;
    }

    Color T, Sp, D;
    S.getTransparencyAlt(T, context);
    S.getSpecularAlt(Sp, context);
    S.getDiffuseAlt(D, context);
    if (gi) {
        gi->adjustGIMaterialColors(S, D, Sp);
    }
    const float pd = mean(D), ps = mean(Sp), pt = mean(T);

    uint32_t stored = 0;
    const Instance* instance = context.hit->instance;
    if (int32_t(path.ray.rayDepth) >= minDepth && pd > 0.001f && context.giEnabled && instance &&
        (instance->renderStats.mask & RF_RECEIVE_GI)) {
        float intensity = 1.0f, saturationScale = 1.0f;
        if (path.kind == PhotonRay::CAUSTIC) {
            intensity = gi ? gi->settings.causticsIntensity.value : 1.0f;
            saturationScale = gi ? gi->settings.causticsSaturation.value : 1.0f;
        } else if (path.ray.giDepth == 0) {
            intensity = S.getPrimaryGIIntensity() * (gi ? gi->settings.primaryIntensity.value : 1.0f);
            saturationScale = S.getPrimaryGISaturation() * (gi ? gi->settings.primarySaturation.value : 1.0f);
        } else {
            intensity = S.getSecondaryGIIntensity() * (gi ? gi->settings.secondaryIntensity.value : 1.0f);
            saturationScale = S.getSecondaryGISaturation() * (gi ? gi->settings.secondarySaturation.value : 1.0f);
        }
        float hue, saturation, value;
        rgbToHsv(path.power, hue, saturation, value);
        float power[3] = {0.0f, 0.0f, 0.0f};
        // A photon without power is still stored, as black, and counted.
        if (value > 0.0f) {
            // The cap keeps 1 - saturation in hsvToRgb from going negative.
            hsvToRgb(hue, std::min(saturation * saturationScale, 1.0f), value * intensity, power);
        }
        map.storePhoton(power, P, N, path.ray.direction, path.emissionDirection);
        stored = 1;
    }

    // One random number falls into stacked intervals. With pd = 0.5, ps = 0.2 and pt = 0.1, r =
    // 0.6 reflects specularly, and r from 0.8 up absorbs. A colour with mean 0 has an empty
    // interval, so its division by 0 is not reached.
    const float r = path.random.nextFloat();
    // Caustic photons have no diffuse branch: their path ends where neither reflection nor
    // refraction is drawn.
    if (path.kind == PhotonRay::CAUSTIC) {
        if (r < ps) {
            path.reflectSpecular(P, N, over(Sp, ps));
        } else if (r < ps + pt) {
            path.refract(P, N, over(T, pt), S.getRefractiveIndex(context));
        } else {
            path.absorb();
        }
    } else if (r < pd) {
        path.reflectDiffuse(P, N, over(D, pd));
    } else if (r < pd + ps) {
        path.reflectSpecular(P, N, over(Sp, ps));
    } else if (r < pd + ps + pt) {
        path.refract(P, N, over(T, pt), S.getRefractiveIndex(context));
    } else {
        path.absorb();
    }
    return stored;
}

} // namespace zr
