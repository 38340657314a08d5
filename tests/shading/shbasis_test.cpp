// Spherical harmonics: values at known directions, orthonormality,
// projection of a clamped cosine and three-band rotation.
#include "platform/random.h"
#include "shading/distributor.h"
#include "shading/sampleset.h"
#include "shading/shbasis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace zr;

// Takes the direction as given, so callers pass unit vectors. The result holds bands * bands
// values, with signless choosing between the two sign conventions the tests compare.
std::vector<float> sh(float x, float y, float z, uint32_t bands, bool signless)
{
    std::vector<float> out;
    const float d[3] = {x, y, z};
    evalSHBasisDirection(out, d, bands, signless);
    return out;
}

TEST(SHBasis, KnownDirections)
{
    // Band 0 is the constant 1 / (2 sqrt(pi)) = 0.282095, so three unrelated unit directions must
    // all give it.
    for (const auto& d : std::vector<std::vector<float>>{{0, 0, 1}, {0.6f, 0.8f, 0}, {0, -0.6f, -0.8f}}) {
        const std::vector<float> y = sh(d[0], d[1], d[2], 1, false);
        ASSERT_EQ(y.size(), 1u);
        EXPECT_NEAR(y[0], 0.282095f, 1e-6f);
    }
    // Band 1 sits at indices 1 to 3 and is linear in y, z and x in that order, scaled by sqrt(3 /
    // (4 pi)) = 0.488603. Straight up, only index 2 is therefore non-zero.
    std::vector<float> up = sh(0, 0, 1, 3, false);
    ASSERT_EQ(up.size(), 9u);
    EXPECT_NEAR(up[1], 0.0f, 1e-6f);
    EXPECT_NEAR(up[2], 0.488603f, 1e-6f);
    EXPECT_NEAR(up[3], 0.0f, 1e-6f);
    EXPECT_NEAR(sh(0, 0, -1, 3, false)[2], -0.488603f, 1e-6f);
    std::vector<float> x = sh(1, 0, 0, 3, false);
    // With signless false the x term carries a minus sign; with signless true the same direction
    // gives the positive value.
    EXPECT_NEAR(x[3], -0.488603f, 1e-6f);
    EXPECT_NEAR(x[1], 0.0f, 1e-6f);
    EXPECT_NEAR(sh(1, 0, 0, 3, true)[3], 0.488603f, 1e-6f);
    // Counts above 11 bands count as 11; 0 bands give nothing.
    EXPECT_EQ(sh(0, 0, 1, 14, true).size(), 121u);
    EXPECT_TRUE(sh(0, 0, 1, 0, true).empty());
}

// Gauss-Legendre nodes and weights on [-1, 1] by Newton's iteration.
void gaussLegendre(int n, std::vector<double>& nodes, std::vector<double>& weights)
{
    nodes.assign(size_t(n), 0.0);
    weights.assign(size_t(n), 0.0);
    for (int i = 0; i < n; ++i) {
        // Starting guess close to the i-th root, counted from +1 downwards, so that Newton's
        // iteration settles on a different root for each i.
        double x = std::cos(3.141592653589793 * (i + 0.75) / (n + 0.5));
        double dp = 0.0;
        for (int it = 0; it < 100; ++it) {
            double p0 = 1.0, p1 = x;
            for (int k = 2; k <= n; ++k) {
                // Three-term recurrence for the Legendre polynomials: after the loop p1 is P_n(x)
                // and p0 is P_(n-1)(x), the pair the derivative below needs. The roots lie
                // strictly inside (-1, 1), so its divisor x * x - 1 stays away from zero.
                const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            dp = n * (x * p1 - p0) / (x * x - 1.0);
            const double dx = p1 / dp;
            x -= dx;
            if (std::fabs(dx) < 1e-15) {
                break;
            }
        }
        nodes[size_t(i)] = x;
        weights[size_t(i)] = 2.0 / ((1.0 - x * x) * dp * dp);
    }
}

// Integrates every product of two basis functions over the sphere and compares the resulting
// matrix with the identity. The nodes are in cos theta, which absorbs the sin theta of the area
// element. Products of two band 10 functions reach degree 20; 24 nodes are exact up to degree 47
// and 48 even steps in phi resolve frequencies up to 47, so what remains is essentially rounding
// error.
TEST(SHBasis, ElevenBandsAreOrthonormal)
{
    std::vector<double> nodes, weights;
    gaussLegendre(24, nodes, weights);
    const int phiSteps = 48;
    const size_t K = 121;
    std::vector<double> gram(K * K, 0.0);
    std::vector<float> y;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const float theta = float(std::acos(nodes[i]));
        for (int j = 0; j < phiSteps; ++j) {
            const float phi = float(2.0 * 3.141592653589793 * j / phiSteps);
            evalSHBands(y, phi, theta, 11, false);
            // The node weights sum to 2 and the phi steps to 2 pi, so all w together make 4 pi,
            // the area of the sphere.
            const double w = weights[i] * 2.0 * 3.141592653589793 / phiSteps;
            for (size_t a = 0; a < K; ++a) {
                for (size_t b = 0; b < K; ++b) {
                    gram[a * K + b] += w * double(y[a]) * double(y[b]);
                }
            }
        }
    }
    double worst = 0.0;
    for (size_t a = 0; a < K; ++a) {
        for (size_t b = 0; b < K; ++b) {
            worst = std::max(worst, std::fabs(gram[a * K + b] - (a == b ? 1.0 : 0.0)));
        }
    }
    EXPECT_LT(worst, 1e-4);
}

TEST(SHBasis, ProjectsTheClampedCosine)
{
    SampleSetList list;
    RandomGenerator rng(1);
    SampleSet set;
    set.create(1, 6.2831855f, 4096, 0, rng, list);
    ASSERT_EQ(set.thetaCount, 36u);
    ASSERT_EQ(set.phiCount, 113u);
    const uint32_t N = set.distributor->cellCount;
    // Sized by the distributor's own cell count, because the grid of 36 x 113 = 4068 falls short
    // of the 4096 passed to create.
    BasisTable basis(9, N);
    std::vector<float> y;
    for (uint32_t i = 0; i < N; ++i) {
        const DistributorCell& cell = set.distributor->cells[i];
        const float d[3] = {cell.direction.x, cell.direction.y, cell.direction.z};
        evalSHBasisDirection(y, d, 3, true);
        for (uint32_t j = 0; j < 9; ++j) {
            // The cell weight goes into the table, so the plain sum of radiance times basis over
            // the samples approximates the integral.
            basis(j, i) = cell.weight * y[j];
        }
        const float v = std::max(0.0f, cell.direction.z);
        GatherSample& s = (*set.samples)[i];
        s.radiance[0] = s.radiance[1] = s.radiance[2] = v;
    }
    EXPECT_EQ(getBasisSize(basis), 9u);
    std::vector<float> r, g, b, lum;
    set.computeRGBBasisCoefficients(basis, r, g, b);
    set.computeBasisCoefficients(lum, basis, -1);
    // Integrals of max(0, z) times each basis function. The lobe is symmetric about z, so only
    // indices 0, 2 and 6 survive: index 0 is 0.282095 * pi = 0.886227 and index 2 is 0.488603 * 2
    // pi / 3 = 1.023327.
    const float expected[9] = {0.886227f, 0, 1.023327f, 0, 0, 0, 0.495416f, 0, 0};
    for (int j = 0; j < 9; ++j) {
        EXPECT_NEAR(r[size_t(j)], expected[j], 5e-3f) << j;
        EXPECT_NEAR(lum[size_t(j)], expected[j], 5e-3f) << j;
        // The three channels hold identical radiance, so the results must match exactly, and the
        // luminance of a grey must equal each channel.
        EXPECT_EQ(r[size_t(j)], b[size_t(j)]);
    }
    set.release();
}

// The basis at a direction with its angles taken in double precision: the
// arc cosine of x / sin theta near the poles is too coarse for a 1e-4
// comparison.
std::vector<float> accurateSH(const float d[3])
{
    // The clamp keeps rounding in d[2] from pushing the arc cosine outside its domain, which would
    // give NaN.
    const double theta = std::acos(std::max(-1.0, std::min(1.0, double(d[2]))));
    double phi = std::atan2(double(d[1]), double(d[0]));
    if (phi < 0.0) {
        phi += 2.0 * 3.141592653589793;
    }
    std::vector<float> out;
    evalSHBands(out, float(phi), float(theta), 3, true);
    return out;
}

// The basis values at d are the coefficients of an infinitely narrow lobe towards d, so rotating
// them must give the basis values at the rotated direction.
TEST(SHBasis, RotationMovesLobesByTheTranspose)
{
    std::mt19937 random(99);
    std::normal_distribution<float> normal;
    std::vector<std::vector<float>> rotations;
    for (int k = 0; k < 20; ++k) {
        // A random rotation: Gram-Schmidt on random rows.
        float a[3] = {normal(random), normal(random), normal(random)};
        float b[3] = {normal(random), normal(random), normal(random)};
        const float la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        for (float& v : a) {
            v /= la;
        }
        const float ab = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
        for (int i = 0; i < 3; ++i) {
            b[i] -= ab * a[i];
        }
        const float lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        for (float& v : b) {
            v /= lb;
        }
        // The cross product of the first two rows makes the determinant +1, a rotation without
        // mirroring. The matrix is stored row by row.
        const float c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        rotations.push_back({a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]});
    }
    // The degenerate branch: m10 = m11 = 0 (the y axis tilted onto z).
    rotations.push_back({1, 0, 0, 0, 0, -1, 0, 1, 0});
    rotations.push_back({1, 0, 0, 0, 1, 0, 0, 0, 1});
    for (const std::vector<float>& m : rotations) {
        for (int k = 0; k < 5; ++k) {
            float d[3] = {normal(random), normal(random), normal(random)};
            const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (float& v : d) {
                v /= l;
            }
            std::vector<float> in = accurateSH(d);
            std::vector<float> outR(9), outG(9), outB(9);
            std::vector<float> inG(in), inB(in);
            rotateSH3(outR.data(), outG.data(), outB.data(), in.data(), inG.data(), inB.data(), m.data());
            // M^T d
            const float t[3] = {m[0] * d[0] + m[3] * d[1] + m[6] * d[2], m[1] * d[0] + m[4] * d[1] + m[7] * d[2],
                m[2] * d[0] + m[5] * d[1] + m[8] * d[2]};
            const std::vector<float> expected = accurateSH(t);
            for (int j = 0; j < 9; ++j) {
                EXPECT_NEAR(outR[size_t(j)], expected[size_t(j)], 1e-4f) << j;
            }
            // In place.
            rotateSH3(in.data(), inG.data(), inB.data(), in.data(), inG.data(), inB.data(), m.data());
            // Exact equality shows that writing over the inputs does not disturb values still to
            // be read.
            EXPECT_EQ(in, outR);
        }
    }
}

TEST(SHBasis, IrradianceAndSmallHelpers)
{
    float L[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    float out[3];
    const float n[3] = {0.0f, 0.6f, 0.8f};
    shIrradiance(out, n, L, L, L);
    // A lone constant coefficient gives the same irradiance for any normal.
    EXPECT_NEAR(out[0], 3.1415927f * 0.886227f, 1e-5f);
    float L6[9] = {0, 0, 0, 0, 0, 0, 1, 0, 0};
    shIrradiance(out, n, L6, L6, L6);
    // Coefficient 6 depends on the normal's z alone, here 0.8 * 0.8 = 0.64.
    EXPECT_NEAR(out[2], 3.1415927f * (0.743125f * 0.64f - 0.247708f), 1e-5f);
    std::vector<float> ptm;
    evalPTMBasis(ptm, 0.5f, 2.0f);
    // For u = 0.5 and v = 2 the order is u * u, v * v, u * v, u, v, 1.
    EXPECT_EQ(ptm, (std::vector<float>{0.25f, 4.0f, 1.0f, 0.5f, 2.0f, 1.0f}));
    std::vector<float> a(19), b(12);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = float(i);
    }
    for (size_t i = 0; i < b.size(); ++i) {
        b[i] = 2.0f;
    }
    // The sum stops at the shorter vector: 2 * (0 + 1 + ... + 11) = 132, and an empty vector gives
    // 0.
    EXPECT_EQ(dotFloatVectors(a, b), 132.0f);
    EXPECT_EQ(dotFloatVectors(a, std::vector<float>()), 0.0f);
}

} // namespace
