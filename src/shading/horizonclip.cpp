#include "shading/horizonclip.h"

#include "platform/vecops.h"

namespace zr {

using namespace vecops;

HorizonSide clipAboveHorizon(const Vec3<float> corners[4], const Vec3<float>& point, const Vec3<float>& normal,
    Vec3<float> part[5], int& count)
{
    float h[4];
    bool below = false, above = false;
    for (int i = 0; i < 4; ++i) {
        h[i] = dot(sub(corners[i], point), normal);
        below = below || h[i] < 0.0f;
        above = above || h[i] > 0.0f;
    }
    // A NaN height counts as neither: such a rectangle is left whole.
    if (!below) {
        return HorizonSide::Above;
    }
    if (!above) {
        return HorizonSide::Below;
    }
    // A corner on the plane is kept once; an edge crossing it strictly adds
    // its crossing. A convex quadrilateral with a corner below keeps at most
    // three corners and crosses twice.
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        if (h[i] >= 0.0f) {
            part[n++] = corners[i];
        }
        if ((h[i] > 0.0f && h[j] < 0.0f) || (h[i] < 0.0f && h[j] > 0.0f)) {
            part[n++] = add(corners[i], mul(sub(corners[j], corners[i]), h[i] / (h[i] - h[j])));
        }
    }
    count = n;
    return HorizonSide::Cut;
}

} // namespace zr
