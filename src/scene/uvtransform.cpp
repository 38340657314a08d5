#include "scene/uvtransform.h"

#include "scene/transform.h"

#include <cstring>

namespace zr {

namespace {

const float IDENTITY3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

} // namespace

UVTransform::UVTransform() : name("identity")
{
    std::memcpy(forward, IDENTITY3, sizeof(forward));
    std::memcpy(inverse, IDENTITY3, sizeof(inverse));
}

UVTransform::UVTransform(const Vec2<float>& scale, const Vec2<float>& offset, const std::string& name_,
    bool& invertible)
    : name(name_)
{
    const float f[9] = {scale.x, 0, 0, 0, scale.y, 0, offset.x, offset.y, 1};
    std::memcpy(forward, f, sizeof(forward));
    // Row r of the map is column r of a column-major Mtx4, whose linear
    // columns then carry sx and sy, so the scale-out inversion applies.
    Mtx4<float> m = Mtx4<float>::identity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m(c, r) = f[3 * r + c];
        }
    }
    invertible = invertWithScaleOut(m);
    if (!invertible) {
        std::memcpy(inverse, IDENTITY3, sizeof(inverse));
        return;
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            inverse[3 * r + c] = m(c, r);
        }
    }
}

} // namespace zr
