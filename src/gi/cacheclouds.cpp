// Irradiance caching lookups: error-bounded reuse of hemisphere gathers with
// rotation and translation gradients (after Ward's irradiance caching).
#include "gi/cacheclouds.h"

#include "intersect/intersection.h"
#include "platform/mutex.h"
#include "platform/surfaceoffset.h"
#include "platform/vecops.h"
#include "scene/ray.h"
#include "schema/rendersettings.h"
#include "shading/gimanager.h"
#include "shading/passthreaddata.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"

#include <algorithm>
#include <cmath>

namespace zr {

namespace {

using Node = PointOctree::Node;

// FirstValid stops at the first accepted sample, Interpolate visits every leaf in reach, and
// Nearest goes on with a reach that shrinks at each acceptance.
enum class Walk { FirstValid, Interpolate, Nearest };

// The state of one lookup: runQuery fills the inputs, visitLeaf writes the sums or the chosen
// sample. In all three walks a positive weightSum is what marks success.
struct IrradianceQuery {
    ShaderContext& context;
    Vec3<float> P, N, Ng, Nr;
    float accuracy;
    float smoothing;
    float invNormalThreshold;
    float minRadius, maxRadius;
    float search; // S
    bool checkVisibility;
    float irradianceSum[3] = {0.0f, 0.0f, 0.0f};
    float occlusionSum = 0.0f;
    float weightSum = 0.0f;
    // The answer of the two single-sample walks.
    const IrradianceSample* chosen = nullptr;
};

// Grows the child's cube by S on every side, so a sample just across a cell border is still found.
// The test is coarse, as corners reach further than S; acceptSample checks the true distance.
bool insideWidened(const Node& child, const Vec3<float>& P, float S)
{
    const float reach = child.halfSize + S;
    return std::fabs(P.x - child.centre[0]) <= reach && std::fabs(P.y - child.centre[1]) <= reach &&
           std::fabs(P.z - child.centre[2]) <= reach;
}

// Runs the per-sample tests; on acceptance gives the distance, the distance
// error and the normal error.
bool acceptSample(const IrradianceQuery& q, Walk walk, const IrradianceSample& s, float& d, float& errD,
    float& errN)
{
    const Vec3<float> D = vecops::sub(q.P, s.position);
    const float d2 = vecops::dot(D, D);
    // Written as a negated comparison so that a NaN distance is rejected too.
    if (!(d2 < q.search * q.search)) {
        return false;
    }
    d = std::sqrt(d2);
    // In front: the sample lies ahead of the point along the mean normal.
    if (vecops::dot(D, vecops::add(q.Ng, s.facenormal)) * 0.5f < -0.01f * d) {
        return false;
    }
    const float R = std::max(std::min(s.radius, q.maxRadius), q.minRadius);
    // The error reaches 1 at the edge of a sample's region. With accuracy 1, smoothing 1, R = 2
    // and d = 1 it is 0.5 for FirstValid and 0.25 for the other walks, whose regions are twice as
    // wide.
    errD = walk == Walk::FirstValid ? q.accuracy * d / R : q.accuracy * d / (R * 2.0f * q.smoothing);
    if (errD >= 1.0f) {
        return false;
    }
    // A zero threshold accepts equal normals only, with normal error 0.
    const float deviation = std::sqrt(std::max(0.0f, 1.0f - vecops::dot(s.normal, q.N)));
    // With a zero threshold the inverse is infinite, and infinity times a zero deviation would be
    // NaN, hence the test. For threshold 0.2, accuracy 1 and a cosine of 0.99, the deviation is
    // 0.1 and the error 0.5.
    errN = deviation > 0.0f ? q.accuracy * q.invNormalThreshold * deviation : 0.0f;
    if (errN >= 1.0f) {
        return false;
    }
    // Comes last because it traces a ray; the arithmetic tests above discard most of the cost
    // first.
    if (q.checkVisibility && !isSampleVisible(q.context, s.position, s.facenormal, s.radius)) {
        return false;
    }
    return true;
}

// True when the walk is to stop.
bool visitLeaf(IrradianceQuery& q, Walk walk, const Node& node)
{
    for (PointSample* p : node.samples) {
        // The cast is unchecked and relies on the octree holding irradiance samples only.
        const IrradianceSample& s = static_cast<const IrradianceSample&>(*p);
        float d, errD, errN;
        if (!acceptSample(q, walk, s, d, errD, errN)) {
            continue;
        }
        switch (walk) {
        case Walk::FirstValid:
            q.chosen = &s;
            // Above zero, since acceptSample has already refused errors of 1 or more.
            q.weightSum = 1.0f - errD;
            return true;
        case Walk::Interpolate: {
            const float w = 1.0f - std::max(errD, errN);
            const Vec3<float> D = vecops::sub(q.P, s.position);
            // Zero when the sample's normal equals Nr. Nr is the override normal if there is one,
            // whereas the acceptance test compares against N.
            const float rotation = vecops::dot(vecops::cross(s.facenormal, q.Nr), s.rgrad);
            // Held to half the sample's irradiance either way, so a steep gradient cannot dominate
            // the blend.
            const float translation = std::min(std::max(vecops::dot(D, s.tgrad), -0.5f), 0.5f);
            // The gradients scale the irradiance but not the weight. With w = 0.5, rotation 0.1
            // and translation 0.2, f is 0.65; a lone sample then yields 0.65 / 0.5 = 1.3 times its
            // irradiance.
            const float f = w * (1.0f + rotation + translation);
            q.irradianceSum[0] += f * s.irradiance.x;
            q.irradianceSum[1] += f * s.irradiance.y;
            q.irradianceSum[2] += f * s.irradiance.z;
            q.occlusionSum += w * s.occlusion;
            q.weightSum += w;
            break;
        }
        case Walk::Nearest:
            // Later samples must be strictly nearer.
            q.chosen = &s;
            q.weightSum = 1.0f;
            // Also tightens the box tests still to come, because walkNode reads the reach anew for
            // each child.
            q.search = d;
            break;
        }
    }
    return false;
}

// Returns true only when FirstValid has its sample; the other walks always return false and leave
// their answer in the query.
bool walkNode(IrradianceQuery& q, Walk walk, const Node& node)
{
    if (!node.children) {
        return visitLeaf(q, walk, node);
    }
    if (walk == Walk::Interpolate) {
        for (int k = 0; k < 8; ++k) {
            if (insideWidened(node.children[k], q.P, q.search)) {
                walkNode(q, walk, node.children[k]);
            }
        }
        return false;
    }
    // The child holding P first, so a close sample is found early.
    const int o = PointOctree::childIndex(node, q.P);
    if (walkNode(q, walk, node.children[o])) {
        return true;
    }
    for (int i = 1; i < 8; ++i) {
        // Wraps round the other seven children: from o = 6 the order is 7, 0, 1 and on to 5.
        const Node& child = node.children[(o + i) & 7];
        if (insideWidened(child, q.P, q.search) && walkNode(q, walk, child)) {
            return true;
        }
    }
    return false;
}

float readBias(const ShaderContext& context)
{
    return context.passData && context.passData->renderSettings ? context.passData->renderSettings->bias.value
                                                                : 0.0f;
}

// Turns the footprint into radius bounds and a reach, walks the octree and writes the result. On
// failure the result stays untouched; a null result still reports whether a sample was accepted.
bool runQuery(const IrradianceCacheOld& cache, Walk walk, ShaderContext& context, float accuracy, float smoothing,
    float normalThreshold, float footprintArea, IrradianceSample* result)
{
    const ShadingIntersection* hit = context.hit;
    if (!hit || !cache.octree) {
        return false;
    }
    const float w = std::sqrt(footprintArea);
    const float scale = walk == Walk::FirstValid ? 1.0f : smoothing;
    float minRadius = 1e-6f + 1.5f * w * scale;
    // A footprint area of 4 gives w = 2, so at scale 1 the bounds are about 3 and 20. A zero area
    // leaves both at 1e-6.
    const float maxRadius = std::max(cache.disableMinRadius ? 1e-6f : minRadius, 10.0f * w * scale);
    if (cache.disableMinRadius) {
        minRadius = 1e-6f;
    }
    const GIManager* gi = context.passData ? context.passData->giManager : nullptr;
    const uint32_t depth = context.ray ? context.ray->giDepth : 0;
    // The initialisers follow the member order of IrradianceQuery. For FirstValid the reach is the
    // distance at which a sample of the largest radius gets error 1: maxRadius 20 at accuracy 0.5
    // gives 40, and 80 for the other walks.
    IrradianceQuery q{context, hit->position, hit->normal, hit->geometricNormal,
        context.overrideNormal ? *context.overrideNormal : hit->normal, accuracy, smoothing, 1.0f / normalThreshold,
        minRadius, maxRadius, (walk == Walk::FirstValid ? 1.0f : 2.0f) * maxRadius / accuracy,
        gi && gi->settings.fgCheckVisibility.value && int64_t(depth) < gi->settings.fgCheckVisibilityDepth.value};
    // A vertex bake's vertices lie ten footprints apart and more, and the
    // light can change from one to the next: a sample reads only the records
    // within its vertex's own share of the surface, never a neighbour's.
    if (context.sampleSpacing > 0.0f) {
        q.search = std::min(q.search, 0.5f * context.sampleSpacing);
    }

    // Held for the whole walk, including any visibility rays traced from it.
    cache.lock->lockShared();
    walkNode(q, walk, cache.octree->root);
    cache.lock->unlockShared();

    if (!(q.weightSum > 0.0f)) {
        return false;
    }
    if (q.chosen) {
        // Samples stay in place until the cache is destroyed.
        if (result) {
            result->irradiance = q.chosen->irradiance;
            result->occlusion = q.chosen->occlusion;
        }
    } else if (result) {
        result->irradiance = Vec3<float>(q.irradianceSum[0] / q.weightSum, q.irradianceSum[1] / q.weightSum,
            q.irradianceSum[2] / q.weightSum);
        result->occlusion = q.occlusionSum / q.weightSum;
    }
    return true;
}

} // namespace

// Traces a ray between the two points, each lifted along its own normal so that it does not start
// or end on its surface. Needs context.hit, which runQuery has checked.
bool isSampleVisible(ShaderContext& context, const Vec3<float>& position, const Vec3<float>& facenormal,
    float radius)
{
    const ShadingIntersection& hit = *context.hit;
    // The record's lift and the distance below which it counts as seen,
    // sized for a scene a metre or more across, shrink with a smaller one.
    const float scale = context.passData ? context.passData->lengthScale : 1.0f;
    const float m = surfaceOffset(hit.position, std::min(hit.shadowOffset + readBias(context), radius));
    const Vec3<float> A = vecops::add(hit.position, vecops::mul(hit.geometricNormal, m));
    const Vec3<float> B = vecops::add(
        position, vecops::mul(facenormal, surfaceOffset(position, std::min(radius, 0.0001f * scale))));
    const Vec3<float> AB = vecops::sub(B, A);
    const float L = std::sqrt(vecops::dot(AB, AB));
    // Points this close count as seen, which also keeps the division by L below away from zero.
    if (L <= 1e-5f * scale) {
        return true;
    }
    Ray ray;
    ray.origin = A;
    ray.direction = vecops::mul(AB, 1.0f / L);
    ray.type = 0;
    ray.rayDepth = 0;
    ray.differential = RayDifferential{};
    ray.seedWord = 0;
    Intersection blocker;
    blocker.clear();
    return !context.intersect(ray, blocker, L);
}

// The first in walk order, not the nearest or best; smoothing has no effect on this walk.
bool IrradianceCacheOld::findValidSample(ShaderContext& context, float accuracy, float smoothing,
    float normalThreshold, float footprintArea, IrradianceSample* result) const
{
    return runQuery(*this, Walk::FirstValid, context, accuracy, smoothing, normalThreshold, footprintArea, result);
}

bool IrradianceCacheOld::interpolate(ShaderContext& context, float accuracy, float smoothing, float normalThreshold,
    float footprintArea, IrradianceSample* result) const
{
    return runQuery(*this, Walk::Interpolate, context, accuracy, smoothing, normalThreshold, footprintArea, result);
}

// Gives the sample's stored values as they are, without the gradient correction that interpolate
// applies.
bool IrradianceCacheOld::findNearestSample(ShaderContext& context, float accuracy, float smoothing,
    float normalThreshold, float footprintArea, IrradianceSample* result) const
{
    return runQuery(*this, Walk::Nearest, context, accuracy, smoothing, normalThreshold, footprintArea, result);
}

} // namespace zr
