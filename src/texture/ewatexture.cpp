/*
 * Turns the two uv derivatives of a lookup into an ellipse, picks one mip level by its narrow axis
 * and averages the texels inside it. The constructor walks the chain of the finest buffer once, so
 * the coarser levels must be linked before the texture is made. Each lookup then moves the ellipse
 * to the chosen level, scans its bounding box between lock and unlock, and divides by the weight
 * it gathered.
 */
#include "texture/ewatexture.h"

#include <algorithm>
#include <cmath>

namespace zr {

using detail::finiteOrZero;
using detail::INV_LN2;

namespace {

// Axis ratios beyond this are widened to it: it bounds the texels a thin
// ellipse covers.
constexpr float MAX_ECCENTRICITY = 20.0f;

struct WeightTable {
    float values[EWA_TABLE_SIZE];
    WeightTable() {
        // Entry 4095 stands for the ellipse's edge, Q = F, with weight e^-2 or about 0.135. The
        // table runs on to about 5 F, beyond the 3 F that lookup accepts.
        const float k = -2.0f / 4095.0f;
        for (int32_t i = 0; i < EWA_TABLE_SIZE; ++i)
            values[i] = std::exp(k * float(i));
    }
};

} // namespace

const float* ewaWeightTable() {
    // Built once, thread-safely, by the first texture that asks.
    static const WeightTable table;
    return table.values;
}

EWATexture::EWATexture(TexelBuffer* finest) : ChainTexture(finest), weights(ewaWeightTable()) {
    // The finest level stays in buffer, so the list starts with its successor. No references are
    // taken; the chain itself holds the coarser levels.
    for (TexelBuffer* level = buffer->getNextLevel(); level; level = level->getNextLevel()) {
        levels.push_back(level);
        hasMipMaps = true;
    }
}

Color EWATexture::lookup(const Vec2<float>& uv, const Vec2<float>& dTdx,
                         const Vec2<float>& dTdy) const {
    // Caps each derivative at half the texture, 512 texels for a width of 1024, which bounds the
    // scan.
    auto clampHalf = [](float v) { return std::min(std::max(finiteOrZero(v), -0.5f), 0.5f); };
    // Footprint in texels of level 0.
    const double ux = double(clampHalf(dTdx.x) * float(width));
    const double vx = double(clampHalf(dTdx.y) * float(height));
    const double uy = double(clampHalf(dTdy.x) * float(width));
    const double vy = double(clampHalf(dTdy.y) * float(height));

    // The ellipse A U^2 + B U V + C V^2 = F, one texel of reconstruction
    // filter added on each axis.
    double a = vx * vx + vy * vy + 1.0;
    double b = -2.0 * (ux * vx + uy * vy);
    double c = ux * ux + uy * uy + 1.0;
    // The added ones keep F at 1 or more, so the divisions below are defined. With zero
    // derivatives A = C = F = 1 and B = 0, a circle of radius one texel.
    double f = a * c - b * b / 4.0;

    const float root = std::sqrt(float(b * b + (a - c) * (a - c)));
    // The semi-axes follow from the eigenvalues of the quadratic form: A = 1, B = 0, C = 10, F =
    // 10 gives root 9, major sqrt(10) and minor 1.
    const float major = std::sqrt(float(2.0 * f / (a + c - root)));
    float minor = std::sqrt(float(2.0 * f / (a + c + root)));
    // The quotient is the squared axis ratio, hence the squared limit of 400.
    if ((a + c + root) / (a + c - root) > double(MAX_ECCENTRICITY * MAX_ECCENTRICITY)) {
        // Keep orientation and major axis, widen the minor one.
        minor = major / MAX_ECCENTRICITY;
        const float theta = 0.5f * std::atan2(float(b), float(c - a));
        const float s = std::sin(theta), co = std::cos(theta);
        const float major2 = major * major, minor2 = minor * minor;
        a = double(major2 * s * s + minor2 * co * co);
        c = double(major2 * co * co + minor2 * s * s);
        b = double((major2 - minor2) * std::sin(2.0f * theta));
        // F must change together with A, B and C; it remains the product of the squared semi-axes.
        f = double(major2 * minor2);
    }

    // The level whose texels make the minor semi-axis about 1.5 to 3.5 wide.
    const float lod = std::log(minor / 1.5f - 0.5f) * INV_LN2;
    // A minor axis of 6 gives log2(3.5), about 1.8, so level 1, where it is 3 texels wide. The cap
    // at 64 keeps the cast in range.
    int32_t level = lod >= 1.0f ? int32_t(std::min(lod, 64.0f)) : 0;
    TexelBuffer* sampled = buffer;
    if (hasMipMaps && level > 0) {
        level = std::min(level, int32_t(levels.size()));
        sampled = levels[size_t(level - 1)];
        // Lengths shrink by 2^level, so F shrinks by 4^level while A, B and C stay: level 2
        // divides it by 16.
        f /= std::ldexp(1.0, 2 * level);
    } else {
        level = 0;
    }

    const Vec2<int> res = sampled->getResolution();
    if (res.x <= 0 || res.y <= 0)
        return Color(0.0f, 0.0f, 0.0f, 1.0f);
    const float u = finiteOrZero(uv.x), v = finiteOrZero(uv.y);
    // Texel centres lie on whole numbers: u = 0.5 on 8 texels gives 3.5, midway between texels 3
    // and 4.
    const float uc = (u - std::floor(u)) * float(res.x) - 0.5f;
    const float vc = (v - std::floor(v)) * float(res.y) - 0.5f;

    const float q = float(4.0 * f / (4.0 * a * c - b * b));
    const float du = std::sqrt(float(c) * q), dv = std::sqrt(float(a) * q);
    const int32_t umin = int32_t(std::floor(uc - du)), umax = int32_t(std::ceil(uc + du));
    const int32_t vmin = int32_t(std::floor(vc - dv)), vmax = int32_t(std::ceil(vc + dv));
    // A small box on level 0 holds few texels, so those in its corners count too, out to 3 F.
    const double cutoff = (level == 0 && std::min(umax - umin, vmax - vmin) < 8) ? 3.0 : 1.0;
    const float limit = float(cutoff * f);

    // Wrapping is needed only if the box crosses an edge.
    const bool inside = umin >= 0 && umax < res.x && vmin >= 0 && vmax < res.y;
    const float fa = float(a), fb = float(b), fc = float(c);
    const float uStart = float(umin) - uc;
    Color total(0.0f, 0.0f, 0.0f, 0.0f);
    float weightSum = 0.0f;
    sampled->lock();
    for (int32_t y = vmin; y <= vmax; ++y) {
        const float vv = float(y) - vc;
        // Q is quadratic in x, so each step needs two additions: dq is Q(x + 1) - Q(x), and dq
        // itself grows by 2 A.
        float dq = fa * (2.0f * uStart + 1.0f) + fb * vv;
        float qq = fa * uStart * uStart + fb * uStart * vv + fc * vv * vv;
        const int32_t row = inside ? y : wrapTexelIndex(y, res.y);
        for (int32_t x = umin; x <= umax; ++x) {
            if (qq < limit) {
                const double index = std::floor(double(qq * 4095.0f) / f);
                // Rounding may step just outside the table.
                const int32_t i = index >= 0.0 ? int32_t(std::min(index, double(EWA_TABLE_SIZE - 1))) : 0;
                const float weight = weights[i];
                Color texel;
                sampled->getTexel(texel, Vec2<int>(inside ? x : wrapTexelIndex(x, res.x), row));
                total.r += texel.r * weight;
                total.g += texel.g * weight;
                total.b += texel.b * weight;
                total.a += texel.a * weight;
                weightSum += weight;
            }
            qq += dq;
            dq += 2.0f * fa;
        }
    }
    sampled->unlock();

    if (weightSum >= 0.01f) {
        return Color(total.r / weightSum, total.g / weightSum, total.b / weightSum,
                     total.a / weightSum);
    }
    // Almost no weight caught: the bilinear sample at the ellipse's centre,
    // which already holds the half-texel shift.
    return bilinearSample(sampled, uc, vc);
}

} // namespace zr
