/*
 * Bakes the light arriving along three tilted basis directions and the surface normal, as RGBA
 * vectors per sample. The constructor fixes the sample count, reserves the output entry and loads
 * the basis; evaluate then runs per sample. It takes the frame from applyOutputTransform, adds
 * what directLight and indirectLight return for the four directions, optionally rescales the three
 * basis values to agree with the normal's, and writes the result to the hit's extra data. Index 3
 * stands for the normal in the four-element arrays.
 */
#include "passes/rnmpass.h"

#include "config/assignvisitor.h"
#include "passes/passtarget.h"
#include "platform/normalizesafe.h"
#include "platform/vecops.h"
#include "scene/extradata.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/ray.h"
#include "schema/gisettings.h"
#include "shading/distributor.h"
#include "shading/gimanager.h"
#include "shading/passthreaddata.h"
#include "shading/sampleset.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/shbasis.h"
#include "shading/surfaceshaderinterface.h"

#include <algorithm>
#include <cmath>

namespace zr {

namespace {

constexpr float HEMISPHERE = 3.1415927f;
constexpr float INV_PI = 0.31830987f;
// Each basis vector's z: the flat-normal reconstruction weight.
constexpr float BASIS_Z = 0.577f;

// The cosine lobe: cosines strictly between 0 and 1 raised to the exponent.
float lobe(float w, float exponent)
{
    // Weights of 0 or below pass through unchanged: a fractional power of a negative number would
    // be NaN. With exponent 2, 0.5 becomes 0.25 while -0.2 stays -0.2.
    return w > 0.0f && w < 1.0f ? std::pow(w, exponent) : w;
}

Color scaled(const Color& c, float s)
{
    return Color(c.r * s, c.g * s, c.b * s, c.a * s);
}

Vec3<float> toWorld(const Vec3<float>& b, const Vec3<float>& Tu, const Vec3<float>& Tv, const Vec3<float>& N)
{
    return vecops::add(vecops::add(vecops::mul(Tu, b.x), vecops::mul(Tv, b.y)), vecops::mul(N, b.z));
}

} // namespace

// The three vectors are perpendicular to each other up to rounding: 0.8165 * -0.408 + 0.577 *
// 0.577 is about 0. The flipped set exchanges x and y, and the default has the second and third
// directions of SarnicEngine in the other order, so the choice decides which output vector holds
// which direction.
void getRnmBasisVectors(uint32_t basis, Vec3<float>& first, Vec3<float>& second, Vec3<float>& third)
{
    // sqrt(2/3), 1/sqrt(2), 1/sqrt(3); the x of the second and third is
    // one unit in the last place short of -1/sqrt(6).
    const float a = 0.81649661f, b = -0x1.a20bd6p-2f, c = 0.70710677f, z = 0.57735026f;
    switch (basis) {
    case RNMBasis::SarnicEngine:
        first = Vec3<float>(a, 0.0f, z);
        second = Vec3<float>(b, -c, z);
        third = Vec3<float>(b, c, z);
        break;
    case RNMBasis::SarnicEngineFlipped:
        first = Vec3<float>(0.0f, a, z);
        second = Vec3<float>(-c, b, z);
        third = Vec3<float>(c, b, z);
        break;
    default:
        first = Vec3<float>(0.8165f, 0.0f, 0.577f);
        second = Vec3<float>(-0.408f, 0.707f, 0.577f);
        third = Vec3<float>(-0.408f, -0.707f, 0.577f);
        break;
    }
}

RnmPass::RnmPass(const RNMSettingsBase& settings, const GISettingsBase& giSettings,
    IntersectionExtraDataRegistry& registry)
    : RenderPass("tpRnm")
{
    ZRCAssignVisitor assign(&settings);
    rnmSettings.accept(assign);
    setupPassTarget(passTarget, registry, extraDataNames);
    const uint32_t count = rnmSettings.includeNormalComponent.value ? 16 : 12;
    evaluatesSamples = true;
    const bool radianceCache = giSettings.enableGI.value &&
        giSettings.primaryIntegrator.getValue() == LightIntegratorType::FinalGather &&
        giSettings.fgUseCache.getValue() == FinalGatherCacheType::RadianceSH;
    // The copied setting is replaced, so from here on `adaptive` means that indirect light comes
    // from the radiance cache; indirectLight branches on it.
    rnmSettings.adaptive.value = radianceCache;
    gather.sampleType = GatherSampleType::IndirectIllumination;
    gather.space = GatherSpace::Tangent;
    const uint32_t samples = radianceCache ? giSettings.fgRays.value : uint32_t(rnmSettings.samples.value);
    gather.minSamples = samples;
    gather.maxSamples = samples;
    extraDataNames.insert(OUTPUT_NAME);
    wideOutputSlot.reset(new WideOutputSlot{registry.define(OUTPUT_NAME, int32_t(count * sizeof(float))), count});
    wideOutputMapper.reset(new WideOutputMapper(OUTPUT_NAME, count));
    getRnmBasisVectors(rnmSettings.basis.getValue(), basisVectors[0], basisVectors[1], basisVectors[2]);
}

void RnmPass::evaluate(ShaderContext& context, SurfaceShaderInterface* shader, Color& out)
{
    // A primary ray at depth 0, or a context without a ray, is baked. Other hits are shaded into
    // `out`, so a secondary ray gets a colour instead of starting another bake; the baking path
    // leaves `out` untouched.
    if (context.ray && (context.ray->type != RAY_PRIMARY || context.ray->rayDepth != 0)) {
        shader->shade(context, out);
        return;
    }
    float values[16] = {};
    Vec3<float> N, Tu, Tv;
    uint32_t uvSet = 0;
    applyOutputTransform(passTarget, context, N, Tu, Tv, uvSet, false);

    float A[4][3] = {};
    const uint32_t components = rnmSettings.components.getValue();
    if (components == RNMComponents::DirectLight || components == RNMComponents::DirectAndIndirectLight) {
        const Vec3<float> directions[4] = {toWorld(basisVectors[0], Tu, Tv, N), toWorld(basisVectors[1], Tu, Tv, N),
            toWorld(basisVectors[2], Tu, Tv, N), N};
        Color direct[4];
        directLight(context, directions, direct);
        for (int k = 0; k < 4; ++k) {
            A[k][0] = direct[k].r;
            A[k][1] = direct[k].g;
            A[k][2] = direct[k].b;
        }
    }
    if (components == RNMComponents::DirectAndIndirectLight || components == RNMComponents::IndirectLight) {
        float I[4][3] = {};
        indirectLight(context, N, Tu, Tv, I);
        // Both other modes clamp the finished indirect sum per channel, before it joins the direct
        // light; directLight applies the mode to its own weights.
        const bool clampNegative = rnmSettings.allowNegative.getValue() != AllowNegative::Allow;
        for (int k = 0; k < 4; ++k) {
            for (int c = 0; c < 3; ++c) {
                A[k][c] += clampNegative ? std::max(I[k][c], 0.0f) : I[k][c];
            }
        }
    }
    if (rnmSettings.adjustIntensity.value) {
        for (int c = 0; c < 3; ++c) {
            // A flat normal weighs each basis vector by its z, so s is the light such a
            // reconstruction gives. Three values of 0.5 make s = 0.8655; with 0.75 along the
            // normal the factor is about 0.867, leaving 0.433 in each. A sum of 0 or less zeroes
            // the channel and avoids the division.
            const float s = (A[0][c] + A[1][c] + A[2][c]) * BASIS_Z;
            const float factor = s > 0.0f ? A[3][c] / s : 0.0f;
            for (int k = 0; k < 3; ++k) {
                A[k][c] *= factor;
            }
        }
    }
    for (int k = 0; k < 4; ++k) {
        values[4 * k + 0] = A[k][0];
        values[4 * k + 1] = A[k][1];
        values[4 * k + 2] = A[k][2];
        values[4 * k + 3] = 1.0f;
    }
    // With 12 floats the normal's vector is dropped here; it is computed regardless because the
    // intensity adjustment needs it.
    writeWideOutput(*context.hit, *wideOutputSlot, values, wideOutputSlot->size);
}

void RnmPass::indirectLight(ShaderContext& context, const Vec3<float>& N, const Vec3<float>& Tu,
    const Vec3<float>& Tv, float I[4][3]) const
{
    PassThreadData& data = *context.passData;
    if (rnmSettings.adaptive.value) {
        float R[9] = {}, G[9] = {}, B[9] = {};
        if (data.giManager) {
            data.giManager->getRadianceSH(context, R, G, B, 3);
        }
        for (int k = 0; k < 4; ++k) {
            Vec3<float> D;
            normalizeSafe(k < 3 ? toWorld(basisVectors[k], Tu, Tv, N) : N, D);
            const float d[3] = {D.x, D.y, D.z};
            float irradiance[3];
            shIrradiance(irradiance, d, R, G, B);
            for (int c = 0; c < 3; ++c) {
                // Dividing by pi brings irradiance to the scale of the sampled branch, where
                // constant radiance L averages to about L along the normal.
                I[k][c] = irradiance[c] * INV_PI;
            }
        }
        return;
    }
    std::unique_ptr<SampleSetList> spare;
    SampleSetList& list = sampleSetsOf(data, spare);
    SampleSet set;
    set.create(Distributor::EQUIAREAL, HEMISPHERE, gather.minSamples, gather.maxSamples, data.getRandom(), list);
    context.gather(set, gather);
    const uint32_t n = set.distributor->cellCount;
    for (uint32_t i = 0; i < n; ++i) {
        const float* L = (*set.samples)[i].radiance;
        const Vec3<float>& d = set.distributor->cells[i].direction;
        for (int k = 0; k < 3; ++k) {
            // Cell directions are in tangent space, so they meet the basis vectors directly,
            // without toWorld. Directions behind a basis vector add nothing.
            const float c = vecops::dot(basisVectors[k], d);
            if (c > 0.0f) {
                for (int ch = 0; ch < 3; ++ch) {
                    I[k][ch] += L[ch] * c;
                }
            }
        }
        if (d.z > 0.0f) {
            for (int ch = 0; ch < 3; ++ch) {
                I[3][ch] += L[ch] * d.z;
            }
        }
    }
    // Without cells there is nothing to average: the values stay 0.
    const float scale = n > 0 ? 2.0f / float(n) : 0.0f;
    // Equal-area cells over a hemisphere have a mean cosine of 1/2, so the 2 in the scale makes
    // constant radiance 1 come out as about 1 along the normal.
    for (int k = 0; k < 4; ++k) {
        for (int ch = 0; ch < 3; ++ch) {
            I[k][ch] *= scale;
        }
    }
    set.release();
}

void RnmPass::directLight(ShaderContext& context, const Vec3<float> W[4], Color out[4]) const
{
    for (int k = 0; k < 4; ++k) {
        out[k] = Color::BLACK;
    }
    const Vec3<float> P = context.hit->position;
    const Vec3<float>& N = W[3];
    const float exponent = rnmSettings.cosLobeExponent.value;
    LightSetIterator it;
    context.getLights(it);
    while (LightSource* light = it.next()) {
        if (light->components & ComponentIndirect) {
            continue;
        }
        Color C[4] = {Color::BLACK, Color::BLACK, Color::BLACK, Color::BLACK};
        float w[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        // The normal's weight comes first because DisallowCullHorizon tests it for the three basis
        // directions below.
        w[3] = std::max(0.0f, light->cosineFactor(P, N));
        if (w[3] > 0.0f) {
            light->illuminate(C[3], P, N, context, true);
            C[3] = scaled(C[3], lobe(w[3], exponent));
        }
        const uint32_t mode = rnmSettings.allowNegative.getValue();
        // Allow keeps the signed weights, the part of a light behind a basis
        // direction's horizon subtracting, and takes them where the signed
        // weight along the normal is above 0.
        const bool signedAlongNormal = mode == AllowNegative::Allow && light->signedCosineFactor(P, N) > 0.0f;
        for (int k = 0; k < 3; ++k) {
            switch (mode) {
            case AllowNegative::Allow:
                if (signedAlongNormal) {
                    // A negative weight passes through lobe and makes this light's share negative,
                    // so it takes away from the sum.
                    w[k] = light->signedCosineFactor(P, W[k]);
                    light->illuminate(C[k], P, W[k], context, true);
                    C[k] = scaled(C[k], lobe(w[k], exponent));
                }
                break;
            case AllowNegative::Disallow:
                // This mode ignores the normal's weight: a light with w[3] = 0 but w[0] = 0.3
                // still counts here, while DisallowCullHorizon leaves it out.
                w[k] = std::max(0.0f, light->cosineFactor(P, W[k]));
                light->illuminate(C[k], P, W[k], context, true);
                C[k] = scaled(C[k], lobe(w[k], exponent));
                break;
            case AllowNegative::DisallowCullHorizon:
                if (w[3] > 0.0f) {
                    w[k] = std::max(0.0f, light->cosineFactor(P, W[k]));
                    light->illuminate(C[k], P, W[k], context, true);
                    C[k] = scaled(C[k], lobe(w[k], exponent));
                }
                break;
            default:
                break;
            }
        }
        // The clamp works per light and on the plain cosines, before the lobe exponent. For a
        // light straight along the normal the weights are about 0.577 each, so m is about 1; with
        // a clamp of 0.5, all four colours are halved.
        const float m = (w[0] + w[1] + w[2]) * BASIS_Z;
        if (rnmSettings.enableLambertianClamp.value && m > rnmSettings.lambertianClamp.value) {
            const float s = rnmSettings.lambertianClamp.value / m;
            for (int k = 0; k < 4; ++k) {
                C[k] = scaled(C[k], s);
            }
        }
        for (int k = 0; k < 4; ++k) {
            out[k] = Color(out[k].r + C[k].r, out[k].g + C[k].g, out[k].b + C[k].b, out[k].a + C[k].a);
        }
    }
}

} // namespace zr
