// The edge-adaptive sampler's pixel filters: one-dimensional profiles over
// -2 ... 2 filter units, turned once per sampler into per-level weight
// tables for its fixed sample patterns.
#pragma once

#include "platform/vec.h"

#include <cstdint>
#include <vector>

namespace zr {

class AASettingsBase;

class NewFilter {
public:
    NewFilter(bool wide_, uint32_t filterType_) : wide(wide_ ? 1 : 0), filterType(filterType_), span(1) {}
    virtual ~NewFilter() = default;

    // A radial kernel of w x h entries normalised to sum 1; returns the sum
    // before normalising (0 for an empty kernel).
    virtual float buildKernel(int32_t w, int32_t h, float* out) const;
    // As buildKernel, with the distances scaled for a sample level.
    virtual float buildLevelKernel(float sizeX, float sizeY, int32_t w, int32_t h, float* out, int32_t level) const;
    // The profile at x; 0 below -2 and from 2 on (the box keeps 2).
    virtual float evaluate(float x) const = 0;

    bool isWide() const { return wide != 0; }
    uint32_t getFilterType() const { return filterType; }
    int32_t getSpan() const { return span; }

private:
    friend void buildLevelFilterTables(NewFilter&, std::vector<std::vector<float>>&, float, float, int32_t,
        int32_t);

    float kernel(float sx, float sy, int32_t w, int32_t h, float* out) const;

    // 1 when the filter reaches beyond one pixel.
    uint8_t wide;
    // The configured FilterType, also where a box replaced it.
    uint32_t filterType;
    // Side of the block of pixels a sample reaches: 3 when wide, else 1.
    int32_t span;
};

class NewBoxFilterr final : public NewFilter {
public:
    using NewFilter::NewFilter;
    float evaluate(float x) const override;
};

class NewTriFilterr final : public NewFilter {
public:
    using NewFilter::NewFilter;
    float evaluate(float x) const override;
};

// Cubic B-spline.
class NewCubicFilterr final : public NewFilter {
public:
    using NewFilter::NewFilter;
    float evaluate(float x) const override;
};

// 2^(-x^2).
class NewGaussFilterr final : public NewFilter {
public:
    using NewFilter::NewFilter;
    float evaluate(float x) const override;
};

// Catmull-Rom spline.
class NewCatromFilterr final : public NewFilter {
public:
    using NewFilter::NewFilter;
    float evaluate(float x) const override;
};

class NewLanczosFilterr final : public NewFilter {
public:
    using NewFilter::NewFilter;
    float evaluate(float x) const override;
};

// Mitchell-Netravali cubic with B = C = 1/3, scaled by 1/6.
class NewMitchellFilterr final : public NewFilter {
public:
    NewMitchellFilterr(bool wide_, uint32_t filterType_);
    float evaluate(float x) const override;

private:
    // Inner constant, square and cube terms; outer constant, linear, square
    // and cube terms.
    float coefficients[7];
};

// |x| / 2: weighs the pixel's edge, not its centre.
class NewVoskFilterr final : public NewFilter {
public:
    using NewFilter::NewFilter;
    float evaluate(float x) const override;
};

// Samples per pixel of the edge-adaptive sample levels 0 to 4.
constexpr int32_t LEVEL_SAMPLE_COUNTS[5] = {4, 8, 32, 128, 512};

// The filter of a "filter" type and "filterSize": a box whenever both sizes
// are at most 1, else the named profile (a box for an unknown type).
// `wide` and the filter type are set in every case. Owned by the caller.
NewFilter* createNewFilter(uint32_t filterType, const Vec2<float>& filterSize);
// As above with the record's "filter" and "filterSize".
NewFilter* createNewFilter(const AASettingsBase& settings);

// Sets the filter's span and fills tables[i], i = 0 ... maxLevel - minLevel,
// with the weights of level minLevel + i: span x span blocks of
// LEVEL_SAMPLE_COUNTS[level] weights, indexed ((py * span) + px) * N + s.
// The finest table sums to 1; coarser ones are merged from it. Requires
// 0 <= minLevel <= maxLevel <= 4 and maxLevel >= 1; sizes in pixels, 1 to 3.
void buildLevelFilterTables(NewFilter& filter, std::vector<std::vector<float>>& tables, float sizeX, float sizeY,
    int32_t minLevel, int32_t maxLevel);

} // namespace zr
