/*
 * Turns the UV bounds of an instance into a padded whole-texel rectangle and, once a packer has
 * placed it, into the scale and bias for the atlas. The constructor fixes the size and the
 * sub-texel offset; setPosition moves the texel and content rectangles by the same step, so a bias
 * read from the content rectangle follows the placement and has to be read after it. The
 * comparators rank shapes by padded size.
 */
#include "uvpack/packershape.h"

#include "scene/instance.h"
#include "scene/shape.h"

#include <algorithm>
#include <cmath>

namespace zr {

PackerShape::PackerShape(const Instance* instance_, uint32_t uvSet_, const Vec2<int>& resolution,
    const Vec2<int>& textureResolution, int configuredPadding, bool aligned, bool centered, int32_t index_)
    : instance(instance_), index(index_), padding(0, 0), offset(0.0f, 0.0f), uvSet(uvSet_)
{
    Vec2<float> uvMin, uvMax;
    instance->shape->getUVBounds(uvSet, uvMin, uvMax);
    const float rx = float(resolution.x);
    const float ry = float(resolution.y);
    // Clamped at both ends, so that a chart wholly beyond the unit square
    // (or a set without vertices) still gives an ordered, finite rectangle
    // at the edge instead of a negative size.
    const auto unit = [](float v) { return std::min(1.0f, std::max(0.0f, v)); };
    const float a = unit(uvMin.x) * rx;
    const float b = std::max(a, rx * unit(uvMax.x));
    const float c = unit(uvMin.y) * ry;
    const float d = std::max(c, ry * unit(uvMax.y));
    if (aligned) {
        offset = Vec2<float>(a, c);
    }
    // For an aligned chart this leaves the UV minimum at 0.5 instead of 0 after the subtraction
    // below. A span of 62 texels then covers 0 to 63, and without centring -1 to 63.
    if (centered) {
        offset = Vec2<float>(offset.x - 0.5f, offset.y - 0.5f);
    }
    // 0.499 rather than 0.5: an edge on a texel border does not take the
    // next texel.
    int32_t x0 = int32_t(std::floor(a - offset.x - 0.499f));
    int32_t y0 = int32_t(std::floor(c - offset.y - 0.499f));
    int32_t x1 = int32_t(std::ceil(b - offset.x + 0.499f));
    int32_t y1 = int32_t(std::ceil(d - offset.y + 0.499f));
    // Never more padding than the texture has room for beside the shape.
    padding.x = std::min(configuredPadding, std::max(0, textureResolution.x - (x1 - x0)));
    padding.y = std::min(configuredPadding, std::max(0, textureResolution.y - (y1 - y0)));
    if (configuredPadding != 0) {
        x0 -= padding.x / 2;
        y0 -= padding.y / 2;
        // An odd padding puts its extra texel on the high side: 5 becomes 2 before and 3 after.
        x1 += padding.x / 2 + padding.x % 2;
        y1 += padding.y / 2 + padding.y % 2;
    }
    texelRect = PackRect{x0, y0, x1, y1, true};
    const float irx = 1.0f / rx;
    const float iry = 1.0f / ry;
    // The padded rectangle back in UV units, with the offset undone; setPosition leaves it alone.
    uvRect.x0 = (float(x0) + offset.x) * irx;
    uvRect.y0 = (float(y0) + offset.y) * iry;
    uvRect.x1 = (float(x1) + offset.x) * irx;
    uvRect.y1 = (float(y1) + offset.y) * iry;
    uvRect.valid = uvRect.x0 <= uvRect.x1 && uvRect.y0 <= uvRect.y1;
    // Where UV 0 to 1 lies before the offset is taken off, which getUVBias does.
    contentRect = PackRect{0, 0, resolution.x, resolution.y, true};
}

void PackerShape::setPosition(int32_t x, int32_t y)
{
    // The step is measured from the present corner, so a second call moves the shape anew instead
    // of adding to the first move.
    const int32_t dx = x - texelRect.x0;
    const int32_t dy = y - texelRect.y0;
    for (PackRect* r : {&texelRect, &contentRect}) {
        r->x0 += dx;
        r->x1 += dx;
        r->y0 += dy;
        r->y1 += dy;
        r->valid = r->x0 <= r->x1 && r->y0 <= r->y1;
    }
}

int32_t PackerShape::getMaxSide() const
{
    const Vec2<int> s = getSize();
    return std::max(s.x, s.y);
}

int64_t PackerShape::getArea() const
{
    const Vec2<int> s = getSize();
    return int64_t(s.x) * int64_t(s.y);
}

Vec2<float> PackerShape::getUVScale(int32_t width, int32_t height) const
{
    return {float(contentRect.x1 - contentRect.x0) / float(width),
        float(contentRect.y1 - contentRect.y0) / float(height)};
}

Vec2<float> PackerShape::getUVBias(int32_t width, int32_t height) const
{
    // Example: a 62-texel aligned chart starting at UV 0, without padding, placed at 0 in a
    // 64-wide atlas has its content at 1 to 63. The scale is 62 / 64 and the bias 1 / 64, so UV 0
    // lands on texel 1.
    return {(float(contentRect.x0) - offset.x) / float(width), (float(contentRect.y0) - offset.y) / float(height)};
}

const BoundingBox& PackerShape::getWorldBox() const
{
    return instance->worldBox;
}

const std::string& PackerShape::getName() const
{
    return instance->getName();
}

bool ShapeOrder::operator()(const PackerShape* a, const PackerShape* b) const
{
    if (a->getMaxSide() != b->getMaxSide()) {
        return a->getMaxSide() > b->getMaxSide();
    }
    if (a->getArea() != b->getArea()) {
        return a->getArea() > b->getArea();
    }
    // Strictly greater, as sorting requires: shapes equal in all three compare false both ways,
    // and a stable sort keeps their input order.
    return a->getName() > b->getName();
}

bool ShapeSetOrder::operator()(const PackerShape* a, const PackerShape* b) const
{
    if (a->getMaxSide() != b->getMaxSide()) {
        return a->getMaxSide() > b->getMaxSide();
    }
    return a->getName() > b->getName();
}

bool BlockOrder::operator()(const PackerShape* a, const PackerShape* b) const
{
    if (a->getArea() != b->getArea()) {
        return a->getArea() > b->getArea();
    }
    if (a->getMaxSide() != b->getMaxSide()) {
        return a->getMaxSide() > b->getMaxSide();
    }
    return a->getName() > b->getName();
}

} // namespace zr
