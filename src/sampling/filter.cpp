/*
 * Computes pixel weights as the product of a factor in x and one in y, with the divisions by the
 * extent done once in the constructors, which therefore need a width and height above zero.
 */
#include "sampling/filter.h"

#include "schema/aasettings.h"

#include <cmath>

namespace zr {

TriangleFilter::TriangleFilter(float width_, float height_)
    : Filter("Triangle", width_, height_), invHalfWidth(1.0f / (width_ * 0.5f)),
      invHalfHeight(1.0f / (height_ * 0.5f))
{
}

float TriangleFilter::evaluate(float dx, float dy) const
{
    return (1.0f - std::fabs(dx * invHalfWidth)) * (1.0f - std::fabs(dy * invHalfHeight));
}

GaussFilter::GaussFilter(float width_, float height_)
    : Filter("Gauss", width_, height_), alphaX(8.0f / (width_ * width_)), alphaY(8.0f / (height_ * height_))
{
}

float GaussFilter::evaluate(float dx, float dy) const
{
    // At the edge of the support, dx = width / 2, the exponent is -8 / 4 = -2, so the factor has
    // fallen to about 0.135.
    return std::exp(-dx * dx * alphaX) * std::exp(-dy * dy * alphaY);
}

Filter* createFilter(uint32_t filterType, float width, float height)
{
    switch (filterType) {
    case FilterType::Box:
        return new BoxFilter(width, height);
    case FilterType::Triangle:
        return new TriangleFilter(width, height);
    default:
        return new GaussFilter(width, height);
    }
}

} // namespace zr
