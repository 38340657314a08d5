// Real spherical harmonics by the associated Legendre recurrences; three-band
// rotation by Euler angles; irradiance by Ramamoorthi and Hanrahan's
// quadratic form ("An Efficient Representation for Irradiance Environment
// Maps").
#include "shading/shbasis.h"

#include <algorithm>
#include <cmath>

namespace zr {

namespace {

const double kPi = 3.141592653589793;

// K(l, |m|) for l = 0 .. 10 in coefficient order (by |m| within a band
// the table holds the value for index l l + l + m).
struct SHNormalisation {
    // Inside the innermost loop the counter k hides the member array k; the store after that loop
    // addresses the member again.
    SHNormalisation()
    {
        for (int l = 0; l < int(SH_MAX_BANDS); ++l) {
            for (int m = -l; m <= l; ++m) {
                const int am = m < 0 ? -m : m;
                double ratio = 1.0;
                // Dividing by l - |m| + 1 up to l + |m| builds (l - |m|)! / (l + |m|)! without
                // forming either factorial. For m = 0 the range is empty and the ratio stays 1.
                // With l = 1 and |m| = 1 it divides by 1 and 2, so K = sqrt(3 / (4 pi) / 2), about
                // 0.3455.
                for (int k = l - am + 1; k <= l + am; ++k) {
                    ratio /= k;
                }
                k[l * l + l + m] = float(std::sqrt((2.0 * l + 1.0) / (4.0 * kPi) * ratio));
            }
        }
    }
    float k[SH_MAX_BANDS * SH_MAX_BANDS];
};

const SHNormalisation& normalisation()
{
    // A local static is built once, on the first call, even if several threads arrive together.
    static const SHNormalisation table;
    return table;
}

} // namespace

void evalSHBands(std::vector<float>& out, float phi, float theta, uint32_t bands, bool signless)
{
    // The result has the clamped size: a request for 12 bands gives 121 values, not 144.
    const uint32_t n = std::min(bands, SH_MAX_BANDS);
    out.resize(size_t(n) * n);
    std::fill(out.begin(), out.end(), 0.0f);
    if (n == 0) {
        return;
    }
    // The sign enters once per step along the diagonal, so P(m, m), and every P(l, m) grown from
    // it, carries (-1)^m unless signless is set.
    const float s = signless ? 1.0f : -1.0f;
    const float x = std::cos(theta);
    // This is the sine of theta; the factored form loses less precision near the poles than 1 - x
    // x would.
    const float root = std::sqrt((1.0f - x) * (1.0f + x));
    // Only m >= 0 is stored, as a packed triangle: row l starts at l (l + 1) / 2, so P(2, 1) is
    // entry 4. Entries beyond band n - 1 stay uninitialised and are not read.
    float P[SH_MAX_BANDS * (SH_MAX_BANDS + 1) / 2];
    const auto at = [&](int l, int m) -> float& { return P[l * (l + 1) / 2 + m]; };
    at(0, 0) = 1.0f;
    for (int l = 1; l < int(n); ++l) {
        for (int m = 0; m < l; ++m) {
            // P(l - 2, l - 1) does not exist, and its index would land on the first entry of row l
            // - 1. The entry next to the diagonal therefore comes from P(l - 1, l - 1) alone.
            if (m == l - 1) {
                at(l, m) = x * float(2 * m + 1) * at(l - 1, m);
            } else {
                // The general step needs the same m in the two bands before, which is why bands
                // are filled in rising order. For l = 2, m = 0 it gives (3 x x - 1) / 2.
                at(l, m) = (float(2 * l - 1) * x * at(l - 1, m) - float(l + m - 1) * at(l - 2, m)) / float(l - m);
            }
        }
        at(l, l) = s * float(2 * l - 1) * root * at(l - 1, l - 1);
    }
    const float sqrt2 = 1.4142135f;
    const float* K = normalisation().k;
    for (int l = 0; l < int(n); ++l) {
        const int base = l * l + l;
        // base is the centre of the band, m = 0, which takes no factor sqrt 2. In band 2 the
        // centre is 6, m = 1 fills 7 and 5, and m = 2 fills 8 and 4.
        out[size_t(base)] = K[base] * at(l, 0);
        for (int m = 1; m <= l; ++m) {
            const float mp = float(m) * phi;
            out[size_t(base + m)] = sqrt2 * K[base + m] * at(l, m) * std::cos(mp);
            out[size_t(base - m)] = sqrt2 * K[base - m] * at(l, m) * std::sin(mp);
        }
    }
}

void evalSHBasisDirection(std::vector<float>& out, const float d[3], uint32_t bands, bool signless)
{
    // Rounding can push a unit vector's z slightly past 1, where acos would return NaN.
    const float theta = std::acos(std::max(-1.0f, std::min(1.0f, d[2])));
    // x is sin(theta) cos(phi), so dividing by the sine leaves cos(phi). On the axis phi has no
    // meaning, and its choice does no harm because the terms with m > 0 vanish there.
    float q = d[0] / std::sin(theta);
    // A quotient that is not a number (on the axis) clamps to -1.
    q = std::isnan(q) ? -1.0f : std::max(-1.0f, std::min(1.0f, q));
    float phi = std::acos(q);
    // acos covers only 0 to pi, so directions with negative y are mirrored into the other half
    // turn: (0, -1, 0) first gives pi / 2, then 3 pi / 2.
    if (d[1] < 0.0f) {
        phi = float(2.0 * kPi - double(phi));
    }
    evalSHBands(out, phi, theta, bands, signless);
}

void evalPTMBasis(std::vector<float>& out, float u, float v)
{
    out.clear();
    out.push_back(u * u);
    out.push_back(v * v);
    out.push_back(u * v);
    out.push_back(u);
    out.push_back(v);
    out.push_back(1.0f);
}

float dotFloatVectors(const float* a, const float* b, size_t n)
{
    // Eight running sums are joined in a fixed pairwise order, so the last bits can differ from
    // those of a plain left-to-right sum.
    float lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    size_t i = 0;
    // Whole blocks only: for n = 11 one block runs here and the tail loop adds the last three
    // products. With n = 0 the result is 0.
    for (; i + 8 <= n; i += 8) {
        for (int k = 0; k < 8; ++k) {
            lanes[k] += a[i + size_t(k)] * b[i + size_t(k)];
        }
    }
    float sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    for (; i < n; ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

float dotFloatVectors(const std::vector<float>& a, const std::vector<float>& b)
{
    return dotFloatVectors(a.data(), b.data(), std::min(a.size(), b.size()));
}

namespace {

// In double precision: near the poles of the Euler angles float steps
// lose the last digits a caller's 1e-4 relies on.
void rotateChannel(double* R, double alpha, double beta, double gamma)
{
    const double r3 = 1.7320508075688772, r3h = 0.8660254037844386;
    double c, s;
    // About Y by gamma.
    c = std::cos(gamma);
    s = std::sin(gamma);
    {
        // Each step works from a snapshot, since R[3] needs the old R[2] just overwritten. Entries
        // mix only within their band (1 to 3, 4 to 8), and R[0] is the same under every rotation.
        // A quarter turn moves R[2] into R[3] and -R[3] into R[2].
        const double r[9] = {R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7], R[8]};
        R[2] = c * r[2] - s * r[3];
        R[3] = c * r[3] + s * r[2];
        R[4] = c * r[4] + s * r[5];
        R[5] = c * r[5] - s * r[4];
        R[6] = s * (-r3 * c * r[7] + r3h * s * r[8]) + (1.5 * c * c - 0.5) * r[6];
        R[7] = c * s * (r3 * r[6] - r[8]) + (c * c - s * s) * r[7];
        R[8] = s * (c * r[7] + r3h * s * r[6]) + (0.5 * c * c + 0.5) * r[8];
    }
    // About X by beta.
    c = std::cos(beta);
    s = std::sin(beta);
    {
        const double r[9] = {R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7], R[8]};
        R[1] = c * r[1] - s * r[2];
        R[2] = c * r[2] + s * r[1];
        R[4] = c * r[4] - s * r[7];
        R[5] = c * s * (-r[8] - r3 * r[6]) + (c * c - s * s) * r[5];
        R[6] = s * (r3 * c * r[5] - r3h * s * r[8]) + (1.5 * c * c - 0.5) * r[6];
        R[7] = c * r[7] + s * r[4];
        R[8] = s * (c * r[5] - r3h * s * r[6]) + (0.5 * c * c + 0.5) * r[8];
    }
    // About Z by alpha.
    c = std::cos(alpha);
    s = std::sin(alpha);
    {
        // Turning about Z leaves R[2] and R[6] alone. The pair 4 and 8 turns by twice the angle,
        // hence c c - s s and 2 s c.
        const double r[9] = {R[0], R[1], R[2], R[3], R[4], R[5], R[6], R[7], R[8]};
        R[1] = c * r[1] + s * r[3];
        R[3] = c * r[3] - s * r[1];
        R[4] = (c * c - s * s) * r[4] + 2.0 * s * c * r[8];
        R[5] = c * r[5] + s * r[7];
        R[7] = c * r[7] - s * r[5];
        R[8] = (c * c - s * s) * r[8] + -2.0 * s * c * r[4];
    }
}

} // namespace

void rotateSH3(float* outR, float* outG, float* outB, const float* inR, const float* inG, const float* inB,
    const float m[9])
{
    double R[9], G[9], B[9];
    std::copy(inR, inR + 9, R);
    std::copy(inG, inG + 9, G);
    std::copy(inB, inB + 9, B);
    // The angles come from these seven entries alone, so m must be a pure rotation; a scale or
    // mirror would go unnoticed.
    const double m00 = m[0], m01 = m[1], m02 = m[2], m10 = m[3], m11 = m[4], m12 = m[5], m22 = m[8];
    // beta lies within a quarter turn either way, so its cosine is not negative and cancels out of
    // both atan2 calls below.
    const double beta = std::asin(std::max(-1.0, std::min(1.0, m12)));
    double alpha, gamma;
    // Both entries carry the factor cos(beta). When it vanishes, alpha and gamma turn about the
    // same axis and only their combination is determined, so gamma is set to 0 and alpha takes the
    // whole turn.
    if (std::fabs(m10) < 1e-8 && std::fabs(m11) < 1e-8) {
        gamma = 0.0;
        alpha = std::atan2(m01, m00);
    } else {
        gamma = std::atan2(-m02, m22);
        alpha = std::atan2(-m10, m11);
    }
    rotateChannel(R, alpha, beta, gamma);
    rotateChannel(G, alpha, beta, gamma);
    rotateChannel(B, alpha, beta, gamma);
    for (int i = 0; i < 9; ++i) {
        outR[i] = float(R[i]);
        outG[i] = float(G[i]);
        outB[i] = float(B[i]);
    }
}

void shIrradiance(float out[3], const float n[3], const float* red, const float* green, const float* blue)
{
    const float c1 = 0.429043f, c2 = 0.511664f, c3 = 0.743125f, c4 = 0.886227f, c5 = 0.247708f;
    const float pi = 3.1415927f;
    const float* channels[3] = {red, green, blue};
    // The fourth component 1 lets one symmetric matrix hold the constant, linear and quadratic
    // terms. For n = (0, 0, 1) the sum is c3 L[6] + 2 c2 L[2] + c4 L[0] - c5 L[6]. The normal must
    // have unit length, as its scale would enter the result.
    const float v[4] = {n[0], n[1], n[2], 1.0f};
    for (int c = 0; c < 3; ++c) {
        const float* L = channels[c];
        const float M[4][4] = {
            {c1 * L[8], c1 * L[4], c1 * L[7], c2 * L[3]},
            {c1 * L[4], -c1 * L[8], c1 * L[5], c2 * L[1]},
            {c1 * L[7], c1 * L[5], c3 * L[6], c2 * L[2]},
            {c2 * L[3], c2 * L[1], c2 * L[2], c4 * L[0] - c5 * L[6]},
        };
        float sum = 0.0f;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                sum += v[i] * M[i][j] * v[j];
            }
        }
        out[c] = pi * sum;
    }
}

} // namespace zr
