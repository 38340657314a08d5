/*
 * Estimates indirect light by following random paths through the scene. getIrradiance sends a set
 * of rays from a shading point, while getGatherRadiance continues a path from a hit another gather
 * found; both go through shadeVertex, which adds up the light at a surface, picks at most one
 * branch and recurses through traceAndShade. Along the way light is kept in two parts: `held`,
 * which the secondary integrator can supply where a path ends, and `apart`, which only the path
 * itself estimates. prepare() must run first, as it sets the depth limits, the ending probability
 * and the account that decides this split.
 */
#include "gi/montecarloli.h"

#include "gi/directlightli.h"
#include "gi/gimanagerimpl.h"
#include "gi/gisampling.h"
#include "gi/integratorsupport.h"
#include "gi/lightaccount.h"
#include "intersect/intersection.h"
#include "platform/mutex.h"
#include "platform/surfaceoffset.h"
#include "platform/vecops.h"
#include "scene/displacementshaderinterface.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "scene/motionblur.h"
#include "scene/primitive.h"
#include "scene/ray.h"
#include "scene/scene.h"
#include "scene/triangle.h"
#include "schema/gisettings.h"
#include "schema/rendersettings.h"
#include "shading/colorops.h"
#include "shading/distributor.h"
#include "shading/extradataframeguard.h"
#include "shading/gatherparameters.h"
#include "shading/intersectionconverter.h"
#include "shading/passthreaddata.h"
#include "shading/sampleset.h"
#include "shading/shadercontext.h"
#include "shading/shadesurfacepoint.h"
#include "shading/shadingintersection.h"
#include "shading/surfaceshaderinterface.h"

#include <algorithm>
#include <cmath>

namespace zr {

using namespace vecops;

namespace {

// A hard stop whatever the random ending decides; it also keeps depth + 1 within the uint8_t that
// a ray's giDepth is cast to.
constexpr int32_t MAX_PATH_DEPTH = 40;

float clamp01(float v)
{
    return v > 1.0f ? 1.0f : (v < 0.0f ? 0.0f : v);
}

Color clampColor(const Color& c)
{
    return Color(clamp01(c.r), clamp01(c.g), clamp01(c.b), clamp01(c.a));
}

// The weight of a branch when one is chosen; alpha is left out. (0.9, 0.3, 0.3) gives 0.5.
float averageClamped(const Color& c)
{
    return clamp01((c.r + c.g + c.b) / 3.0f);
}

// How far the gather point's surface may be displaced from its triangles.
float displacementBoundOf(const ShadingIntersection& hit)
{
    const Instance* instance = hit.instance;
    const DisplacementShaderInterface* displacement = instance ? instance->getDisplacement() : nullptr;
    if (!displacement) {
        return 0.0f;
    }
    float lo = 0.0f, hi = 0.0f;
    displacement->getDisplacementRange(lo, hi, dynamic_cast<const Triangle*>(hit.primitive), instance);
    // The range may reach either way, so the larger magnitude counts: -0.2 to 0.1 gives 0.2.
    return std::max(std::fabs(lo), std::fabs(hi));
}

void addRGB(Color& to, const Color& c)
{
    to.r += c.r;
    to.g += c.g;
    to.b += c.b;
}

} // namespace

// Splits [0, survival) among the branches in proportion to their weights; the rest of [0, 1) ends
// the path. With survival 0.75 and weights S 0.2, D 0.5, T 0.1, the shares are 0.1875, 0.46875 and
// 0.09375: u = 0.3 picks diffuse, u = 0.8 ends the path. The weights must not sum to 0, which
// shadeVertex rules out before calling. The probability returned includes the survival, so
// dividing by it makes up for the ended paths as well.
PathContinuation selectPathContinuation(float u, float survival, float wS, float wD, float wT)
{
    PathContinuation c;
    const float total = wD + wS + wT;
    const float pS = wS * survival / total;
    const float pD = wD * survival / total;
    const float pT = wT * survival / total;
    if (u >= survival) {
        return c;
    }
    if (u < pS) {
        c.branch = PathContinuation::Specular;
        c.probability = pS;
    } else if (u < pS + pD) {
        c.branch = PathContinuation::Diffuse;
        c.probability = pD;
    } else if (pT > 0.0f) {
        c.branch = PathContinuation::Transmission;
        c.probability = pT;
    } else if (pD > 0.0f) {
        // The three shares, rounded apart, can fall short of the survival
        // probability; without transmission that sliver goes to the last
        // branch that may be chosen, never to a branch of probability 0.
        c.branch = PathContinuation::Diffuse;
        c.probability = pD;
    } else {
        c.branch = PathContinuation::Specular;
        c.probability = pS;
    }
    return c;
}

// Bends `d` at a surface by Snell's law, or mirrors it where no refracted ray exists. The formula
// needs unit vectors and N facing against `d`. `medium` is the index the ray travels in, and being
// equal to the surface's own index is what marks a ray as leaving. With both at 1 the direction
// comes out unchanged.
Vec3<float> transmitPathDirection(const Vec3<float>& d, const Vec3<float>& N, float medium, float index,
    float& newMedium)
{
    const float c = dot(N, d);
    const bool leaving = medium == index;
    const float eta = leaving ? medium : medium / index;
    // The squared cosine of the refracted angle, negative at total reflection. Leaving index 1.5
    // with c = -0.5 gives 1 - 2.25 * 0.75 = -0.69, so the ray is mirrored and stays inside.
    const float k = 1.0f - eta * eta * (1.0f - c * c);
    Vec3<float> out;
    if (k < 0.0f) {
        out = sub(d, mul(N, 2.0f * c));
        newMedium = leaving ? medium : index;
    } else {
        out = sub(mul(sub(d, mul(N, c)), eta), mul(N, std::sqrt(k)));
        // Leaving leads back to index 1: an enclosing medium is not remembered.
        newMedium = leaving ? 1.0f : index;
    }
    // A zero vector is returned as it is, to avoid dividing by 0.
    const float l2 = lengthSquared(out);
    return l2 > 0.0f ? mul(out, 1.0f / std::sqrt(l2)) : out;
}

MonteCarloLi::MonteCarloLi(LightIntegrator* secondary_)
    : BruteForceLi("MonteCarlo", secondary_), statsMutex(createMutex(true, true))
{
}

MonteCarloLi::~MonteCarloLi()
{
    delete statsMutex;
}

bool MonteCarloLi::prepare(Scene* scene, GIManagerImpl* manager_)
{
    BruteForceLi::prepare(scene, manager_);
    const GISettingsBase& gi = manager->settings;
    maxRayLength = gatherRayLength(*scene, gi.mcMaxRayLength.value);
    maxDepth = MAX_PATH_DEPTH;
    sampleDiffuse = sampleSpecular = sampleTransmission = true;
    const int m = gi.mcDepth.value > 0 ? gi.mcDepth.value : 0;
    // Survival over termination is then m, the mean number of bounces before the depth limit and
    // dark surfaces shorten it. Depth 3 gives 1/4, so 0.75 / 0.25 = 3; depth 0 gives 1, so every
    // path ends at its first surface.
    terminationProbability = 1.0f / float(m + 1);
    // The most that diffuse, specular and transmitted colour may sum to in a channel, so that
    // light fades along a path.
    energyLimit = 0.95f;
    // The manager asks its secondary again once the secondary's photons are
    // stored; a secondary it does not know is asked here, once.
    if (secondary && secondary == manager->secondaryIntegrator) {
        account = &manager->lightAccount;
    } else {
        ownAccount.settle(scene, secondary);
        // The account is only pointed to, never owned through this pointer; it lives in the
        // manager or in this object.
        account = &ownAccount;
    }
    pathCounts.reset();
    return true;
}

void MonteCarloLi::countPath(uint32_t rays)
{
    // Only the counts local() hands out are touched here, so this takes no lock; sumPathCounts()
    // combines them.
    PathCounts& counts = pathCounts.local();
    ++counts.paths;
    counts.rays += rays;
    counts.maxLength = std::max(counts.maxLength, rays);
}

MonteCarloLi::PathCounts MonteCarloLi::sumPathCounts() const
{
    PathCounts sum{0, 0, 0};
    pathCounts.forEach([&sum](const PathCounts& c) {
        sum.rays += c.rays;
        sum.paths += c.paths;
        // Lengths combine by their maximum, while rays and paths add up.
        sum.maxLength = std::max(sum.maxLength, c.maxLength);
    });
    return sum;
}

uint32_t MonteCarloLi::totalRays() const
{
    return sumPathCounts().rays;
}

uint32_t MonteCarloLi::totalPaths() const
{
    return sumPathCounts().paths;
}

uint32_t MonteCarloLi::maxPathLength() const
{
    return sumPathCounts().maxLength;
}

// Averages the light found by rays over the hemisphere of the hit point. Each ray passes through
// transparent surfaces, adding a path's light at each that casts GI, until something stops it or
// it leaves the scene. `options` is read without a test and must be this class's SamplingOptions.
void MonteCarloLi::getIrradiance(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float& r,
    float& g, float& b)
{
    // Cleared first, so that a return at the depth limit leaves black.
    r = g = b = 0.0f;
    const int32_t d = context.ray->giDepth;
    if (d >= maxDepth) {
        return;
    }
    const ShadingIntersection& hit = *context.hit;
    const Ray& in = *context.ray;
    PassThreadData& thread = *context.passData;
    const RenderSettingsBase& render = *thread.renderSettings;
    const GISettingsBase& gi = manager->settings;
    // The offset is a quarter of the footprint's side but at most half the distance to the hit,
    // which keeps it small near the viewer: t = 10 and an area of 0.04 give min(5, 0.05) = 0.05.
    const float pushOff = std::min(0.5f * hit.t, 0.25f * std::sqrt(footprintArea(in)));
    const float displacement = displacementBoundOf(hit);
    // May stay null; it is used only for the intensity and saturation adjustment of each sample.
    const ShadingSampleInterface* gatherSample =
        hit.material && hit.material->surfaceShader ? hit.material->surfaceShader->sample : nullptr;

    Ray sampleRay(in);
    sampleRay.type = RAY_FINAL_GATHER;
    sampleRay.giDepth = uint8_t(d + 1);
    // Capped before the narrowing cast, since 256 would wrap to 0 and forbid reflections
    // altogether.
    sampleRay.reflectionDepth = uint8_t(std::min(render.reflectionDepth.value, 255u));
    sampleRay.refractionDepth = uint8_t(std::min(render.refractionDepth.value, 255u));
    sampleRay.transparencyDepth = uint8_t(std::min(render.transparencyDepth.value, 255u));
    ShadingIntersection sampleHit;
    ShaderContext sampleContext(&sampleHit, &sampleRay, &thread);
    sampleContext.secondary = true;
    // A sample ray that leaves the scene finds the environment lights of the
    // gathering point. The sample context's own set grows with the lights
    // its hits register, so a ray that missed before any hit found none and
    // one after found those of other surfaces: the mean then hung on the
    // order of the rays, low at few rays.
    ShaderContext missContext(sampleContext);
    missContext.environmentShaders = context.environmentShaders;

    // Only the kind, frame and counts of the shared parameters matter: the
    // tracing here is the integrator's own.
    const GatherParameters params = gatherParameters(d, static_cast<const SamplingOptions*>(options)->rays);
    RandomGenerator& rng = context.getRandom();
    SampleSet set;
    set.create(0, 3.1415927f, params.minSamples, params.maxSamples, rng, *thread.sampleSets);
    context.setupGatherSpace(params, set);

    const uint32_t transparentLimit = std::min(render.maxRayDepth.value, render.giTransparencyDepth.value);
    while (!set.isComplete()) {
        const Vec3<float> direction = set.jitteredDirection(true);
        // Each ray gets its own time, and the start point is moved to where the surface is at that
        // time, so that the mean covers the motion.
        const float time = rng.nextFloat();
        const Vec3<float> position = hit.primitive
            ? MotionHitInterpolator::interpolate(MotionBlurHandler::global(), hit.motionHit(), time)
            : hit.position;
        const RayStart start = offsetRayStart(position, neg(in.direction), direction, pushOff);
        sampleRay.origin = start.origin;
        sampleRay.direction = direction;
        sampleRay.time = time;
        sampleRay.weight1 = Color::WHITE;
        sampleRay.weight2 = Color::WHITE;
        assignRayId(sampleRay);
        Color A(0.0f, 0.0f, 0.0f, 0.0f);
        uint32_t passes = 0;
        uint32_t rays = 0;
        // The reach counts from the shading point, as the gathers' does,
        // where far from the origin the start moved along the ray.
        float remaining = maxRayLength - (start.floored ? std::max(0.0f, start.along) : 0.0f);
        for (;;) {
            // Counts each segment, including the one that leaves the scene and those that continue
            // behind a transparent surface.
            ++rays;
            Intersection found;
            found.clear();
            // A used-up reach counts as a miss, so such a ray still finds the background.
            if (!(remaining > 0.0f) || !context.traceOcclusion(sampleRay, found, remaining, displacement)) {
                // The background is not weighted by what the ray passed.
                Color background;
                shadeSurfacePoint(missContext, background);
                addRGB(A, background);
                break;
            }
            ExtraDataFrameGuard frame(thread.extraDataManager);
            // The record is shared by all the rays through sampleContext, so nothing of the
            // previous hit may stay in it.
            sampleHit.reset();
            IntersectionConverter converter(found, sampleRay, sampleHit, thread);
            found.primitive->accept(converter);
            // An instance that casts no GI adds no light, yet below it still stops the ray or lets
            // it through.
            if (found.instance->renderStats.mask & RF_CAST_GI) {
                int32_t depth = d + 1;
                const Color R = shadePathVertex(sampleContext, depth);
                // shadePathVertex raises `depth` once for each ray it follows. From d = 0 it
                // starts at 1; coming back as 4 means 3 more rays.
                rays += uint32_t(depth - (d + 1));
                addRGB(A, colorops::mul(R, sampleRay.weight1));
            }
            const SurfaceShaderInterface* shader = sampleHit.material ? sampleHit.material->surfaceShader : nullptr;
            if (!shader || shader->opaque || passes >= transparentLimit) {
                break;
            }
            Color T;
            shader->getTransparency(sampleContext, T);
            sampleRay.weight1 = T;
            sampleRay.weight2 = colorops::mul(sampleRay.weight2, T);
            // weight2 is the product of the transparencies passed so far. Three grey surfaces of
            // 0.2 bring it to 0.008, below the limit, and what lies behind them is not looked for.
            if (colorops::luminance(sampleRay.weight2) < 0.01f) {
                break;
            }
            ++passes;
            const float step = stepPastSurface(sampleRay.origin, sampleRay.direction, found.t,
                found.t + 0.0001f * thread.lengthScale + render.bias.value);
            sampleRay.origin = add(sampleRay.origin, mul(sampleRay.direction, step));
            assignRayId(sampleRay);
            // The reach is shared by all the segments, so passing through surfaces does not
            // lengthen the ray.
            remaining -= step;
        }
        adjustGIIntensitySaturation(gi, gatherSample, d, A);
        const float radiance[3] = {A.r, A.g, A.b};
        // The sample goes back to the set, which decides in isComplete() whether more rays are
        // needed.
        set.adaptiveGather(radiance, 0.0f, 0.0f, 0);
        countPath(rays);
    }
    float mean[3];
    set.meanRadiance(mean, false);
    // The mean radiance times pi is the irradiance: a constant radiance of 1 from all sides gives
    // 3.14. secondaryIncoming() divides by the same factor.
    r = mean[0] * 3.1415927f;
    g = mean[1] * 3.1415927f;
    b = mean[2] * 3.1415927f;
    set.release();
}

void MonteCarloLi::getDiffuseRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions*, float& r,
    float& g, float& b)
{
    shadeDirect(context, r, g, b);
}

void MonteCarloLi::getGatherRadiance(ShaderContext& context, const LightIntegrator::SamplingOptions*, float& r,
    float& g, float& b)
{
    const ShadingIntersection& hit = *context.hit;
    // shadeVertex reads all three without a test, so a hit lacking one is answered with black
    // here.
    if (!hit.material || !hit.material->surfaceShader || !hit.material->surfaceShader->sample) {
        r = g = b = 0.0f;
        return;
    }
    const int32_t first = context.ray->giDepth;
    int32_t depth = first;
    const Color R = shadePathVertex(context, depth);
    // The ray that led here belongs to the caller, so only those followed from here count; a path
    // that ends at once adds 0 rays.
    countPath(uint32_t(depth - first));
    r = R.r;
    g = R.g;
    b = R.b;
}

// Fetches the colours that steer a path and brings them into range. Afterwards D, S and T lie in 0
// to 1 and their sum is at most energyLimit in each channel; shadeVertex relies on this for its
// branch weights. E is only kept from being negative and may exceed 1.
void MonteCarloLi::pathVertexColours(ShaderContext& c, const ShadingSampleInterface& sample, Color& T, Color& D,
    Color& S, Color& E) const
{
    const GISettingsBase& gi = manager->settings;
    sample.getTransparency(T, c);
    sample.getDiffuse(D, c);
    sample.getSpecular(S, c);
    sample.getIncandescence(E, c);
    manager->adjustGIMaterialColors(sample, D, S);
    E = colorops::mul(E, sample.getEmissiveGIScale() * gi.emissiveScale.value);
    // Only the share that is not transmitted can be scattered: T = 0.25 and D = 0.8 leave 0.6.
    D = colorops::mul(colorops::sub(Color::WHITE, T), D);
    D = clampColor(D);
    S = clampColor(S);
    T = clampColor(T);
    E.r = std::max(E.r, 0.0f);
    E.g = std::max(E.g, 0.0f);
    E.b = std::max(E.b, 0.0f);
    // The channel with the largest sum sets one factor for all, which keeps the hues. D = 0.8 and
    // S = 0.4 sum to 1.2, so both are scaled by 0.95 / 1.2 = 0.79.
    const float m = std::max({energyLimit, D.r + S.r + T.r, D.g + S.g + T.g, D.b + S.b + T.b});
    if (m > energyLimit) {
        const float k = energyLimit / m;
        D = colorops::mul(D, k);
        S = colorops::mul(S, k);
        T = colorops::mul(T, k);
    }
}

MonteCarloLi::Parting MonteCarloLi::parting() const
{
    // Without a secondary the account is not asked. A result other than NothingHeld therefore
    // implies a secondary, which secondaryIncoming() depends on.
    if (!secondary || account->holdsNone()) {
        return Parting::NothingHeld;
    }
    return account->holdsAll() ? Parting::AllHeld : Parting::ByLight;
}

// Picks the part of `radiance` that takes the environment's light, as a reference the caller may
// assign or add to.
Color& MonteCarloLi::environmentPart(PathRadiance& radiance, Parting how, const LightAccount& account)
{
    switch (how) {
    case Parting::NothingHeld:
        return radiance.apart;
    case Parting::AllHeld:
        return radiance.held;
    default: {
        const LightHolding environment = account.ofEnvironment();
        // Both kinds must be held: if the secondary lacks either, its answer cannot replace what
        // the path finds, so the light stays apart.
        return environment.direct && environment.bounced ? radiance.held : radiance.apart;
    }
    }
}

// The two parts matter only while a path is being followed; callers outside get their sum.
Color MonteCarloLi::shadePathVertex(ShaderContext& c, int32_t& depth)
{
    const PathRadiance R = shadeVertex(c, depth);
    return Color(R.held.r + R.apart.r, R.held.g + R.apart.g, R.held.b + R.apart.b, 0.0f);
}

// Gives the light leaving the surface along the path: its own emission, the direct light it
// scatters, and an estimate of the incoming rest from one random branch or, at the end of a path,
// from the secondary. `depth` goes in as this surface's depth and comes back raised by the number
// of rays followed beyond it.
PathRadiance MonteCarloLi::shadeVertex(ShaderContext& c, int32_t& depth)
{
    const ShadingIntersection& hit = *c.hit;
    const ShadingSampleInterface& sample = *hit.material->surfaceShader->sample;
    const GISettingsBase& gi = manager->settings;
    Color T, D, S, E;
    pathVertexColours(c, sample, T, D, S, E);
    PathRadiance out;
    const Parting how = parting();
    // The lights' direct light here: heldL of the lights whose bounced light
    // the secondary holds, L of the others.
    Color L, heldL = Color::BLACK;
    if (how == Parting::ByLight) {
        c.sumLightsExcludingApart(L, heldL, hit.position, hit.normal, account->bouncedMarks(), account->markCount());
    } else {
        c.sumLightsExcluding(L, hit.position, hit.normal);
        if (how == Parting::AllHeld) {
            heldL = L;
            // Moved rather than copied, or the direct light would be added twice below.
            L = Color::BLACK;
        }
    }

    bool terminated = true;
    if (depth < maxDepth) {
        const float wD = sampleDiffuse ? averageClamped(D) : 0.0f;
        const float wS = sampleSpecular ? averageClamped(S) : 0.0f;
        const float wT = sampleTransmission ? averageClamped(T) : 0.0f;
        // A surface this dark is not worth a ray or a lookup and gives only its emission. The
        // return also keeps selectPathContinuation from dividing by 0.
        if (wD + wS + wT < 0.001f) {
            environmentPart(out, how, *account) = Color(E.r, E.g, E.b, 0.0f);
            return out;
        }
        // One number decides both whether the path goes on and along which branch.
        const float u = c.getRandom().nextFloat();
        const PathContinuation next = selectPathContinuation(u, 1.0f - terminationProbability, wS, wD, wT);
        PathRadiance R;
        const Color* weight = nullptr;
        switch (next.branch) {
        case PathContinuation::Specular:
            R = traceSpecular(c, depth);
            weight = &S;
            break;
        case PathContinuation::Diffuse:
            R = diffuseContinuation(c, depth);
            weight = &D;
            break;
        case PathContinuation::Transmission:
            R = traceTransmission(c, depth, sample.isRefractive() ? sample.getRefractiveIndex(c) : 1.0f);
            weight = &T;
            break;
        case PathContinuation::None:
            break;
        }
        if (weight) {
            // Where the secondary integrator stands in for the diffuse
            // continuation of an ended path, that continuation answers for
            // the held light only on the surviving paths: its probability
            // leaves the survival out. Nothing stands in for the specular
            // and transmitted light, nor for the light carried apart, so
            // their probabilities keep it.
            const float completed = how != Parting::NothingHeld && next.branch == PathContinuation::Diffuse
                ? wD / (wD + wS + wT)
                : next.probability;
            if (how != Parting::NothingHeld) {
                // Take a survival of 0.75 and diffuse at 0.5 of a total weight of 0.8. Diffuse is
                // followed with probability 0.46875 and divided by 0.625, which averages to 0.75
                // of the light; the secondary adds the other 0.25 on ended paths. Dividing by
                // 0.46875 here would count that quarter twice.
                R.held = colorops::mul(R.held, 1.0f / completed);
                adjustGIIntensitySaturation(gi, &sample, depth, R.held);
                out.held = colorops::mul(*weight, R.held);
            }
            if (how != Parting::AllHeld) {
                R.apart = colorops::mul(R.apart, 1.0f / next.probability);
                adjustGIIntensitySaturation(gi, &sample, depth, R.apart);
                out.apart = colorops::mul(*weight, R.apart);
            }
            // Stays true at the depth limit as well, so there the secondary always answers for the
            // held light.
            terminated = false;
        }
    }
    // A surface without diffuse colour would multiply the lookup by 0, so it is spared.
    if (terminated && how != Parting::NothingHeld && (D.r > 0.0f || D.g > 0.0f || D.b > 0.0f)) {
        // The held light arriving here, in place of the diffuse
        // continuation's estimate of it; where the secondary holds those
        // lights' direct light too, it replaces their L as well.
        out.held = colorops::mul(D, secondaryIncoming(c));
        if (account->holdsDirectOfHeld()) {
            heldL = Color::BLACK;
        }
    }
    addRGB(out.held, colorops::mul(D, heldL));
    addRGB(out.apart, colorops::mul(D, L));
    // Emission goes into the same part as the environment's light.
    addRGB(environmentPart(out, how, *account), E);
    out.held.a = 0.0f;
    out.apart.a = 0.0f;
    return out;
}

// The secondary's irradiance divided by pi, so that multiplying by the diffuse colour gives
// reflected radiance. Call it only where parting() is not NothingHeld, as the secondary is used
// without a test.
Color MonteCarloLi::secondaryIncoming(ShaderContext& c)
{
    float r = 0.0f, g = 0.0f, b = 0.0f;
    secondary->getIrradiance(c, optionsForHit(manager->secondaryOverrides, manager->secondaryOptions, c), r, g, b);
    constexpr float INV_PI = 0.31830987f;
    return Color(r * INV_PI, g * INV_PI, b * INV_PI, 0.0f);
}

PathRadiance MonteCarloLi::diffuseContinuation(ShaderContext& c, int32_t& depth)
{
    const ShadingIntersection& hit = *c.hit;
    // The copy keeps what is not set here, such as the time and the index of the medium carried in
    // `weight`.
    Ray ray(*c.ray);
    ray.type = RAY_FINAL_GATHER;
    assignRayId(ray);
    // Directions drawn in proportion to the cosine cancel both the cosine and the 1/pi of diffuse
    // reflection, so the caller weights the result by D alone.
    ray.direction = sampleCosineHemisphere(c.getRandom(), hit.normal);
    const float bias = surfaceOffset(hit.position, c.passData->renderSettings->bias.value);
    ray.origin = add(hit.position, mul(hit.normal, bias));
    return traceAndShade(c, depth, ray);
}

PathRadiance MonteCarloLi::traceSpecular(ShaderContext& c, int32_t& depth)
{
    const ShadingIntersection& hit = *c.hit;
    Ray ray(*c.ray);
    ray.type = RAY_REFLECTION;
    assignRayId(ray);
    const Vec3<float> d = c.ray->direction;
    const Vec3<float> n = dot(d, hit.normal) <= 0.0f ? hit.normal : neg(hit.normal);
    // The mirror direction: (0.6, -0.8, 0) on a normal of (0, 1, 0) gives (0.6, 0.8, 0).
    ray.direction = normalized(sub(d, mul(n, 2.0f * dot(d, n))));
    const float bias = surfaceOffset(hit.position, c.passData->renderSettings->bias.value);
    ray.origin = add(hit.position, mul(hit.geometricNormal, bias));
    return traceAndShade(c, depth, ray);
}

PathRadiance MonteCarloLi::traceTransmission(ShaderContext& c, int32_t& depth, float refractiveIndex)
{
    const ShadingIntersection& hit = *c.hit;
    Ray ray(*c.ray);
    ray.type = RAY_REFRACTION;
    assignRayId(ray);
    // A ray's `weight` carries the index of the medium it is in: the incoming ray's is read, and
    // the new ray's is set for the next surface to compare with.
    ray.direction =
        transmitPathDirection(c.ray->direction, hit.normal, c.ray->weight, refractiveIndex, ray.weight);
    const float bias = surfaceOffset(hit.position, c.passData->renderSettings->bias.value);
    // The start lies behind the surface, opposite to the diffuse case, or the ray would hit the
    // same surface again.
    ray.origin = sub(hit.position, mul(hit.normal, bias));
    return traceAndShade(c, depth, ray);
}

// Follows one ray and shades what it finds, calling shadeVertex again. Nothing here limits the
// recursion: shadeVertex tests `depth` against maxDepth before it sends a ray.
PathRadiance MonteCarloLi::traceAndShade(ShaderContext& c, int32_t& depth, Ray& ray)
{
    // Raised before the ray is traced, so that a ray that hits nothing counts too.
    ++depth;
    PathRadiance out;
    Intersection found;
    found.clear();
    if (!c.intersect(ray, found, 0.0f)) {
        // The environment's light, held as the account says.
        ShaderContext missContext(c.hit, &ray, c.passData);
        missContext.secondary = c.secondary;
        Color background;
        environmentPart(out, parting(), *account) = shadeSurfacePoint(missContext, background);
        return out;
    }
    // Unlike in getIrradiance, the ray ends here in black and does not go on behind the instance.
    if (!(found.instance->renderStats.mask & RF_CAST_GI)) {
        return out;
    }
    ExtraDataFrameGuard frame(c.passData->extraDataManager);
    // A record of its own for each surface, since the caller's hit is still needed when the
    // recursion returns.
    ShadingIntersection record;
    IntersectionConverter converter(found, ray, record, *c.passData);
    found.primitive->accept(converter);
    ShaderContext next(&record, &ray, c.passData);
    next.secondary = c.secondary;
    return shadeVertex(next, depth);
}

void MonteCarloLi::printStatistics(std::ostream& out)
{
    const PathCounts sum = sumPathCounts();
    const uint32_t paths = sum.paths;
    // Also keeps the average below from dividing by 0.
    if (paths == 0) {
        return;
    }
    const uint32_t rays = sum.rays;
    out << name << " Total Rays          : " << rays << "\n";
    out << name << " Total Paths         : " << paths << "\n";
    out << name << " Max Path Length     : " << sum.maxLength << "\n";
    // A whole-number division: 7 rays over 2 paths print as 3.
    out << name << " Average Path Length : " << rays / paths << "\n";
}

} // namespace zr
