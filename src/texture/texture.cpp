/*
 * Turns a texture coordinate and its derivatives into a colour by reading texels from a chain of
 * levels. The mip kinds measure the pixel's footprint in texels of level 0, turn its length into a
 * level number through log2, and scale uv by the resolution of the chosen level. Such positions
 * end in bilinearSample, which wraps and blends. Range queries take another path: axisCover maps
 * each axis to texel indices and getMinMaxUV splits what wraps into rectangles. Lookups leave the
 * texture objects themselves unchanged and lock a level while they read it.
 */
#include "texture/texture.h"

#include <algorithm>
#include <cfloat>

namespace zr {

using detail::finiteOrZero;
using detail::INV_LN2;
using detail::reducePosition;

namespace {

Color scaled(const Color& c, float w) {
    return Color(c.r * w, c.g * w, c.b * w, c.a * w);
}

Color sum(const Color& x, const Color& y) {
    return Color(x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a);
}

// A derivative with non-finite components as 0 and each component limited
// to +-limit.
Vec2<float> clampedDerivative(const Vec2<float>& d, float limit) {
    // finiteOrZero has to run first, because min and max give no dependable result for NaN. An
    // infinite component also becomes 0, not the limit.
    return Vec2<float>(std::min(std::max(finiteOrZero(d.x), -limit), limit),
                       std::min(std::max(finiteOrZero(d.y), -limit), limit));
}

float lengthSquared(const Vec2<float>& v) {
    return v.x * v.x + v.y * v.y;
}

// The texels one axis of a uv range covers on `size` texels: first, last,
// and whether the range wraps past the end (then `last` counts from 0).
struct AxisCover {
    int32_t first;
    int32_t last;
    bool wraps;
};

// Errs on the wide side. With size 8, lo 0.25 and hi 0.5 give texels 2 to 4 without a wrap; lo
// 0.75 and hi 1.25 give first 6 and last 10, which wraps to 2.
AxisCover axisCover(float lo, float hi, int32_t size) {
    // Starting outside [0, 1), spanning a whole period or more, or not
    // finite: the range may reach every texel.
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo < 0.0f || lo >= 1.0f || hi - lo >= 1.0f)
        return AxisCover{0, size - 1, false};
    int32_t first = int32_t(std::min(std::max(lo * float(size), 0.0f), float(size - 1)));
    // A start in the last texel moves to 0, so for hi >= lo the piece from first to the end is the
    // whole axis. The bound gets wider but still holds.
    if (first == size - 1)
        first = 0;
    int32_t last = int32_t(std::max(hi * float(size), 0.0f));
    // Merely reaching the last texel already counts as wrapping. With size 4, lo 0.5 and hi 0.9,
    // last is 3 and stays 3 after the modulo, so the pieces 2 to 3 and 0 to 3 cover the whole
    // axis.
    const bool wraps = last >= size - 1;
    if (wraps)
        last %= size;
    return AxisCover{first, last, wraps};
}

} // namespace

Color bilinearSample(TexelBuffer* level, float x, float y) {
    const Vec2<int> res = level->getResolution();
    // An empty level has no texel to read or wrap to, so the result is opaque black.
    if (res.x <= 0 || res.y <= 0)
        return Color(0.0f, 0.0f, 0.0f, 1.0f);
    // The half-texel shift puts texel centres on whole numbers: x = 2.25 gives xs = 1.75, which
    // blends texels 1 and 2 with fx = 0.75. At x = 0.25, fi is -1 and the wrap brings in the
    // opposite edge.
    const float xs = reducePosition(x, res.x) - 0.5f;
    const float ys = reducePosition(y, res.y) - 0.5f;
    const float fi = std::floor(xs), fj = std::floor(ys);
    const float fx = xs - fi, fy = ys - fj;
    const int32_t i0 = wrapTexelIndex(int32_t(fi), res.x);
    const int32_t i1 = wrapTexelIndex(int32_t(fi) + 1, res.x);
    const int32_t j0 = wrapTexelIndex(int32_t(fj), res.y);
    const int32_t j1 = wrapTexelIndex(int32_t(fj) + 1, res.y);
    Color c00, c10, c01, c11;
    level->lock();
    level->getTexel(c00, Vec2<int>(i0, j0));
    level->getTexel(c10, Vec2<int>(i1, j0));
    level->getTexel(c01, Vec2<int>(i0, j1));
    level->getTexel(c11, Vec2<int>(i1, j1));
    level->unlock();
    const Color bottom = sum(scaled(c00, 1.0f - fx), scaled(c10, fx));
    const Color top = sum(scaled(c01, 1.0f - fx), scaled(c11, fx));
    return sum(scaled(bottom, 1.0f - fy), scaled(top, fy));
}

bool getMinMaxUV(TexelBuffer* buffer, const Vec2<float>& uvMin, const Vec2<float>& uvMax,
                 const Vec2<int>& resolution, float& outMin, float& outMax, bool useAlpha) {
    const AxisCover xs = axisCover(uvMin.x, uvMax.x, resolution.x);
    const AxisCover ys = axisCover(uvMin.y, uvMax.y, resolution.y);
    const int32_t w = resolution.x, h = resolution.y;
    if (!xs.wraps && !ys.wraps)
        return buffer->getMinMax(Vec2<int>(xs.first, ys.first), Vec2<int>(xs.last, ys.last),
                                 outMin, outMax, useAlpha);
    struct Rect {
        int32_t x0, y0, x1, y1;
    };
    Rect rects[4];
    int count = 0;
    // Four corner pieces: on a width of 8, an x cover from 6 wrapping to 2 gives columns 6 to 7
    // and 0 to 2, each paired with both row pieces.
    if (xs.wraps && ys.wraps) {
        rects[count++] = Rect{xs.first, ys.first, w - 1, h - 1};
        rects[count++] = Rect{xs.first, 0, w - 1, ys.last};
        rects[count++] = Rect{0, 0, xs.last, ys.last};
        rects[count++] = Rect{0, ys.first, xs.last, h - 1};
    } else if (xs.wraps) {
        rects[count++] = Rect{xs.first, ys.first, w - 1, ys.last};
        rects[count++] = Rect{0, ys.first, xs.last, ys.last};
    } else {
        rects[count++] = Rect{xs.first, ys.first, xs.last, h - 1};
        rects[count++] = Rect{xs.first, 0, xs.last, ys.last};
    }
    // Starts from the reversed extremes so that the first piece replaces both.
    float lo = FLT_MAX, hi = -FLT_MAX;
    for (int i = 0; i < count; ++i) {
        float a, b;
        buffer->getMinMax(Vec2<int>(rects[i].x0, rects[i].y0), Vec2<int>(rects[i].x1, rects[i].y1),
                          a, b, useAlpha);
        lo = std::min(lo, a);
        hi = std::max(hi, b);
    }
    outMin = lo;
    outMax = hi;
    return true;
}

ChainTexture::ChainTexture(TexelBuffer* finest) : buffer(finest) {
    // This reference pairs with the release in the destructor and is the only one the texture
    // takes, whatever the length of the chain.
    buffer->addRef();
    const Vec2<int> res = buffer->getResolution();
    width = res.x;
    height = res.y;
}

bool ChainTexture::getMinMax(const Vec2<float>& uvMin, const Vec2<float>& uvMax, float& outMin,
                             float& outMax, bool useAlpha) const {
    return getMinMaxUV(buffer, uvMin, uvMax, Vec2<int>(width, height), outMin, outMax, useAlpha);
}

Color SimpleTexture::lookup(const Vec2<float>& uv, const Vec2<float>&,
                            const Vec2<float>&) const {
    if (width <= 0 || height <= 0)
        return Color(0.0f, 0.0f, 0.0f, 1.0f);
    // Truncation toward zero, as the integer conversion does.
    const int32_t x = int32_t(reducePosition(finiteOrZero(uv.x) * float(width), width));
    const int32_t y = int32_t(reducePosition(finiteOrZero(uv.y) * float(height), height));
    Color out;
    buffer->lock();
    buffer->getTexel(out, Vec2<int>(wrapTexelIndex(x, width), wrapTexelIndex(y, height)));
    buffer->unlock();
    return out;
}

MipChainTexture::MipChainTexture(TexelBuffer* finest) : ChainTexture(finest) {
    // levels[0] is the finest level, so a level number is also an index here. The entries are
    // plain pointers without references of their own.
    levels.push_back(buffer);
    for (TexelBuffer* level = buffer->getNextLevel(); level; level = level->getNextLevel()) {
        levels.push_back(level);
        hasMipMaps = true;
    }
}

// Splits a log2 footprint into two neighbouring levels. With four levels, lambda 1.25 gives fine
// 1, coarse 2 and fineWeight 0.75; lambda 3 or more gives level 3 alone.
MipChainTexture::LevelChoice MipChainTexture::chooseLevels(float lambda) const {
    LevelChoice choice;
    // The negated comparison also catches NaN, which falls back to level 0 alone.
    if (!(lambda >= 0.0f))
        return choice;
    const int32_t n = int32_t(levels.size());
    const float whole = std::floor(lambda);
    // Staying below n - 1 keeps the rounded-up level inside the vector, and an infinite lambda is
    // never converted to an integer.
    if (whole < float(n - 1)) {
        choice.fine = int32_t(whole);
        choice.coarse = int32_t(std::ceil(lambda));
        choice.fineWeight = 1.0f - (lambda - whole);
        choice.blend = choice.coarse != choice.fine;
    } else {
        choice.fine = n - 1;
        choice.coarse = n - 1;
    }
    return choice;
}

Color MipChainTexture::sampleChoice(const LevelChoice& choice, float px, float py) const {
    const Color fine = bilinearSample(levels[size_t(choice.fine)], px, py);
    if (!choice.blend)
        return fine;
    const Color coarse = bilinearSample(levels[size_t(choice.coarse)], px * 0.5f, py * 0.5f);
    return sum(scaled(fine, choice.fineWeight), scaled(coarse, 1.0f - choice.fineWeight));
}

Color MipMapTexture::lookup(const Vec2<float>& uv, const Vec2<float>& dTdx,
                            const Vec2<float>& dTdy) const {
    const Vec2<float> dx = clampedDerivative(dTdx, 2.0f), dy = clampedDerivative(dTdy, 2.0f);
    const Vec2<float> a(dx.x * float(width), dx.y * float(height));
    const Vec2<float> b(dy.x * float(width), dy.y * float(height));
    // The longer of the two footprint vectors decides. At width 256, a dTdx.x of 1/64 is 4 texels,
    // so lambda is 2 and level 2 is used.
    const float length = std::sqrt(std::max(lengthSquared(a), lengthSquared(b)));
    LevelChoice choice;
    if (hasMipMaps && length >= 1.0f)
        choice = chooseLevels(std::log(length) * INV_LN2);
    // The position must be in texels of the finer chosen level, since sampleChoice only halves it
    // to reach the coarser one.
    const Vec2<int> res = levels[size_t(choice.fine)]->getResolution();
    return sampleChoice(choice, finiteOrZero(uv.x) * float(res.x), finiteOrZero(uv.y) * float(res.y));
}

int32_t AnisoTexture::probeCount(const Vec2<float>& a, const Vec2<float>& b) {
    const bool major = lengthSquared(b) > lengthSquared(a);
    const Vec2<float>& m = major ? b : a;
    const Vec2<float>& n = major ? a : b;
    const float l = lengthSquared(m);
    if (!(l > 0.0f))
        return 1;
    // Takes out of the shorter vector its part along the longer one, leaving the footprint's true
    // width. For a = (8, 0) and b = (3, 2), t is 0.375, perp is (0, 2) and the ratio is 4.
    const float t = (m.x * n.x + m.y * n.y) / l;
    const Vec2<float> perp(n.x - m.x * t, n.y - m.y * t);
    const float ratio = std::sqrt(l / lengthSquared(perp));
    if (!(ratio >= 1.0f))
        return 1;
    // Parallel vectors leave perp at zero and the ratio infinite; comparing before the conversion
    // turns that into 6.
    return ratio >= 6.0f ? 6 : int32_t(ratio);
}

Color AnisoTexture::lookup(const Vec2<float>& uv, const Vec2<float>& dTdx,
                           const Vec2<float>& dTdy) const {
    const Vec2<float> dx = clampedDerivative(dTdx, 2.0f), dy = clampedDerivative(dTdy, 2.0f);
    const Vec2<float> a(dx.x * float(width), dx.y * float(height));
    const Vec2<float> b(dy.x * float(width), dy.y * float(height));
    // Must be the same comparison as in probeCount, ties included, so that the probes run along
    // the axis they were counted for.
    const bool majorIsB = lengthSquared(b) > lengthSquared(a);
    const Vec2<float>& majorDerivative = majorIsB ? dy : dx;
    const int32_t probes = probeCount(a, b);
    // Each probe covers only its share of the major axis, which selects a finer level than the
    // full length would.
    const float probeWidth = std::sqrt(lengthSquared(majorIsB ? b : a)) / float(probes);
    LevelChoice choice;
    if (hasMipMaps && probeWidth >= 1.0f)
        choice = chooseLevels(std::log(probeWidth) * INV_LN2);
    const Vec2<int> res = levels[size_t(choice.fine)]->getResolution();
    const float mx = majorDerivative.x * float(res.x), my = majorDerivative.y * float(res.y);
    // Centres the probes on uv. Four probes give a spread of 0.375 and offsets of -0.375, -0.125,
    // 0.125 and 0.375 of the major axis; a single probe sits exactly on uv.
    const float spread = (1.0f - 1.0f / float(probes)) * 0.5f;
    const float x0 = finiteOrZero(uv.x) * float(res.x) - mx * spread;
    const float y0 = finiteOrZero(uv.y) * float(res.y) - my * spread;
    Color total(0.0f, 0.0f, 0.0f, 0.0f);
    for (int32_t k = 0; k < probes; ++k) {
        const float step = float(k) / float(probes);
        total = sum(total, sampleChoice(choice, x0 + mx * step, y0 + my * step));
    }
    return scaled(total, 1.0f / float(probes));
}

Color PrepassMipMapTexture::lookup(const Vec2<float>& uv, const Vec2<float>& dTdx,
                                   const Vec2<float>& dTdy) const {
    const Vec2<float> dx = clampedDerivative(dTdx, 2.0f), dy = clampedDerivative(dTdy, 2.0f);
    const Vec2<float> a(dx.x * float(width), dx.y * float(height));
    const Vec2<float> b(dy.x * float(width), dy.y * float(height));
    const float s = std::max(lengthSquared(a), lengthSquared(b));
    size_t level = 0;
    if (hasMipMaps && s >= 1.0f) {
        // s is a squared length, so halving its logarithm replaces a square root. With s = 36,
        // lambda is about 2.58 and level 2 is read.
        const float lambda = 0.5f * std::log(s) * INV_LN2;
        level = std::min(size_t(std::max(std::floor(lambda), 0.0f)), levels.size() - 1);
        if (level + 1 < levels.size()) {
            // Loads the next level ahead of the lookups that will reach it.
            TexelBuffer* next = levels[level + 1];
            // The texel's value is dropped; only the access to the level matters.
            Color scratch;
            next->lock();
            next->getTexel(scratch, Vec2<int>(0, 0));
            next->unlock();
        }
    }
    const Vec2<int> res = levels[level]->getResolution();
    return bilinearSample(levels[level], finiteOrZero(uv.x) * float(res.x),
                          finiteOrZero(uv.y) * float(res.y));
}

} // namespace zr
