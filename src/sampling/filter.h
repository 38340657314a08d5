// The grid sampler's pixel filters: two-dimensional weights over a sample's
// offset, in pixels, from the pixel centre.
#pragma once

#include <cstdint>
#include <string>

namespace zr {

class Filter {
public:
    Filter(const char* name_, float width_, float height_) : name(name_), width(width_), height(height_) {}
    // Virtual: samplers own their filter through this base.
    virtual ~Filter() = default;

    // The weight of a sample at (dx, dy) from the pixel centre. Callers only
    // ask within half the width and height, where no filter is negative.
    virtual float evaluate(float dx, float dy) const = 0;

    const std::string& getName() const { return name; }
    float getWidth() const { return width; }
    float getHeight() const { return height; }

protected:
    std::string name;
    // Full extent in pixels.
    float width;
    float height;
};

class BoxFilter final : public Filter {
public:
    BoxFilter(float width_, float height_) : Filter("Box", width_, height_) {}
    float evaluate(float, float) const override { return 1.0f; }
};

class TriangleFilter final : public Filter {
public:
    TriangleFilter(float width_, float height_);
    float evaluate(float dx, float dy) const override;

private:
    float invHalfWidth;
    float invHalfHeight;
};

class GaussFilter final : public Filter {
public:
    GaussFilter(float width_, float height_);
    float evaluate(float dx, float dy) const override;

private:
    float alphaX;
    float alphaY;
};

// The grid sampler's choice by FilterType: Box and Triangle as named, every
// other type Gauss. Owned by the caller.
Filter* createFilter(uint32_t filterType, float width, float height);

} // namespace zr
