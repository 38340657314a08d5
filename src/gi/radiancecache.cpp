// Radiance cache lookups: the k nearest SH samples of the point, blended in
// a frame about its normal.
#include "gi/cacheclouds.h"

#include "gi/radiancecacheold.h"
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
#include <vector>

namespace zr {

namespace {

using Node = PointOctree::Node;
using namespace vecops;

// A sample that passed the normal test, with the distance and deviation that blendWeight needs
// later. The sample belongs to the cache, not to the candidate.
struct NearestCandidate {
    const RadianceSample* sample;
    float distance;
    float normalDeviation;
};

// Keeps the farthest candidate at the front of the heap.
bool nearer(const NearestCandidate& a, const NearestCandidate& b)
{
    return a.distance < b.distance;
}

// State of one lookup, shared by the octree walk and the blending. The candidates form a heap of
// at most k entries with the farthest in front, so front().distance is the blend's dmax. N decides
// which samples fit, while Nr, which may be an override normal, sets the frame of the result.
struct RadianceQuery {
    Vec3<float> P, N, Nr;
    size_t k;
    float normalThreshold;
    std::vector<NearestCandidate> candidates;
    // The query frame: u, v, Nr.
    Vec3<float> u, v;
};

// Keeps the k nearest samples whose normals fit. The push that fills the heap leaves the radius
// alone; from then on each sample that passes the normal test sets it to the farthest distance
// kept, whether or not the sample itself got in.
void offerCandidate(RadianceQuery& q, const RadianceSample& s, float& radius)
{
    // The square root of 1 - cos: 0 for equal normals, about 0.71 at 60 degrees. The max keeps a
    // dot product rounded above 1 from giving a NaN.
    const float deviation = std::sqrt(std::max(0.0f, 1.0f - dot(s.normal, q.N)));
    if (deviation > q.normalThreshold) {
        return;
    }
    const Vec3<float> D = sub(q.P, s.position);
    const NearestCandidate c{&s, std::sqrt(dot(D, D)), deviation};
    if (q.candidates.size() < q.k) {
        q.candidates.push_back(c);
        std::push_heap(q.candidates.begin(), q.candidates.end(), nearer);
        return;
    }
    if (c.distance < q.candidates.front().distance) {
        std::pop_heap(q.candidates.begin(), q.candidates.end(), nearer);
        q.candidates.back() = c;
        std::push_heap(q.candidates.begin(), q.candidates.end(), nearer);
    }
    // The search shrinks to the k-th nearest so far.
    radius = q.candidates.front().distance;
}

bool withinWidened(const Node& node, const Vec3<float>& P, float radius)
{
    // Tests the node's cube grown by the radius on each side. It may let in a node the search
    // sphere misses at a corner, but never skips one the sphere reaches.
    const float reach = node.halfSize + radius;
    return std::fabs(P.x - node.centre[0]) <= reach && std::fabs(P.y - node.centre[1]) <= reach &&
           std::fabs(P.z - node.centre[2]) <= reach;
}

void gatherNearestInNode(const Node& node, RadianceQuery& q, float& radius)
{
    if (!node.children) {
        for (const PointSample* p : node.samples) {
            const Vec3<float> D = sub(q.P, p->position);
            if (dot(D, D) < radius * radius) {
                // The radius is a reference and can shrink within this loop, so later samples meet
                // a tighter test. The cast needs the octree to hold nothing but RadianceSamples.
                offerCandidate(q, static_cast<const RadianceSample&>(*p), radius);
            }
        }
        return;
    }
    // The child on the point's own side goes first, so that near samples shrink the radius before
    // the siblings are tested. From child 6 the loop goes on to 7, 0, 1, 2, 3, 4, 5.
    const int o = PointOctree::childIndex(node, q.P);
    gatherNearestInNode(node.children[o], q, radius);
    for (int i = 1; i < 8; ++i) {
        const Node& child = node.children[(o + i) & 7];
        if (withinWidened(child, q.P, radius)) {
            gatherNearestInNode(child, q, radius);
        }
    }
}

// Sets up the query at the context's point and gathers its candidates;
// false without a hit or an octree.
bool gatherCandidates(const RadianceCache& cache, const ShaderContext& context, float radius, int32_t k,
    float normalThreshold, RadianceQuery& q)
{
    const ShadingIntersection* hit = context.hit;
    if (!hit || !cache.octree) {
        return false;
    }
    q.P = hit->position;
    q.N = hit->normal;
    q.Nr = context.overrideNormal ? *context.overrideNormal : hit->normal;
    // At least 1, so that a heap holding q.k candidates has a front to read.
    q.k = size_t(std::max(k, 1));
    q.normalThreshold = normalThreshold;
    radianceQueryFrame(q.Nr, q.u, q.v);
    cache.lock->lockShared();
    // The search shrinks this function's own copy of the radius; the caller's stays as it was.
    gatherNearestInNode(cache.octree->root, q, radius);
    // Samples stay in place until the cache is destroyed.
    cache.lock->unlockShared();
    return true;
}

// The candidate's blend weight; a term whose divisor is 0 counts 0.
float blendWeight(const NearestCandidate& c, float dmax, float normalThreshold)
{
    // The worse of the two terms decides. A distance of 0.5 with dmax 2 gives 0.25, a deviation of
    // 0.1 with threshold 0.2 gives 0.5, so the weight is 0.5. The farthest candidate weighs 0
    // unless dmax is 0.
    const float distanceTerm = dmax > 0.0f ? c.distance / dmax : 0.0f;
    const float normalTerm = normalThreshold > 0.0f ? c.normalDeviation / normalThreshold : 0.0f;
    return 1.0f - std::max(distanceTerm, normalTerm);
}

// The sample's 27 coefficients (r, g, b) rotated from its frame (ugrad,
// vgrad, facenormal) into the query frame.
void rotateIntoQueryFrame(const RadianceQuery& q, const RadianceSample& s, const float* in, float* out)
{
    const Vec3<float> sampleAxes[3] = {s.ugrad, s.vgrad, s.facenormal};
    const Vec3<float> queryAxes[3] = {q.u, q.v, q.Nr};
    float m[9];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Rows are the sample's axes, columns the query's, so each entry is the cosine between
            // the two.
            m[i * 3 + j] = dot(sampleAxes[i], queryAxes[j]);
        }
    }
    rotateSH3(out, out + 9, out + 18, in, in + 9, in + 18, m);
}

// Packs nine reds, nine greens and nine blues in a row, the layout that the sums, the rotation and
// writeCoefficients index by 0, 9 and 18.
void copyCoefficients(const RadianceSample& s, float* out)
{
    std::copy(s.rvalues, s.rvalues + 9, out);
    std::copy(s.gvalues, s.gvalues + 9, out + 9);
    std::copy(s.bvalues, s.bvalues + 9, out + 18);
}

// The sample's coefficients moved to the point and rotated into its frame.
void extrapolateAndRotate(const RadianceQuery& q, const RadianceSample& s, float gradientThreshold, float* out)
{
    // Moving comes before rotating, because the gradients describe the coefficients in the
    // sample's own frame.
    float c[27];
    extrapolateRadiance(s, q.P, gradientThreshold, c);
    rotateIntoQueryFrame(q, s, c, out);
}

// Leaves the result's position, normal and axes untouched; a caller that wants them set must do so
// itself.
void writeCoefficients(const float* sums, float occlusion, float inverseWeight, RadianceSample& result)
{
    for (int j = 0; j < 9; ++j) {
        result.rvalues[j] = sums[j] * inverseWeight;
        result.gvalues[j] = sums[9 + j] * inverseWeight;
        result.bvalues[j] = sums[18 + j] * inverseWeight;
    }
    result.occlusion = occlusion * inverseWeight;
}

// Whether the candidates' irradiance varies within the contrast: a
// weighted incremental variance per channel.
bool candidatesAgree(const RadianceQuery& q, float contrastThreshold)
{
    const std::vector<NearestCandidate>& cs = q.candidates;
    const float dmax = cs.front().distance;
    std::vector<float> weights(cs.size());
    float total = 0.0f;
    for (size_t j = 0; j < cs.size(); ++j) {
        // The farthest candidate, first in the heap, gets 0 here and so has no say in the variance
        // when the distances differ.
        weights[j] = dmax > 0.0f ? 1.0f - cs[j].distance / dmax : 0.0f;
        total += weights[j];
    }
    // One neighbour, or all at one distance: no distance tells them apart.
    if (!(total > 0.0f)) {
        std::fill(weights.begin(), weights.end(), 1.0f);
    }
    double mean[3] = {0.0, 0.0, 0.0};
    double S[3] = {0.0, 0.0, 0.0};
    double A = 0.0;
    for (size_t j = 0; j < cs.size(); ++j) {
        const RadianceSample& s = *cs[j].sample;
        // Expresses the query normal in the sample's axes, so the irradiance can be evaluated
        // without rotating the coefficients.
        const float local[3] = {dot(s.ugrad, q.Nr), dot(s.vgrad, q.Nr), dot(s.facenormal, q.Nr)};
        float E[3];
        shIrradiance(E, local, s.rvalues, s.gvalues, s.bvalues);
        if (j == 0) {
            A = weights[0];
            mean[0] = E[0];
            mean[1] = E[1];
            mean[2] = E[2];
            continue;
        }
        const double next = A + weights[j];
        // Zero weights in front of the first positive one change nothing.
        const double r = next > 0.0 ? weights[j] / next : 0.0;
        for (int c = 0; c < 3; ++c) {
            const double delta = E[c] - mean[c];
            // S gathers the weighted squared deviations while the mean moves along, in a single
            // walk over the candidates. The old mean and the old A are needed here, so both are
            // updated afterwards.
            S[c] += delta * delta * A * r;
            mean[c] += delta * r;
        }
        A = next;
    }
    const double limit = double(contrastThreshold) * double(contrastThreshold);
    for (int c = 0; c < 3; ++c) {
        // Two samples at one distance with irradiance 1 and 3 give S = 2 and A = 2, hence 2 / (2 *
        // 2) = 0.5: a threshold of 0.8 (limit 0.64) accepts them, 0.7 (limit 0.49) does not. The
        // limit is absolute, not relative to the brightness.
        if (S[c] / (double(cs.size()) * A) > limit) {
            return false;
        }
    }
    return true;
}

} // namespace

// Shifts the coefficients along the sample's two tangent axes by its gradients, still in the
// sample's frame. An offset along the normal has no effect, and the three channels share one
// gradient and so one delta.
void extrapolateRadiance(const RadianceSample& s, const Vec3<float>& point, float gradientThreshold, float* out)
{
    copyCoefficients(s, out);
    const Vec3<float> D = sub(point, s.position);
    const float du = dot(D, s.ugrad);
    const float dv = dot(D, s.vgrad);
    const float L = 0.299f * s.rvalues[0] + 0.587f * s.gvalues[0] + 0.114f * s.bvalues[0];
    float scale = 1.0f;
    // Too dark a sample has no usable luminance to divide by; its change then stays unscaled.
    if (L > 1e-5f) {
        float u2 = 0.0f, v2 = 0.0f;
        for (int j = 0; j < 9; ++j) {
            u2 += s.ugradvalues[j] * s.ugradvalues[j];
            v2 += s.vgradvalues[j] * s.vgradvalues[j];
        }
        const float g = std::sqrt(u2 * du * du + v2 * dv * dv) / L;
        if (g > gradientThreshold) {
            // Caps the change relative to the luminance: g = 0.5 with a threshold of 0.25 halves
            // every delta.
            scale = gradientThreshold / g;
        }
    }
    for (int j = 0; j < 9; ++j) {
        const float delta = (s.ugradvalues[j] * du + s.vgradvalues[j] * dv) * scale;
        out[j] += delta;
        out[9 + j] += delta;
        out[18 + j] += delta;
    }
}

// Stricter than interpolate: it wants all k candidates and their agreement, and neither moves
// samples by their gradients nor checks visibility. A null result merely asks whether the cache
// could answer.
bool RadianceCache::tryInterpolate(const ShaderContext& context, float radius, int32_t k, float normalThreshold,
    float contrastThreshold, RadianceSample* result) const
{
    RadianceQuery q;
    if (!gatherCandidates(*this, context, radius, k, normalThreshold, q) || q.candidates.size() < q.k) {
        return false;
    }
    if (!candidatesAgree(q, contrastThreshold)) {
        return false;
    }
    if (!result) {
        return true;
    }
    const float dmax = q.candidates.front().distance;
    float sums[27] = {};
    float occlusion = 0.0f;
    float W = 0.0f;
    for (const NearestCandidate& c : q.candidates) {
        W += blendWeight(c, dmax, normalThreshold);
    }
    // Every weight 0 (each nearer candidate at the normal limit): weigh
    // them equally rather than divide by 0.
    const bool equal = !(W > 0.0f);
    // With k = 1 the single candidate is its own farthest and weighs 0, unless it lies at the
    // point itself, so it is returned through the equal weighting.
    for (const NearestCandidate& c : q.candidates) {
        const float w = equal ? 1.0f : blendWeight(c, dmax, normalThreshold);
        float own[27], rotated[27];
        copyCoefficients(*c.sample, own);
        rotateIntoQueryFrame(q, *c.sample, own, rotated);
        for (int j = 0; j < 27; ++j) {
            sums[j] += w * rotated[j];
        }
        occlusion += w * c.sample->occlusion;
    }
    writeCoefficients(sums, occlusion, 1.0f / (equal ? float(q.candidates.size()) : W), *result);
    return true;
}

// Makes do with two candidates, moves each to the point by its gradients and can leave out samples
// the point does not see. On false the result is not written.
bool RadianceCache::interpolate(ShaderContext& context, float radius, int32_t k, float normalThreshold,
    float contrastThreshold, float gradientThreshold, RadianceSample* result) const
{
    (void)contrastThreshold;
    RadianceQuery q;
    // With a single candidate off the point, dmax would be its own distance and its weight 0.
    if (!result || !gatherCandidates(*this, context, radius, k, normalThreshold, q) || q.candidates.size() < 2) {
        return false;
    }
    const GIManager* gi = context.passData ? context.passData->giManager : nullptr;
    const bool checkVisibility = gi && gi->settings.fgCheckVisibility.value;
    // Taken over all candidates, hidden ones included, so leaving one out does not change the
    // weights of the others.
    const float dmax = q.candidates.front().distance;
    float sums[27] = {};
    float occlusion = 0.0f;
    float W = 0.0f;
    for (const NearestCandidate& c : q.candidates) {
        const RadianceSample& s = *c.sample;
        if (checkVisibility && !isSampleVisible(context, s.position, s.facenormal, s.radius)) {
            continue;
        }
        const float w = blendWeight(c, dmax, normalThreshold);
        float moved[27];
        extrapolateAndRotate(q, s, gradientThreshold, moved);
        for (int j = 0; j < 27; ++j) {
            sums[j] += w * moved[j];
        }
        occlusion += w * s.occlusion;
        // Sums the weights of the samples really used, so the division below makes up for the
        // skipped ones.
        W += w;
    }
    // Refuses to divide by a tiny weight, which would blow up rounding errors; the negated test
    // also turns away a NaN.
    if (!(W > 0.001f)) {
        return false;
    }
    writeCoefficients(sums, occlusion, 1.0f / W, *result);
    // The coefficients are in the query frame, so the result must carry that frame's axes and not
    // those of a sample.
    result->position = q.P;
    result->normal = q.Nr;
    result->facenormal = q.Nr;
    result->ugrad = q.u;
    result->vgrad = q.v;
    return true;
}

} // namespace zr
