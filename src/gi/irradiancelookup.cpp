/*
 * Gathers stored irradiance samples near a shading point and reduces them to one value. Both entry
 * points build an IrradianceLookup, pass it to collectCandidates and read its heap. The walk hands
 * each sample inside the radius to addCandidate, which filters it and, once k are held, pulls the
 * radius in, so the rest of the walk has less to visit. After the walk the heap's front gives the
 * largest distance, by which the weights are scaled. The candidates point at the cloud's samples
 * and are read after its lock is released, so those samples have to outlive the query.
 */
#include "gi/irradiancelookup.h"

#include "gi/cacheclouds.h"
#include "platform/mutex.h"
#include "platform/vecops.h"
#include "pointcloud/irradiancesample.h"
#include "pointcloud/pointcloud.h"
#include "pointcloud/pointoctree.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"

#include <algorithm>
#include <cmath>

namespace zr {

using namespace vecops;

namespace {

// The standard heap functions put the largest element under this order at front(), so a plain
// less-than keeps the farthest candidate on top, ready to be replaced.
bool fartherThan(const LookupCandidate& a, const LookupCandidate& b)
{
    return a.d < b.d;
}

void visitSamples(const std::vector<PointSample*>& samples, IrradianceLookup& q, float& r)
{
    // addCandidate may shrink r during this loop, so later samples face the tighter radius.
    for (const PointSample* p : samples) {
        const Vec3<float> D = sub(q.P, p->position);
        if (lengthSquared(D) < r * r) {
            q.addCandidate(static_cast<const IrradianceSample*>(p), r);
        }
    }
}

// Tests the node's cube grown by r on each axis, which misses no sample in range but lets some
// corners through: with halfSize 1 and r 0.5, an offset of (1.4, 1.4, 0) passes although the cube
// is 0.57 away.
bool overlaps(const PointOctree::Node& node, const Vec3<float>& P, float r)
{
    return std::fabs(P.x - node.centre[0]) <= node.halfSize + r &&
        std::fabs(P.y - node.centre[1]) <= node.halfSize + r && std::fabs(P.z - node.centre[2]) <= node.halfSize + r;
}

void visitNode(const PointOctree::Node& node, IrradianceLookup& q, float& r)
{
    if (!node.children) {
        visitSamples(node.samples, q, r);
        return;
    }
    // The child on P's side goes first because its samples are likely to shrink r, and each
    // sibling is then tested against the r left by those before it. With first = 6 the order is 6,
    // 7, 0, 1 and so on to 5.
    const int first = PointOctree::childIndex(node, q.P);
    visitNode(node.children[first], q, r);
    for (int step = 1; step < 8; ++step) {
        const PointOctree::Node& child = node.children[(first + step) % 8];
        if (overlaps(child, q.P, r)) {
            visitNode(child, q, r);
        }
    }
}

// The rotational correction factor 1 + (facenormal x N) . rgrad.
float rotationFactor(const IrradianceSample& s, const Vec3<float>& N)
{
    return 1.0f + dot(cross(s.facenormal, N), s.rgrad);
}

// n / threshold; a threshold of 0 accepts only equal normals, whose term is
// then 0 rather than 0 / 0.
float normalTerm(float n, float threshold)
{
    return threshold > 0.0f ? n / threshold : 0.0f;
}

} // namespace

IrradianceLookup::IrradianceLookup(ShaderContext& context_, int32_t k_, float normalThreshold_, uint32_t target_)
    : context(context_), P(context_.hit->position), N(context_.hit->normal),
      rotationNormal(context_.overrideNormal ? *context_.overrideNormal : context_.hit->normal), k(std::max(k_, 1)),
      normalThreshold(normalThreshold_), target(target_)
{
    const float g2 = lengthSquared(context_.hit->geometricNormal);
    G = g2 > 0.0f ? mul(context_.hit->geometricNormal, 1.0f / std::sqrt(g2)) : N;
    // The threshold bounds sqrt(1 - cos), so c is the cosine at the limit, and sin / (1 + cos) is
    // the tangent of half that angle. A threshold of 0.5 gives c = 0.75 and a slope of 0.661 /
    // 1.75 = 0.378.
    const float c = 1.0f - normalThreshold * normalThreshold;
    // A chord exactly at the bound, once rounded, stays in.
    planeSlope = 1.001f * std::sqrt(std::max(0.0f, 1.0f - c * c)) / std::max(1.0f + c, 1e-6f);
    candidates.reserve(size_t(k));
}

void IrradianceLookup::addCandidate(const IrradianceSample* s, float& radius)
{
    // A target of 0 on either side matches everything; two different non-zero targets do not mix.
    if (target != 0 && s->target != 0 && s->target != target) {
        return;
    }
    const float n = std::sqrt(std::max(0.0f, 1.0f - dot(s->normal, N)));
    if (n > normalThreshold) {
        return;
    }
    const Vec3<float> D = sub(P, s->position);
    const float d2 = lengthSquared(D);
    const float d = std::sqrt(d2);
    const bool full = int32_t(candidates.size()) >= k;
    // k is at least 1, so a full heap has a front. At equal distance the sample found first stays.
    if (full && !(d < candidates.front().d)) {
        return;
    }
    // A record off the point's surface (the top of a box standing on the
    // floor, a face of a prop in front of a wall): two flat faces whose
    // normals differ by the threshold's angle hold chords within half of it
    // of the plane halfway between them. Squared, both sides being at least 0.
    const Vec3<float> M = add(G, s->facenormal);
    // Opposite normals cancel to a zero M, which defines no plane, so the sample is refused. A
    // sample exactly at P has d2 = 0 and passes.
    const float m2 = lengthSquared(M);
    const float along = dot(D, M);
    if (!(m2 > 0.0f) || along * along > planeSlope * planeSlope * d2 * m2) {
        return;
    }
    if (!full) {
        candidates.push_back(LookupCandidate{s, d, n});
        std::push_heap(candidates.begin(), candidates.end(), fartherThan);
    } else {
        std::pop_heap(candidates.begin(), candidates.end(), fartherThan);
        candidates.back() = LookupCandidate{s, d, n};
        std::push_heap(candidates.begin(), candidates.end(), fartherThan);
    }
    // Until k are held the caller's radius stands. With k = 2, distances 3 and 1 set it to 3; a
    // sample at 2 then evicts the 3 and sets it to 2.
    if (int32_t(candidates.size()) >= k) {
        radius = candidates.front().d;
    }
}

void collectCandidates(const PointCloud& cache, IrradianceLookup& query, float radius)
{
    cache.lock->lockShared();
    if (cache.octree) {
        visitNode(cache.octree->root, query, radius);
    } else {
        visitSamples(cache.samples, query, radius);
    }
    cache.lock->unlockShared();
}

bool interpolateIrradiance(const PointCloud& cache, ShaderContext& context, float radius, int32_t k,
    float normalThreshold, float gradientThreshold, bool checkVisibility, IrradianceSample& result, uint32_t target)
{
    IrradianceLookup q(context, k, normalThreshold, target);
    collectCandidates(cache, q, radius);
    // A lone candidate is its own farthest, so unless it lies at the point its weight would be 0.
    if (q.candidates.size() < 2) {
        return false;
    }
    const float dmax = q.candidates.front().d;
    const float g = gradientThreshold;
    float E[3] = {0.0f, 0.0f, 0.0f};
    float occlusion = 0.0f, W = 0.0f;
    for (const LookupCandidate& c : q.candidates) {
        const IrradianceSample& s = *c.sample;
        if (checkVisibility && !isSampleVisible(context, s.position, s.facenormal, s.radius)) {
            continue;
        }
        // The translational gradient's change is clamped to ±g, so a steep gradient cannot push a
        // distant sample's contribution without limit.
        const float t = std::min(std::max(dot(sub(q.P, s.position), s.tgrad), -g), g);
        const float rot = dot(cross(s.facenormal, q.rotationNormal), s.rgrad);
        // Every candidate at the point itself: no distance falloff.
        const float distanceTerm = dmax > 0.0f ? c.d / dmax : 0.0f;
        // The worse of the two terms decides: d / dmax = 0.25 with a normal term of 0.5 gives w =
        // 0.5.
        const float w = 1.0f - std::max(distanceTerm, normalTerm(c.n, normalThreshold));
        // The gradients scale the irradiance but not W, so they change the result instead of being
        // normalised away; occlusion takes the plain weight.
        const float f = w * (1.0f + rot + t);
        E[0] += s.irradiance.x * f;
        E[1] += s.irradiance.y * f;
        E[2] += s.irradiance.z * f;
        occlusion += s.occlusion * w;
        W += w;
    }
    if (!(W > 0.001f)) {
        return false;
    }
    result.irradiance = Vec3<float>(E[0] / W, E[1] / W, E[2] / W);
    result.occlusion = occlusion / W;
    return true;
}

bool estimateIrradiance(const PointCloud& cache, ShaderContext& context, float radius, int32_t k,
    float normalThreshold, float contrast, IrradianceSample* result, uint32_t target)
{
    IrradianceLookup q(context, k, normalThreshold, target);
    collectCandidates(cache, q, radius);
    const size_t m = q.candidates.size();
    if (m == 0 || int32_t(m) < q.k) {
        return false;
    }
    const float dmax = q.candidates.front().d;
    // All candidates at one distance (or at the point) leave every distance
    // weight at 0: they are weighed equally instead of 0 / 0.
    bool equal = true;
    for (const LookupCandidate& c : q.candidates) {
        equal = equal && c.d == dmax;
    }
    const float inverse = dmax > 0.0f ? 1.0f / dmax : 0.0f;
    auto weight = [&](const LookupCandidate& c) { return equal ? 1.0f : 1.0f - c.d * inverse; };

    float W = weight(q.candidates[0]);
    const Vec3<float> E0 = mul(q.candidates[0].sample->irradiance, rotationFactor(*q.candidates[0].sample, q.N));
    float mean[3] = {E0.x, E0.y, E0.z};
    float S[3] = {0.0f, 0.0f, 0.0f};
    // Running weighted mean and sum of squared deviations in one pass. For equal weights and
    // values 1 and 3, delta is 2 and f is 0.5, giving a mean of 2 and S = 2.
    for (size_t i = 1; i < m; ++i) {
        const LookupCandidate& c = q.candidates[i];
        const float w = weight(c);
        const Vec3<float> Ei = mul(c.sample->irradiance, rotationFactor(*c.sample, q.N));
        const float e[3] = {Ei.x, Ei.y, Ei.z};
        const float Wn = W + w;
        const float f = w / Wn;
        for (int ch = 0; ch < 3; ++ch) {
            const float delta = e[ch] - mean[ch];
            S[ch] += delta * delta * W * f;
            mean[ch] += delta * f;
        }
        W = Wn;
    }
    const float bound = contrast * contrast;
    for (int ch = 0; ch < 3; ++ch) {
        // With that S = 2, W = 2 and m = 2 the quotient is 0.5, which passes a contrast of 0.8
        // (0.64) and fails 0.7 (0.49).
        if (S[ch] / (float(m) * W) > bound) {
            return false;
        }
    }
    if (result) {
        float E[3] = {0.0f, 0.0f, 0.0f};
        float occlusion = 0.0f, sum = 0.0f;
        for (const LookupCandidate& c : q.candidates) {
            const float w = equal ? 1.0f : 1.0f - std::max(c.d * inverse, normalTerm(c.n, normalThreshold));
            E[0] += c.sample->irradiance.x * w;
            E[1] += c.sample->irradiance.y * w;
            E[2] += c.sample->irradiance.z * w;
            occlusion += c.sample->occlusion * w;
            sum += w;
        }
        if (sum > 0.001f) {
            E[0] /= sum;
            E[1] /= sum;
            E[2] /= sum;
            occlusion /= sum;
        }
        result->irradiance = Vec3<float>(E[0], E[1], E[2]);
        result->occlusion = occlusion;
    }
    return true;
}

} // namespace zr
