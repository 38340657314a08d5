// The gather: the frame of the hemisphere, the dispatch on the sample type
// and the sample loops of the occlusion, indirect and dynamic kinds.
#include "platform/log.h"
#include "platform/random.h"
#include "platform/rayhelpers.h"
#include "platform/surfaceoffset.h"
#include "platform/vecops.h"
#include "scene/displacementshaderinterface.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "scene/motionblur.h"
#include "scene/ray.h"
#include "scene/triangle.h"
#include "schema/rendersettings.h"
#include "shading/colorops.h"
#include "shading/distributor.h"
#include "shading/gatherparameters.h"
#include "shading/gimanager.h"
#include "shading/orthonormalbasis.h"
#include "shading/passthreaddata.h"
#include "shading/sampleset.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/shbasis.h"
#include "shading/surfaceshaderinterface.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zr {

using namespace vecops;

namespace {

// The quantities constant over one gather.
struct GatherSetup {
    // Distance handed to offsetRayStart to move a gather ray's start off the shading point.
    float offset;
    // Lower limit for the distances the occlusion and indirect loops report to the sample set.
    float minDistance;
    // Largest absolute displacement of the hit instance, passed on to the tracing calls; 0 without
    // a displacement shader.
    float bound;
};

// Needs both a ray and a hit in the context. The offset follows the ray's differential but never
// exceeds half the hit distance: t = 2 and an area of 0.16 give min(1, 0.1) = 0.1, and a
// minDistance of 0.04.
GatherSetup setupOf(const ShaderContext& context)
{
    GatherSetup s;
    const Ray& in = *context.ray;
    const float area = crossProductLength(&in.differential.dPdx.x);
    s.offset = std::min(0.5f * context.hit->t, 0.25f * std::sqrt(area));
    s.minDistance = 0.4f * s.offset;
    s.bound = 0.0f;
    const Instance* instance = context.hit->instance;
    const DisplacementShaderInterface* displacement = instance ? instance->getDisplacement() : nullptr;
    if (displacement) {
        float lo = 0.0f, hi = 0.0f;
        displacement->getDisplacementRange(lo, hi, dynamic_cast<const Triangle*>(context.hit->primitive), instance);
        // The range may reach further inwards than outwards, so the larger magnitude counts: -0.2
        // to 0.1 gives 0.2.
        s.bound = std::max(std::fabs(lo), std::fabs(hi));
    }
    return s;
}

// A gather ray of the sample due in `set` along `direction`: the shading
// point moved to a random time, pulled back along the incoming ray (far
// from the origin, where that is less than a float spacing, moved along
// the gather ray itself). Returns how far along the ray the start was
// lifted there, 0 near the origin: the gather's lengths, its reach and the
// distances it finds, count from the shading point, as near the origin, so
// that neither the irradiance gradients nor an occlusion's reach follow
// the move.
float prepareRay(Ray& r, ShaderContext& context, const GatherSetup& setup, const Vec3<float>& direction,
    const Vec3<float>& phiEdge, const Vec3<float>& thetaEdge)
{
    // Drawn even when the hit has no primitive to move, so each call takes one number from the
    // generator here either way.
    const float time = context.getRandom().nextFloat();
    r.time = time;
    const ShadingIntersection& hit = *context.hit;
    const Vec3<float> position = hit.primitive
        ? MotionHitInterpolator::interpolate(MotionBlurHandler::global(), hit.motionHit(), time)
        : hit.position;
    const RayStart start = offsetRayStart(position, neg(context.ray->direction), direction, setup.offset);
    r.origin = start.origin;
    r.direction = direction;
    // All the rays of a cell leave from one point, so the position differentials are zero and the
    // cell's edge vectors alone describe the spread.
    r.differential.dPdx = Vec3<float>(0.0f, 0.0f, 0.0f);
    r.differential.dPdy = Vec3<float>(0.0f, 0.0f, 0.0f);
    r.differential.dDdx = phiEdge;
    r.differential.dDdy = thetaEdge;
    r.weight1 = Color::WHITE;
    r.weight2 = Color::WHITE;
    r.weight = 1.0f;
    r.simdData = nullptr;
    assignRayId(r);
    // The start can also lie behind the shading point along the gather ray; such a negative shift
    // is reported as 0, so the reach is never lengthened.
    return start.floored ? std::max(0.0f, start.along) : 0.0f;
}

// A final-gather ray whose reflection, refraction and transparency budgets
// are already spent.
void finalGatherBudgets(Ray& r, const ShaderContext& context)
{
    const RenderSettingsBase& settings = *context.passData->renderSettings;
    r.type = RAY_FINAL_GATHER;
    r.rayDepth = 0;
    // One level below the gathering ray, which is how a gather at the next hit knows to use the
    // secondary GI factors.
    r.giDepth = uint8_t(context.ray->giDepth + 1);
    // The depth fields hold 8 bits, so larger limits stop at 255; a plain cast would turn a limit
    // of 256 into depth 0, an unspent budget.
    r.reflectionDepth = uint8_t(std::min(settings.reflectionDepth.value, 255u));
    r.refractionDepth = uint8_t(std::min(settings.refractionDepth.value, 255u));
    r.transparencyDepth = uint8_t(std::min(settings.transparencyDepth.value, 255u));
    r.sampleIndex = context.ray->sampleIndex;
    r.parent = context.ray;
}

void clampChannels(float rgb[3])
{
    for (int c = 0; c < 3; ++c) {
        rgb[c] = rgb[c] > 1.0f ? 1.0f : (rgb[c] < 0.0f ? 0.0f : rgb[c]);
    }
}

} // namespace

// Writes the three axes of the gather frame into the set, with Z as the axis of the distributor's
// cone. The axes start as the world's, so object space without an instance and an unknown space
// both end up in world space.
void ShaderContext::setupGatherSpace(const GatherParameters& params, SampleSet& set) const
{
    Vec3<float> X(1.0f, 0.0f, 0.0f), Y(0.0f, 1.0f, 0.0f), Z(0.0f, 0.0f, 1.0f);
    const ShadingIntersection& h = *hit;
    switch (params.space) {
    case GatherSpace::World:
        break;
    case GatherSpace::Object:
        if (h.instance) {
            // The axes are taken from the matrix as they are, so a scale in the instance's matrix
            // remains in the frame.
            const float* m = h.instance->matrix.m;
            X = Vec3<float>(m[0], m[1], m[2]);
            Y = Vec3<float>(m[4], m[5], m[6]);
            Z = Vec3<float>(m[8], m[9], m[10]);
        }
        break;
    case GatherSpace::Tangent:
        X = h.tangentU;
        Y = h.tangentV;
        Z = h.normal;
        break;
    case GatherSpace::SourceOrthonormal:
        // The override normal takes precedence here and in reflection space; tangent space uses
        // the hit's own axes instead.
        Z = normalized(overrideNormal ? *overrideNormal : h.normal);
        buildOrthonormalBasis(Z, X, Y);
        break;
    case GatherSpace::GeometricNormal:
        Z = normalized(h.geometricNormal);
        buildOrthonormalBasis(Z, X, Y);
        break;
    case GatherSpace::Reflection: {
        const Vec3<float> N = overrideNormal ? *overrideNormal : h.normal;
        const Vec3<float> D = ray->direction;
        // Mirrors the ray about the normal: D = (0.6, -0.8, 0) and N = (0, 1, 0) give (0.6, 0.8,
        // 0). The formula relies on N having unit length.
        Vec3<float> R = normalized(sub(D, mul(N, 2.0f * dot(D, N))));
        // The geometric normal turned to the side the ray comes from, so the test below works for
        // hits on either side.
        const Vec3<float> G = dot(D, h.geometricNormal) > 0.0f ? neg(h.geometricNormal) : h.geometricNormal;
        if (dot(R, G) < 0.0f) {
            // A shading normal that leans away from the geometric one can send the mirrored ray
            // below the surface. For a unit G the double cross product is R without its part along
            // G, which lays R in the tangent plane. The small vector keeps the sum from being zero
            // when R points straight against G.
            R = normalized(add(cross(G, cross(R, G)), Vec3<float>(1e-6f, 1e-6f, 1e-6f)));
        }
        Z = R;
        buildOrthonormalBasis(Z, X, Y);
        break;
    }
    case GatherSpace::Explicit:
        X = params.frame[0];
        Y = params.frame[1];
        Z = params.frame[2];
        break;
    default:
        logMessage(LOG_ERROR, 3, "ShaderContext.gather: unknown/unsupported space");
        break;
    }
    set.frame[0] = X;
    set.frame[1] = Y;
    set.frame[2] = Z;
}

void ShaderContext::gather(SampleSet& set, const GatherParameters& params)
{
    // The frame comes first because the sample loops work with directions in it. An unknown sample
    // type gets the frame but no samples.
    setupGatherSpace(params, set);
    switch (params.sampleType) {
    case GatherSampleType::Occlusion:
        gatherOcclusion(set, params);
        break;
    case GatherSampleType::IndirectIllumination:
        gatherIndirect(set, params);
        break;
    case GatherSampleType::DynamicIllumination:
    case GatherSampleType::DirectDynamicIllumination:
    case GatherSampleType::IndirectDynamicIllumination:
        gatherDynamic(set, params);
        break;
    default:
        break;
    }
}

// Shoots one ray per sample until the set reports that it is complete, and stores the visibility
// as a grey radiance.
void ShaderContext::gatherOcclusion(SampleSet& set, const GatherParameters& params)
{
    const GatherSetup setup = setupOf(*this);
    Ray r;
    r.type = RAY_OCCLUSION;
    r.parent = ray;
    r.seedWord = ray->seedWord;
    // A copy, because the reach is shortened for each ray while the comparison after the trace
    // still needs the full limit.
    GatherParameters reach = params;
    for (uint32_t n = 0; !set.isComplete();) {
        // Counting starts at 1, so the first gather ray does not share the sample index of its
        // parent.
        ++n;
        const Vec3<float> dir = set.jitteredDirection(true);
        Vec3<float> phiEdge, thetaEdge;
        set.cellEdgeVectors(true, phiEdge, thetaEdge);
        r.sampleIndex = ray->sampleIndex + n;
        const float lift = prepareRay(r, *this, setup, dir, phiEdge, thetaEdge);
        // The ray starts further on, so it may travel less: with a limit of 10 and a lift of 0.5
        // it is traced for 9.5, and a hit at 9 along it is then counted at 9.5.
        reach.aoMaxDistance = params.aoMaxDistance - lift;
        float visibility = 1.0f, distance = params.aoMaxDistance;
        const bool found = shootOcclusionRay(r, reach, setup.bound, visibility, distance);
        distance += lift;
        // Past the limit a hit does not occlude, so the sample counts as fully visible.
        if (distance > params.aoMaxDistance) {
            visibility = 1.0f;
        }
        const float radiance[3] = {visibility, visibility, visibility};
        // The last argument is 2 when the ray found nothing and 0 when it did.
        set.adaptiveGather(radiance, 1.0f - visibility, std::max(setup.minDistance, distance), found ? 0 : 2);
    }
}

// Traces radiance for each sample, then adjusts its colour, clamps it if asked and fades it by
// distance before handing it to the set. The order matters: clamping sees the adjusted colour, and
// the fade is applied after the clamp.
void ShaderContext::gatherIndirect(SampleSet& set, const GatherParameters& params)
{
    const GatherSetup setup = setupOf(*this);
    // The colour adjustment of the first bounce and of later ones, with the
    // gathering material's factors.
    const GISettingsBase& gi = passData->giManager->settings;
    // Stays null when the hit has no material or surface shader; then the global settings apply
    // alone.
    const ShadingSampleInterface* sample =
        hit->material && hit->material->surfaceShader ? hit->material->surfaceShader->sample : nullptr;
    const bool primary = ray->giDepth == 0;
    float intensity = primary ? gi.primaryIntensity.value : gi.secondaryIntensity.value;
    float saturation = primary ? gi.primarySaturation.value : gi.secondarySaturation.value;
    // The material's factors multiply the global ones: a global intensity of 2 and a material
    // factor of 0.5 give 1.
    if (sample) {
        intensity *= primary ? sample->getPrimaryGIIntensity() : sample->getSecondaryGIIntensity();
        saturation *= primary ? sample->getPrimaryGISaturation() : sample->getSecondaryGISaturation();
    }
    // A stop distance of zero or less switches the fade off.
    const bool attenuate = params.attenuationStop > 0.0f;
    Ray r;
    // Set once before the loop, since prepareRay rewrites neither the ray's type nor its depths.
    finalGatherBudgets(r, *this);
    r.seedWord = ray->seedWord;
    while (!set.isComplete()) {
        const Vec3<float> dir = set.jitteredDirection(true);
        Vec3<float> phiEdge, thetaEdge;
        set.cellEdgeVectors(true, phiEdge, thetaEdge);
        float radiance[3] = {0.0f, 0.0f, 0.0f};
        float visibility = 1.0f, distance = params.maxRayLength;
        uint8_t flags = 0;
        bool found = true;
        // Directions in or below the surface's tangent plane are not traced. They take the horizon
        // colour as it is, without colour adjustment or clamping, and count as fully occluded at
        // maxRayLength; the distance fade still applies to them.
        if (params.useHorizonColor && dot(dir, hit->normal) <= 0.0f) {
            radiance[0] = params.horizonColor[0];
            radiance[1] = params.horizonColor[1];
            radiance[2] = params.horizonColor[2];
            visibility = 0.0f;
        } else {
            const float lift = prepareRay(r, *this, setup, dir, phiEdge, thetaEdge);
            found = traceGatherRadiance(
                r, params.maxRayLength - lift, setup.bound, radiance, visibility, distance, flags);
            distance += lift;
            colorops::scaleIntensitySaturation(radiance, intensity, saturation);
            if (params.clamp) {
                clampChannels(radiance);
            }
            // A hit beyond this distance keeps its radiance but no longer counts as an occluder.
            if (distance > params.aoMaxDistance) {
                visibility = 1.0f;
            }
        }
        // Raised to the minimum before the fade, so the fade and the set work with the same
        // distance.
        distance = std::max(setup.minDistance, distance);
        if (attenuate) {
            const float start = params.attenuationStart, stop = params.attenuationStop;
            float f;
            if (distance < start) {
                f = 0.0f;
            } else if (distance > stop) {
                f = 1.0f;
            } else {
                // A zero-width fade (start = stop = distance) has not begun.
                f = stop > start ? (distance - start) / (stop - start) : 0.0f;
            }
            // With start 2, stop 6 and distance 3, f is 0.25, and an exponent of 2 leaves 0.5625
            // of the colour.
            const float w = std::pow(1.0f - f, params.falloffExponent);
            for (float& c : radiance) {
                c *= w;
            }
        }
        set.adaptiveGather(radiance, 1.0f - visibility, distance, uint8_t(flags | (found ? 0 : 2)));
    }
}

// Works in two stages. For the indirect part, one ray per cell of a separate distributor adds up
// spherical harmonics coefficients for each colour channel. Then each sample of the set evaluates
// those coefficients in its direction, adds the visibility from an occlusion ray for the direct
// part, or does both, depending on the sample type.
void ShaderContext::gatherDynamic(SampleSet& set, const GatherParameters& params)
{
    const GatherSetup setup = setupOf(*this);
    const uint32_t type = params.sampleType;
    const int configured = passData->giManager->settings.dynamicPhotonMapSHBands.value;
    // A negative setting means no bands, and the upper limit is SH_MAX_BANDS. Each channel has
    // bands squared coefficients, so 3 bands need 9 per channel and 27 floats in each buffer.
    const uint32_t bands = configured < 0 ? 0u : std::min(uint32_t(configured), SH_MAX_BANDS);
    const size_t k = size_t(bands) * bands;
    std::vector<float> accumulators(3 * k, 0.0f), temporaries(3 * k, 0.0f);
    // Each channel points at its own third of one block; the vectors must not be resized while
    // these pointers are in use.
    float* acc[3] = {accumulators.data(), accumulators.data() + k, accumulators.data() + 2 * k};
    float* tmp[3] = {temporaries.data(), temporaries.data() + k, temporaries.data() + 2 * k};
    const Vec3<float> N = hit->normal;
    const bool cosWeigh = params.cosWeighDynamic != 0;
    const bool indirect = type == GatherSampleType::DynamicIllumination ||
        type == GatherSampleType::IndirectDynamicIllumination;
    const bool direct = type == GatherSampleType::DynamicIllumination ||
        type == GatherSampleType::DirectDynamicIllumination;

    Ray r;
    finalGatherBudgets(r, *this);
    r.seedWord = ray->seedWord;
    if (indirect) {
        // When both parts are gathered, the indirect one gets half of the minimum: 64 samples ask
        // for 32 cells.
        const uint32_t count =
            type == GatherSampleType::DynamicIllumination ? params.minSamples / 2 : params.minSamples;
        // Kind and cone angle are those of the set's distributor, so the coefficients cover the
        // same cone that the samples evaluate later.
        const Distributor* D = passData->sampleSets
            ? passData->sampleSets->findDistributor(globalDistributorCache(), set.distributor->kind,
                  set.distributor->coneAngle, count)
            : getSharedDistributor(set.distributor->kind, set.distributor->coneAngle, count);
        // The divisor is the full cell count: cells skipped below or whose trace returns false add
        // nothing, and the others are not scaled up for them.
        const float w = 1.0f / float(D->cellCount);
        RandomGenerator& rng = getRandom();
        for (uint32_t c = 0; c < D->cellCount; ++c) {
            Vec3<float> local;
            D->sampleCell(local, rng, c);
            const Vec3<float> dir = normalized(set.toFrame(local));
            const float cosine = dot(dir, N);
            if (cosWeigh && cosine < 0.0f) {
                continue;
            }
            const float lift = prepareRay(r, *this, setup, dir, D->cells[c].phiEdge, D->cells[c].thetaEdge);
            float visibility, distance;
            uint8_t flags = 0;
            if (traceGatherRadianceSH(r, params.maxRayLength - lift, setup.bound, bands, tmp[0], tmp[1], tmp[2],
                    visibility, distance, flags)) {
                // The cosine enters here, while the coefficients are summed, so the evaluation
                // below does not apply it again.
                const float weight = cosWeigh ? cosine * w : w;
                for (int ch = 0; ch < 3; ++ch) {
                    for (size_t i = 0; i < k; ++i) {
                        acc[ch][i] += tmp[ch][i] * weight;
                    }
                }
            }
        }
    }

    std::vector<float> Y;
    Ray occlusion;
    occlusion = r;
    GatherParameters reach = params;
    for (uint32_t n = 0; !set.isComplete();) {
        ++n;
        float radiance[3] = {0.0f, 0.0f, 0.0f};
        if (indirect) {
            // The coefficients are evaluated at the cell's centre and not at a jittered direction,
            // so this part draws no new random position.
            const Vec3<float> d = set.cellCenterDirection(true);
            const float dv[3] = {d.x, d.y, d.z};
            evalSHBasisDirection(Y, dv, bands, true);
            for (int ch = 0; ch < 3; ++ch) {
                // The shorter length wins, so the product never reads past the end of either
                // array.
                radiance[ch] = dotFloatVectors(acc[ch], Y.data(), std::min(k, Y.size()));
            }
        }
        if (direct) {
            const Vec3<float> d = set.jitteredDirection(true);
            const float cosine = dot(d, N);
            // A direction below the surface skips only the ray; the sample is still handed to the
            // set with whatever the indirect part gave.
            if (!(cosWeigh && cosine < 0.0f)) {
                Vec3<float> phiEdge, thetaEdge;
                set.cellEdgeVectors(true, phiEdge, thetaEdge);
                occlusion.sampleIndex = ray->sampleIndex + n;
                reach.aoMaxDistance = params.aoMaxDistance - prepareRay(occlusion, *this, setup, d, phiEdge, thetaEdge);
                float visibility = 1.0f, distance = params.aoMaxDistance;
                // Only a ray that finds nothing adds light, equally to all three channels.
                if (!shootOcclusionRay(occlusion, reach, setup.bound, visibility, distance)) {
                    const float v = cosWeigh ? visibility * cosine : visibility;
                    for (float& c : radiance) {
                        c += v;
                    }
                }
            }
        }
        // Applied to the sum, so the indirect and direct parts together stay within 0 and 1.
        if (params.clamp) {
            clampChannels(radiance);
        }
        // Dynamic samples carry radiance only; occlusion and distance are passed as zero.
        set.adaptiveGather(radiance, 0.0f, 0.0f, 0);
    }
}

} // namespace zr
