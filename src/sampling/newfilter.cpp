/*
 * Evaluates one-dimensional filter profiles and turns them into normalised weight arrays.
 * createNewFilter picks the profile, and the virtual evaluate is all the builders ask of it. The
 * radial kernels feed it a distance from the centre, while the level tables multiply its values
 * along x and y. buildLevelFilterTables evaluates the profile for the finest level only and sums
 * those weights down into the coarser ones, so the total carries over from level to level. It also
 * writes the span into the filter, so getSpan returns the initial 1 until that call.
 */
#include "sampling/newfilter.h"

#include "schema/aasettings.h"

#include <cmath>
#include <cstdlib>

namespace zr {

namespace {

// One of the triangles that stand for the samples of the level patterns:
// corners in lattice cells of the pixel.
struct PatternTriangle {
    float x[3];
    float y[3];
};

// Cell grid side of a level's pattern: 2, 4, 8, 16 for levels 1 to 4.
int32_t patternGrid(int32_t level)
{
    // Each cell holds two triangles, so half the sample count is the cell count: 32 samples at
    // level 2 give sqrt(16) = 4. Level 0 would yield 1, which does not fit its four samples, so
    // the table builder handles that level apart.
    return int32_t(std::floor(std::sqrt(double(LEVEL_SAMPLE_COUNTS[level] / 2))));
}

// Sample s of a pattern with a g x g cell grid: two triangles per cell,
// cut along alternating diagonals.
PatternTriangle patternTriangle(int32_t s, int32_t g)
{
    // With g = 2, s = 5 gives h = 2 and t = 1, the second triangle of cell (0, 1). The parities
    // differ, so its corners are (0, 2), (1, 2) and (0, 1). The merging of coarser levels relies
    // on this numbering and choice of diagonal.
    const int32_t h = s / 2;
    const int32_t t = s % 2;
    const float c = float(h % g);
    const float r = float(h / g);
    const bool sameParity = ((h % g) & 1) == ((h / g) & 1);
    PatternTriangle tri;
    if (t == 0) {
        tri.x[0] = c;
        tri.y[0] = r;
        tri.x[1] = c + 1;
        tri.y[1] = r;
        tri.x[2] = sameParity ? c : c + 1;
        tri.y[2] = r + 1;
    } else {
        tri.x[0] = c;
        tri.y[0] = r + 1;
        tri.x[1] = c + 1;
        tri.y[1] = r + 1;
        tri.x[2] = sameParity ? c + 1 : c;
        tri.y[2] = r;
    }
    return tri;
}

} // namespace

float NewFilter::kernel(float sx, float sy, int32_t w, int32_t h, float* out) const
{
    const int64_t count = int64_t(w) * int64_t(h);
    if (count <= 0) {
        return 0.0f;
    }
    static const float shifts[3] = {-0.3f, 0.0f, 0.3f};
    float sum = 0.0f;
    for (int64_t i = 0; i < count; ++i) {
        const int32_t row = int32_t(i / w);
        const int32_t column = int32_t(i % w);
        // Distances count in whole steps from entry w / 2, so an even width is lopsided: w = 4
        // gives 2, 1, 0, 1. Each entry sums three profile values, with the same shift applied to
        // both axes.
        const float dx = float(std::abs(column - w / 2));
        const float dy = float(std::abs(row - h / 2));
        float entry = 0.0f;
        for (float shift : shifts) {
            const float a = (dx + shift) * sx;
            const float b = (dy + shift) * sy;
            entry += evaluate(std::sqrt(a * a + b * b));
        }
        out[i] = entry;
        sum += entry;
    }
    // A zero sum leaves the entries unscaled instead of dividing by it.
    if (sum != 0.0f) {
        for (int64_t i = 0; i < count; ++i) {
            out[i] /= sum;
        }
    }
    return sum;
}

float NewFilter::buildKernel(int32_t w, int32_t h, float* out) const
{
    if (w <= 0 || h <= 0) {
        return 0.0f;
    }
    // Puts an offset of half the size at the end of the profile: with w = 8, column 0 is 4 steps
    // out, and 4 * 4 / 8 = 2 units.
    return kernel(4.0f / float(w), 4.0f / float(h), w, h, out);
}

float NewFilter::buildLevelKernel(float sizeX, float sizeY, int32_t w, int32_t h, float* out, int32_t level) const
{
    // Equals 2^(level - 1), so the steps shrink as the level rises: at level 2 with sizeX = 2, one
    // step is 1 / (2 * 2) = 0.25 units.
    const float scale = 0.25f * std::ldexp(1.0f, level + 1);
    return kernel(1.0f / (sizeX * scale), 1.0f / (sizeY * scale), w, h, out);
}

float NewBoxFilterr::evaluate(float x) const
{
    return (x >= -2.0f && x <= 2.0f) ? 1.0f : 0.0f;
}

float NewTriFilterr::evaluate(float x) const
{
    // The negated range test also sends a NaN to 0; the profiles below use the same form.
    if (!(x >= -2.0f && x < 2.0f)) {
        return 0.0f;
    }
    return x < 0.0f ? 1.0f + 0.5f * x : 1.0f - 0.5f * x;
}

float NewCubicFilterr::evaluate(float x) const
{
    if (!(x >= -2.0f && x < 2.0f)) {
        return 0.0f;
    }
    // The pieces must agree where they meet: at x = -1 the outer one tends to 1 / 6 and the inner
    // one gives (-3 + 4) / 6, the same value.
    if (x < -1.0f) {
        const float u = x + 2.0f;
        return u * u * u / 6.0f;
    }
    if (x < 0.0f) {
        return (x * x * (-3.0f * x - 6.0f) + 4.0f) / 6.0f;
    }
    if (x < 1.0f) {
        return (x * x * (3.0f * x - 6.0f) + 4.0f) / 6.0f;
    }
    const float u = 2.0f - x;
    return u * u * u / 6.0f;
}

float NewGaussFilterr::evaluate(float x) const
{
    if (!(x >= -2.0f && x < 2.0f)) {
        return 0.0f;
    }
    // The curve is cut off, not faded out: it is still 2^-4 = 0.0625 at x = -2 and 0 beyond.
    return std::exp2(-x * x);
}

float NewCatromFilterr::evaluate(float x) const
{
    if (!(x >= -2.0f && x < 2.0f)) {
        return 0.0f;
    }
    if (x < -1.0f) {
        return 0.5f * (x * (x * (5.0f + x) + 8.0f) + 4.0f);
    }
    if (x < 0.0f) {
        return 0.5f * (x * x * (-3.0f * x - 5.0f) + 2.0f);
    }
    if (x < 1.0f) {
        return 0.5f * (x * x * (3.0f * x - 5.0f) + 2.0f);
    }
    // The outer pieces are negative, for example -0.0625 at x = 1.5, so weights built from this
    // profile can be below zero.
    return 0.5f * (x * (x * (5.0f - x) - 8.0f) + 4.0f);
}

float NewLanczosFilterr::evaluate(float x) const
{
    if (!(x >= -2.0f && x < 2.0f)) {
        return 0.0f;
    }
    // The quotient below would be 0 / 0 here; 1 is the limit it approaches, up to the rounding of
    // the constants.
    if (x == 0.0f) {
        return 1.0f;
    }
    return std::sin(1.099525f * x) * std::sin(6.283f * x * 0.35f) / (19.738045f * x * x * 0.35f * 0.35f);
}

NewMitchellFilterr::NewMitchellFilterr(bool wide_, uint32_t filterType_)
    : NewFilter(wide_, filterType_),
      coefficients{0.8888889f, -2.0f, 1.1666666f, 1.7777778f, -3.3333333f, 2.0f, -0.3888889f}
{
}

float NewMitchellFilterr::evaluate(float x) const
{
    if (!(x >= -2.0f && x < 2.0f)) {
        return 0.0f;
    }
    const float* c = coefficients;
    const float x2 = x * x;
    const float x3 = x2 * x;
    // The odd terms change sign for negative x, which keeps the profile symmetric. Inner and outer
    // pieces meet at about 0.0556 for |x| = 1, and the outer one reaches 0 at 2, so the
    // coefficients can only be changed together.
    if (x < -1.0f) {
        return c[3] - c[4] * x + c[5] * x2 - c[6] * x3;
    }
    if (x < 0.0f) {
        return c[0] + c[1] * x2 - c[2] * x3;
    }
    if (x < 1.0f) {
        return c[0] + c[1] * x2 + c[2] * x3;
    }
    return c[3] + c[4] * x + c[5] * x2 + c[6] * x3;
}

float NewVoskFilterr::evaluate(float x) const
{
    if (!(x >= -2.0f && x < 2.0f)) {
        return 0.0f;
    }
    return std::fabs(x) / 2.0f;
}

NewFilter* createNewFilter(uint32_t filterType, const Vec2<float>& filterSize)
{
    // One size above 1 is enough: (2, 1) is wide and keeps its named profile on both axes.
    const bool wide = filterSize.x > 1.0f || filterSize.y > 1.0f;
    if (filterSize.x <= 1.0f && filterSize.y <= 1.0f) {
        return new NewBoxFilterr(wide, filterType);
    }
    switch (filterType) {
    case FilterType::Triangle:
        return new NewTriFilterr(wide, filterType);
    case FilterType::Cubic:
        return new NewCubicFilterr(wide, filterType);
    case FilterType::Gauss:
        return new NewGaussFilterr(wide, filterType);
    case FilterType::CatmullRom:
        return new NewCatromFilterr(wide, filterType);
    case FilterType::Lanczos:
        return new NewLanczosFilterr(wide, filterType);
    case FilterType::Mitchell:
        return new NewMitchellFilterr(wide, filterType);
    case FilterType::Vosk:
        return new NewVoskFilterr(wide, filterType);
    default:
        return new NewBoxFilterr(wide, filterType);
    }
}

NewFilter* createNewFilter(const AASettingsBase& settings)
{
    return createNewFilter(settings.filter.getValue(), settings.filterSize.value);
}

void buildLevelFilterTables(NewFilter& filter, std::vector<std::vector<float>>& tables, float sizeX, float sizeY,
    int32_t minLevel, int32_t maxLevel)
{
    const int32_t span = filter.wide ? 3 : 1;
    filter.span = span;
    tables.assign(size_t(maxLevel - minLevel + 1), std::vector<float>());

    // Finest level: the profile at each pattern triangle's centroid.
    {
        const int32_t n = LEVEL_SAMPLE_COUNTS[maxLevel];
        const int32_t g = patternGrid(maxLevel);
        std::vector<float>& table = tables.back();
        table.resize(size_t(span) * size_t(span) * size_t(n));
        const float half = float(span) / 2.0f;
        // The span cancels out, leaving 4 / (g * sizeX) units per cell, so the profile's -2 ... 2
        // covers sizeX pixels. With g = 4 and sizeX = 2 a cell is 0.5 units wide and a pixel 2.
        const float toUnitsX = (2.0f / (float(span) * 0.5f * float(g))) * (float(span) / sizeX);
        const float toUnitsY = (2.0f / (float(span) * 0.5f * float(g))) * (float(span) / sizeY);
        double sum = 0.0;
        size_t next = 0;
        for (int32_t py = 0; py < span; ++py) {
            for (int32_t px = 0; px < span; ++px) {
                // Moves the origin to the centre of the block: for span 3 and g = 4 the middle
                // pixel runs from (1 - 1.5) * 4 = -2 to 2 cells.
                const float shiftX = (float(px) - half) * float(g);
                const float shiftY = (float(py) - half) * float(g);
                for (int32_t s = 0; s < n; ++s) {
                    const PatternTriangle tri = patternTriangle(s, g);
                    float X = 0.0f;
                    float Y = 0.0f;
                    for (int k = 0; k < 3; ++k) {
                        X += (tri.x[k] + shiftX) * toUnitsX;
                        Y += (tri.y[k] + shiftY) * toUnitsY;
                    }
                    X /= 3.0f;
                    Y /= 3.0f;
                    const float w = filter.evaluate(X) * filter.evaluate(Y);
                    table[next++] = w;
                    sum += w;
                }
            }
        }
        // Normalises over the whole block, not per pixel, so with span 3 the nine pixels share a
        // total of 1.
        const float inv = float(1.0 / sum);
        for (float& w : table) {
            w *= inv;
        }
    }

    // Coarser levels merge the pattern cells of the next finer one.
    for (int32_t level = maxLevel - 1; level >= minLevel; --level) {
        const std::vector<float>& fine = tables[size_t(level + 1 - minLevel)];
        std::vector<float>& coarse = tables[size_t(level - minLevel)];
        const int32_t nf = LEVEL_SAMPLE_COUNTS[level + 1];
        const int32_t nc = LEVEL_SAMPLE_COUNTS[level];
        coarse.assign(size_t(span) * size_t(span) * size_t(nc), 0.0f);
        for (int32_t q = 0; q < span * span; ++q) {
            const float* f = fine.data() + size_t(q) * size_t(nf);
            float* c = coarse.data() + size_t(q) * size_t(nc);
            if (level == 0) {
                // Each of the four samples takes one whole cell of level 1, both triangles
                // together.
                for (int32_t i = 0; i < 4; ++i) {
                    c[i] = f[2 * i] + f[2 * i + 1];
                }
                continue;
            }
            const int32_t gc = patternGrid(level);
            const int32_t gf = patternGrid(level + 1);
            for (int32_t r = 0; r < gc; ++r) {
                for (int32_t col = 0; col < gc; ++col) {
                    const int32_t h = r * gc + col;
                    // First triangle of the upper left of the four fine cells that one coarse cell
                    // covers; the row below starts 2 * gf further on. With gc = 2, gf = 4 and col
                    // = r = 1, p is 20, the start of fine cell (2, 2).
                    const int32_t p = 4 * col + 4 * gf * r;
                    const float sa = f[p] + f[p + 1];
                    const float sb = f[p + 2] + f[p + 3];
                    const float sc = f[p + 2 * gf] + f[p + 2 * gf + 1];
                    const float sd = f[p + 2 * gf + 2] + f[p + 2 * gf + 3];
                    // The coarse diagonal leaves one fine cell wholly in each triangle and cuts
                    // the other two in half. For equal parity, triangle 0 has its right angle at
                    // the corner of sa. Both branches hand out each cell's weight exactly once,
                    // which preserves the sum.
                    if ((col & 1) == (r & 1)) {
                        c[2 * h] = sa + (sb + sc) / 2.0f;
                        c[2 * h + 1] = sd + (sb + sc) / 2.0f;
                    } else {
                        c[2 * h] = sb + (sa + sd) / 2.0f;
                        c[2 * h + 1] = sc + (sa + sd) / 2.0f;
                    }
                }
            }
        }
    }
}

} // namespace zr
