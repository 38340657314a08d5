// Radiance caching lookups: error-bounded reuse of SH radiance gathers with
// translational gradients, rotated between tangent frames (after Krivanek's
// radiance caching).
#include "gi/radiancecacheold.h"

#include "gi/cacheclouds.h"
#include "passes/passthreaddata.h"
#include "platform/mutex.h"
#include "platform/vecops.h"
#include "schema/gisettings.h"
#include "shading/gimanager.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/shbasis.h"

#include <algorithm>
#include <cmath>

namespace zr {

namespace {

using Node = PointOctree::Node;
using namespace vecops;

Vec3<float> normalizedOrZero(const Vec3<float>& v)
{
    // A zero vector comes back unchanged, which avoids a division by zero.
    const float l2 = dot(v, v);
    return l2 > 0.0f ? mul(v, 1.0f / std::sqrt(l2)) : v;
}

// Holds what stays constant during one tree walk. nq defines the frame of the result and may be an
// override, while ns and ng come from the hit and serve the acceptance tests. makeQuery fills it
// by position, so the field order must match there.
struct RadianceQuery {
    ShaderContext& context;
    Vec3<float> p, nq, ns, ng;
    float accuracy;
    float smoothing; // 1 for the acceptance search
    float normalThreshold;
    float minRadius, maxRadius, search;
    bool interpolating;
    bool checkVisibility;
};

bool insideWidened(const Node& child, const Vec3<float>& p, float R)
{
    // Widening by the search radius keeps neighbouring cells whose samples may still reach the
    // point. With half size 1 and R 0.5, a point up to 1.5 from the centre on each axis passes.
    // The corners let in too much, but accept tests the true distance.
    const float reach = child.halfSize + R;
    return !(child.centre[0] - reach > p.x || p.x > child.centre[0] + reach || child.centre[1] - reach > p.y ||
        p.y > child.centre[1] + reach || child.centre[2] - reach > p.z || p.z > child.centre[2] + reach);
}

// The sample's tests in order of cost; on acceptance gives the weight the
// interpolation gives it.
bool accept(const RadianceQuery& q, const RadianceSample& s, float& weight)
{
    const Vec3<float> d = sub(q.p, s.position);
    const float d2 = dot(d, d);
    // The negated comparisons here and below also reject a NaN, which a plain >= would let
    // through.
    if (!(d2 < q.search * q.search)) {
        return false;
    }
    const float dist = std::sqrt(d2);
    // Behind the sample's surface by more than a hundredth of the distance.
    if (-0.01f * dist > 0.5f * dot(d, add(q.ng, s.facenormal))) {
        return false;
    }
    // The lower bound is applied last. It is never zero, so the division by Rs is defined even for
    // a sample of radius 0.
    const float Rs = std::max(q.minRadius, std::min(s.radius, q.maxRadius));
    // Relative distance error. With distance 1, Rs 2 and accuracy 1 the acceptance search gets
    // 0.5; interpolation with smoothing 1 gets 0.25 and so reaches twice as far.
    const float ep = q.interpolating ? dist / Rs / (2.0f * q.smoothing) * q.accuracy : dist / Rs * q.accuracy;
    if (!(ep < 1.0f)) {
        return false;
    }
    // A zero threshold accepts equal normals only (0 / 0 would accept any).
    const float deviation = std::sqrt(std::max(0.0f, 1.0f - dot(s.normal, q.ns)));
    // With a normal dot product of 0.96 the deviation is sqrt(0.04) = 0.2; a threshold of 0.4 at
    // accuracy 1 then gives 0.5.
    const float en = deviation > 0.0f ? q.accuracy * deviation / q.normalThreshold : 0.0f;
    if (!(en < 1.0f)) {
        return false;
    }
    if (q.checkVisibility && !isSampleVisible(q.context, s.position, s.facenormal, s.radius)) {
        return false;
    }
    // The larger error decides: 0.25 and 0.5 give a weight of 0.5. The weight falls towards 0 at
    // the limit of acceptance, so samples fade out instead of popping. It is written only on
    // success, and callers leave it uninitialised until then.
    weight = 1.0f - std::max(ep, en);
    return true;
}

// Coefficients of the sample's frame (its axes su, sv, sn) in the query
// frame (t, b, n).
void rotateInto(const Vec3<float>& su, const Vec3<float>& sv, const Vec3<float>& sn, const Vec3<float>& t,
    const Vec3<float>& b, const Vec3<float>& n, const float* r, const float* g, const float* bl, float* outR,
    float* outG, float* outB)
{
    const Vec3<float> sample[3] = {su, sv, sn};
    const Vec3<float> query[3] = {t, b, n};
    float m[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Rows follow the sample's axes and columns the query's, with the normal third in
            // both. Identical orthonormal frames give the identity.
            m[i * 3 + j] = dot(query[j], sample[i]);
        }
    }
    rotateSH3(outR, outG, outB, r, g, bl, m);
}

struct Blend {
    Vec3<float> t, b;
    // Nine red coefficients, then nine green, then nine blue, all weighted and in the frame of t,
    // b and the query normal.
    float sums[27] = {};
    float occlusion = 0.0f;
    float weight = 0.0f;
};

void blendSample(const RadianceQuery& q, Blend& blend, const RadianceSample& s, float w)
{
    float c[27];
    // Extrapolation to the query point must come before the rotation, because the gradients belong
    // to the sample's own tangent frame.
    extrapolateRadiance(s, q.p, 0.5f, c);
    float rotated[27];
    rotateInto(s.ugrad, s.vgrad, s.normal, blend.t, blend.b, q.nq, c, c + 9, c + 18, rotated, rotated + 9,
        rotated + 18);
    for (int i = 0; i < 27; ++i) {
        blend.sums[i] += w * rotated[i];
    }
    blend.occlusion += w * s.occlusion;
    blend.weight += w;
}

void interpolateNode(const RadianceQuery& q, Blend& blend, const Node& node)
{
    // Samples are read from leaves only, so a node with children must not hold any itself.
    if (!node.children) {
        for (const PointSample* p : node.samples) {
            const RadianceSample& s = static_cast<const RadianceSample&>(*p);
            float w;
            if (accept(q, s, w)) {
                blendSample(q, blend, s, w);
            }
        }
        return;
    }
    for (int k = 0; k < 8; ++k) {
        if (insideWidened(node.children[k], q.p, q.search)) {
            interpolateNode(q, blend, node.children[k]);
        }
    }
}

// Returns the first sample that passes, which need not be the nearest or the best. The caller
// holds the cache lock during the walk.
const RadianceSample* firstAcceptable(const RadianceQuery& q, const Node& node)
{
    if (!node.children) {
        for (const PointSample* p : node.samples) {
            const RadianceSample& s = static_cast<const RadianceSample&>(*p);
            float w;
            if (accept(q, s, w)) {
                return &s;
            }
        }
        return nullptr;
    }
    // The query's own octant first, so a covered point usually costs one
    // leaf.
    const int o = PointOctree::childIndex(node, q.p);
    if (const RadianceSample* s = firstAcceptable(q, node.children[o])) {
        return s;
    }
    for (int i = 1; i < 8; ++i) {
        // The mask wraps the index so the other seven octants are visited once each: from 6 the
        // order is 7, 0, 1, 2, 3, 4, 5.
        const Node& child = node.children[(o + i) & 7];
        if (insideWidened(child, q.p, q.search)) {
            if (const RadianceSample* s = firstAcceptable(q, child)) {
                return s;
            }
        }
    }
    return nullptr;
}

RadianceQuery makeQuery(const RadianceCacheOld& cache, ShaderContext& context, float accuracy, float smoothing,
    float normalThreshold, float footprintArea, bool interpolating)
{
    const ShadingIntersection& hit = *context.hit;
    const float r = std::sqrt(footprintArea);
    const float s = interpolating ? smoothing : 1.0f;
    // An area of 0.04 gives r = 0.2, so with s = 1 the radii are about 0.3 and 2. The small
    // constant keeps both above zero when the footprint is empty.
    const float minRadius = cache.disableMinRadius ? 1e-6f : 1e-6f + 1.5f * r * s;
    const float maxRadius = std::max(minRadius, 10.0f * r * s);
    const GIManager* gi = context.passData ? context.passData->giManager : nullptr;
    // With smoothing 1 the search radius is the distance at which a sample of maxRadius reaches an
    // error of 1. Accuracy is a divisor here and must not be zero.
    return RadianceQuery{context, hit.position, context.overrideNormal ? *context.overrideNormal : hit.normal,
        hit.normal, hit.geometricNormal, accuracy, s, normalThreshold, minRadius, maxRadius,
        (interpolating ? 2.0f : 1.0f) * maxRadius / accuracy, interpolating,
        gi && gi->settings.fgCheckVisibility.value};
}

} // namespace

void radianceQueryFrame(const Vec3<float>& n, Vec3<float>& t, Vec3<float>& b)
{
    const float c[3] = {n.x, n.y, n.z};
    // Picks the first axis well away from the normal, so the cross product cannot vanish. Three
    // components of 0.6 or more would exceed unit length, so a unit normal always has one that
    // qualifies. For (0, 0, 1) the x axis is chosen, giving t = (0, -1, 0) and b = (1, 0, 0).
    int axis = 2;
    for (int i = 0; i < 3; ++i) {
        if (c[i] > -0.6f && c[i] < 0.6f) {
            axis = i;
            break;
        }
    }
    const Vec3<float> e(axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f);
    t = normalizedOrZero(cross(e, n));
    b = normalizedOrZero(cross(n, t));
}

bool RadianceCacheOld::interpolate(ShaderContext& context, float accuracy, float smoothing, float normalThreshold,
    float footprintArea, RadianceSample& result) const
{
    if (!context.hit || !octree) {
        return false;
    }
    const RadianceQuery q = makeQuery(*this, context, accuracy, smoothing, normalThreshold, footprintArea, true);
    Blend blend;
    radianceQueryFrame(q.nq, blend.t, blend.b);
    // The shared lock lets lookups run side by side while keeping the tree unchanged during the
    // walk.
    lock->lockShared();
    interpolateNode(q, blend, octree->root);
    lock->unlockShared();
    // A total weight this small comes from samples at the very edge of acceptance. Returning false
    // makes the integrator gather a new sample, and `result` stays untouched.
    if (!(blend.weight > 0.001f)) {
        return false;
    }
    // Dividing by the total weight makes this an average: coefficients 2 and 5 with weights 0.5
    // and 0.25 give 2.25 / 0.75 = 3.
    const float inv = 1.0f / blend.weight;
    for (int i = 0; i < 9; ++i) {
        result.rvalues[i] = blend.sums[i] * inv;
        result.gvalues[i] = blend.sums[9 + i] * inv;
        result.bvalues[i] = blend.sums[18 + i] * inv;
    }
    result.occlusion = blend.occlusion * inv;
    result.position = q.p;
    // The coefficients are expressed in this frame, so the normal and both axes must travel with
    // them. The radius is not set.
    result.normal = q.nq;
    result.facenormal = q.nq;
    result.ugrad = blend.t;
    result.vgrad = blend.b;
    return true;
}

bool RadianceCacheOld::findAcceptable(ShaderContext& context, float accuracy, float smoothing,
    float normalThreshold, float footprintArea, RadianceSample* result) const
{
    if (!context.hit || !octree) {
        return false;
    }
    const RadianceQuery q = makeQuery(*this, context, accuracy, smoothing, normalThreshold, footprintArea, false);
    lock->lockShared();
    const RadianceSample* found = firstAcceptable(q, octree->root);
    // Stored samples are never changed or freed while the cache lives.
    lock->unlockShared();
    if (found && result) {
        Vec3<float> t, b;
        radianceQueryFrame(q.nq, t, b);
        // The coefficients are rotated but not extrapolated to the query point. Only they and the
        // occlusion are written, so the result carries no valid frame for a conversion to world
        // space.
        rotateInto(found->ugrad, found->vgrad, found->facenormal, t, b, q.nq, found->rvalues, found->gvalues,
            found->bvalues, result->rvalues, result->gvalues, result->bvalues);
        result->occlusion = found->occlusion;
    }
    return found != nullptr;
}

} // namespace zr
