// Statistics of a finished sample set over its top-level records, and the
// irradiance gradients of Ward and Heckbert ("Irradiance Gradients").
#include "platform/random.h"
#include "platform/vecops.h"
#include "shading/distributor.h"
#include "shading/sampleset.h"

#include <cfloat>
#include <cmath>

namespace zr {

using namespace vecops;

namespace {

const double kPi = 3.141592653589793;

// The weights add up to 1, so a grey colour keeps its value. The function is linear, so it also
// holds for the signed gradients radianceGradients stores as colours.
float luminance(const float c[3])
{
    return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
}

} // namespace

// Weighted, the cell weights are summed against the distributor's solid angle; unweighted, each
// cell counts 1 and the divisor is the cell count.
float* SampleSet::meanRadiance(float out[3], bool weighted) const
{
    out[0] = out[1] = out[2] = 0.0f;
    const uint32_t N = distributor->cellCount;
    for (uint32_t i = 0; i < N; ++i) {
        const float w = weighted ? distributor->cells[i].weight : 1.0f;
        for (int c = 0; c < 3; ++c) {
            out[c] += (*samples)[i].radiance[c] * w;
        }
    }
    const float d = weighted ? distributor->solidAngle : float(N);
    for (int c = 0; c < 3; ++c) {
        out[c] /= d;
    }
    return out;
}

// Averages occlusion, by cosine weight if asked, then shapes it with a contrast curve. Scale 1,
// mean 0.5 and contrast 2 give 0.5 * 3 * 0.25 = 0.375; contrast 1 returns the scaled mean
// unchanged.
float SampleSet::meanOcclusion(float scale, float contrast, bool weighted) const
{
    const uint32_t N = distributor->cellCount;
    float sum = 0.0f, weights = 0.0f;
    for (uint32_t i = 0; i < N; ++i) {
        const float w = weighted ? distributor->cells[i].cosWeight : 1.0f;
        sum += (*samples)[i].occlusion * w;
        weights += w;
    }
    const float mean = sum / weights;
    const float m = std::min(scale * mean, 1.0f);
    const float result = 0.5f * (contrast + 1.0f) * std::pow(m, contrast);
    return result < 0.0f ? 0.0f : (result > 1.0f ? 1.0f : result);
}

// Averaging reciprocals lets near hits dominate: distances 1 and 3 give 2 / (1 + 1/3) = 1.5, not
// 2.
float SampleSet::harmonicMeanDistance() const
{
    const uint32_t N = distributor->cellCount;
    float sum = 0.0f;
    for (uint32_t i = 0; i < N; ++i) {
        sum += 1.0f / (*samples)[i].distance;
    }
    return float(N) / sum;
}

// A sample takes part if it shares at least one bit with the mask. With no match the result stays
// FLT_MAX, which callers must expect.
float SampleSet::minDistance(uint8_t mask) const
{
    const uint32_t N = distributor->cellCount;
    float best = FLT_MAX;
    for (uint32_t i = 0; i < N; ++i) {
        const GatherSample& s = (*samples)[i];
        if ((s.flags & mask) && s.distance < best) {
            best = s.distance;
        }
    }
    return best;
}

void SampleSet::accumulate(const Vec3<float>& direction, const float colour[3], float occlusion, float distance,
    uint8_t flags)
{
    GatherSample& s = (*samples)[distributor->getCellIndex(direction)];
    // The count from before this result weights the old mean: a mean of 2 over one result, joined
    // by 4, becomes (2 * 1 + 4) / 2 = 3. The count must therefore rise only after all the means
    // are updated.
    const float n = float(s.count);
    for (int c = 0; c < 3; ++c) {
        s.radiance[c] = (s.radiance[c] * n + colour[c]) / (n + 1.0f);
    }
    s.occlusion = (s.occlusion * n + occlusion) / (n + 1.0f);
    s.distance = (s.distance * n + distance) / (n + 1.0f);
    s.count += 1;
    s.flags |= flags;
}

void SampleSet::irradianceGradients(float E, float translational[3], float rotational[3]) const
{
    for (int i = 0; i < 3; ++i) {
        translational[i] = rotational[i] = 0.0f;
    }
    // Both gradients are divided by E below, so a nearly black irradiance returns the zeros
    // already stored.
    if (E < 1e-5f) {
        return;
    }
    const uint32_t T = thetaCount, P = phiCount, N = T * P;
    // Records are laid out ring by ring: theta picks the row of P cells, phi the cell within it.
    const auto L = [&](uint32_t t, uint32_t p) { return luminance((*samples)[t * P + p].radiance); };
    const auto r = [&](uint32_t t, uint32_t p) { return (*samples)[t * P + p].distance; };
    Vec3<float> rot(0.0f, 0.0f, 0.0f), trans(0.0f, 0.0f, 0.0f);
    for (uint32_t p = 0; p < P; ++p) {
        float S = 0.0f;
        for (uint32_t t = 0; t < T; ++t) {
            // Tangent at the ring's centre, where the squared sine is (t + 0.5) / T. With T = 4
            // and t = 1 that is 0.375, giving 1 / sqrt(2.667 - 1), about 0.775.
            const float tanT = 1.0f / std::sqrt(float(T) / (float(t) + 0.5f) - 1.0f);
            S += L(t, p) * tanT;
        }
        // The sector's centre angle plus a quarter turn, so the contribution lies perpendicular to
        // the sector.
        const double phiC = (p + 0.5) * 2.0 * kPi / P + kPi / 2.0;
        rot = add(rot, mul(Vec3<float>(float(std::cos(phiC)), float(std::sin(phiC)), 0.0f), S));

        // The sector's lower edge, not its centre, because B below compares this sector with the
        // one before it.
        const double phiB = 2.0 * kPi * p / P;
        const Vec3<float> u(float(std::cos(phiB)), float(std::sin(phiB)), 0.0f);
        const Vec3<float> v(float(-std::sin(phiB)), float(std::cos(phiB)), 0.0f);
        float A = 0.0f;
        // Works on boundaries between rings, so it starts at 1. The larger reciprocal distance is
        // that of the nearer of the two hits.
        for (uint32_t t = 1; t < T; ++t) {
            const float ft = float(t) / float(T);
            A += std::sqrt(ft) * (1.0f - ft) * (L(t, p) - L(t - 1, p)) * std::max(1.0f / r(t, p), 1.0f / r(t - 1, p));
        }
        A *= float(2.0 * kPi / P);
        // Phi wraps, so sector 0 is compared with the last one.
        const uint32_t pp = p == 0 ? P - 1 : p - 1;
        float B = 0.0f;
        for (uint32_t t = 0; t < T; ++t) {
            // The weight is the difference in sine between the ring's edges: with T = 4, ring 0
            // gets 0.5 and ring 3 about 0.134.
            B += (std::sqrt(float(t + 1) / float(T)) - std::sqrt(float(t) / float(T))) * (L(t, p) - L(t, pp)) *
                std::max(1.0f / r(t, p), 1.0f / r(t, pp));
        }
        trans = add(trans, add(mul(u, A), mul(v, B)));
    }
    rot = mul(rot, float(kPi / N));
    rot = mul(rot, 1.0f / E);
    trans = mul(trans, 1.0f / E);
    // Limits the rotational gradient to unit length while keeping its direction; the translational
    // one is not limited.
    if (lengthSquared(rot) > 1.0f) {
        rot = mul(rot, 1.0f / std::sqrt(lengthSquared(rot)));
    }
    const Vec3<float> tw = toFrame(trans), rw = toFrame(rot);
    translational[0] = tw.x, translational[1] = tw.y, translational[2] = tw.z;
    rotational[0] = rw.x, rotational[1] = rw.y, rotational[2] = rw.z;
}

void SampleSet::computeBasisCoefficients(std::vector<float>& out, const BasisTable& basis, int channel) const
{
    uint32_t rows = 0, cols = 0;
    basis.getSize(rows, cols);
    out.assign(rows, 0.0f);
    // Stops at the shorter of the two, so a table with fewer columns than cells is not read past
    // its end. The sum applies no cell weight or normalisation, so any needed must already be in
    // the table.
    const uint32_t N = std::min(distributor->cellCount, cols);
    for (uint32_t i = 0; i < N; ++i) {
        const float* c = (*samples)[i].radiance;
        const float v = channel == -1 ? luminance(c) : (channel == 1 ? c[1] : (channel == 2 ? c[2] : c[0]));
        for (uint32_t j = 0; j < rows; ++j) {
            out[j] += basis(j, i) * v;
        }
    }
}

void SampleSet::computeRGBBasisCoefficients(const BasisTable& basis, std::vector<float>& outR,
    std::vector<float>& outG, std::vector<float>& outB) const
{
    computeBasisCoefficients(outR, basis, 0);
    computeBasisCoefficients(outG, basis, 1);
    computeBasisCoefficients(outB, basis, 2);
}

// Builds two scratch sets holding the x and y derivatives of radiance per cell, then projects
// their luminance on the basis. It needs a set that has been through create and not yet released,
// since it uses its rng, list and samples.
void SampleSet::radianceGradients(const BasisTable& basis, std::vector<float>& outX, std::vector<float>& outY) const
{
    SampleSet X, Y;
    const uint32_t N = distributor->cellCount;
    X.create(Distributor::EQUIAREAL, 6.2831855f, N, 0, *rng, *list);
    Y.create(Distributor::EQUIAREAL, 6.2831855f, N, 0, *rng, *list);
    const uint32_t T = thetaCount, P = phiCount;
    for (uint32_t i = 0; i < N; ++i) {
        const Vec3<float>& D = distributor->cells[i].direction;
        if (D.z < 0.0f) {
            continue;
        }
        Vec3<float> R(D.x, D.y, 0.0f), Phi(-D.y, D.x, 0.0f);
        // Straight up, the horizontal part has no length to normalise; R and Phi then stay zero
        // and so does the cell's gradient.
        if (D.x * D.x + D.y * D.y > 0.0f) {
            R = normalized(R);
            Phi = normalized(Phi);
        }
        const uint32_t t = i / P, p = i % P;
        // The half-ring offset keeps the cosine below 1, so the sine that gPhi divides by is never
        // zero.
        const float thetaC = std::acos((float(t) + 0.5f) / float(T));
        const float thetaB = std::acos(float(t + 1) / float(T));
        // The previous cell in the same ring, wrapping at its start: with P = 8, cell 16 pairs
        // with 23.
        const uint32_t prev = p == 0 ? i + P - 1 : i - 1;
        const GatherSample& s = (*samples)[i];
        const GatherSample& sp = (*samples)[prev];
        float x[3], y[3];
        for (int c = 0; c < 3; ++c) {
            const float gPhi = (s.radiance[c] - sp.radiance[c]) / (std::sin(thetaC) * std::min(s.distance, sp.distance)) *
                float(P / (2.0 * kPi));
            // Ring 0 has no ring before it to difference against, so its theta part stays zero.
            float gTheta = 0.0f;
            if (t >= 1) {
                const GatherSample& below = (*samples)[i - P];
                gTheta = (s.radiance[c] - below.radiance[c]) / std::min(below.distance, s.distance) * std::cos(thetaB) *
                    float(T) * std::sin(thetaB);
            }
            x[c] = R.x * gTheta + Phi.x * gPhi;
            y[c] = R.y * gTheta + Phi.y * gPhi;
        }
        X.accumulate(D, x, 0.0f, 0.0f, 0);
        Y.accumulate(D, y, 0.0f, 0.0f, 0);
    }
    X.computeBasisCoefficients(outX, basis, -1);
    Y.computeBasisCoefficients(outY, basis, -1);
    // Storages are lent last-in first-out, so Y, created second, must go back first, and only
    // after both projections have read their samples.
    Y.release();
    X.release();
}

} // namespace zr
