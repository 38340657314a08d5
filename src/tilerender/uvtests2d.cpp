/*
 * Finds whether a triangle's outline meets a box's outline by testing each triangle edge against
 * each box side, stopping at the first hit.
 */
#include "tilerender/uvtests2d.h"

namespace zr {

bool triangleEdgeCrossesBox2D(const Vec2<float>& bmin, const Vec2<float>& bmax, const Vec2<float>& a,
    const Vec2<float>& b, const Vec2<float>& c)
{
    const Vec2<float> lowRight(bmax.x, bmin.y);
    const Vec2<float> topLeft(bmin.x, bmax.y);
    const Vec2<float> boxEdges[4][2] = {{bmin, lowRight}, {bmin, topLeft}, {lowRight, bmax}, {topLeft, bmax}};
    const Vec2<float> triangleEdges[3][2] = {{a, b}, {b, c}, {a, c}};
    for (const auto& edge : triangleEdges) {
        for (const auto& side : boxEdges) {
            if (segmentsIntersect2D(edge[0], edge[1], side[0], side[1])) {
                return true;
            }
        }
    }
    // A box strictly inside the triangle, or a triangle strictly inside the box, also ends here.
    return false;
}

} // namespace zr
