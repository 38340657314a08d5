// The distances rays are moved off surfaces: unchanged near the origin, and
// far from it enough that no origin lies on or behind its own surface,
// judged in double precision against the plane of the triangle's float
// corners.
#include "platform/surfaceoffset.h"
#include "platform/vecops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>

namespace {

using zr::Vec3;

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

bool sameBits(const Vec3<float>& a, const Vec3<float>& b)
{
    return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z);
}

Vec3<float> unitVector(std::mt19937& rng)
{
    std::normal_distribution<float> g;
    for (;;) {
        const Vec3<float> v(g(rng), g(rng), g(rng));
        const float l = std::sqrt(zr::vecops::dot(v, v));
        if (l > 1e-3f) {
            return zr::vecops::mul(v, 1.0f / l);
        }
    }
}

// Where the offsets in use are larger than a float spacing, every function
// gives what the callers computed before, bit for bit.
TEST(SurfaceOffset, NearTheOriginTheCallersOwnDistancesStand)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coordinate(-1000.0f, 1000.0f);
    for (int i = 0; i < 2000; ++i) {
        const Vec3<float> p(coordinate(rng), coordinate(rng), coordinate(rng));
        const Vec3<float> n = unitVector(rng), d = unitVector(rng);
        for (const float offset : {0.005f, 0.0051f, 0.1f}) {
            EXPECT_TRUE(sameBits(zr::surfaceOffset(p, offset), offset));
            EXPECT_TRUE(sameBits(zr::offsetRayOrigin(p, n, d, offset), zr::vecops::add(p, zr::vecops::mul(n, offset))));
            EXPECT_TRUE(sameBits(zr::stepPastSurface(p, d, 0.5f, 0.5f + 0.001f + offset), 0.5f + 0.001f + offset));
        }
    }
    // The least distance follows the largest coordinate's spacing, and is 0
    // at the origin.
    EXPECT_EQ(zr::surfaceOffsetFloor(Vec3<float>(0.0f, 0.0f, 0.0f)), 0.0f);
    EXPECT_EQ(zr::surfaceOffsetFloor(Vec3<float>(1.0f, -0.5f, 0.0f)), FLT_EPSILON);
    EXPECT_EQ(zr::surfaceOffsetFloor(Vec3<float>(3.0f, -1e6f, 2.0f)), 0.0625f);
    EXPECT_EQ(zr::surfaceOffsetFloor(Vec3<float>(0.0f, 0.0f, -1.5e7f)), 1.0f);
}

// A point interpolated on a triangle far out and put back onto its plane,
// as the texture bake's sampler finds it, moved off by the render bias: the
// moved origin lies on the normal's side of the triangle's plane, measured
// in double, for rays along the normal, leaving through the hemisphere, and
// pulled back against a probe along the normal. Without the least distance
// a third of them or more start on the plane or behind it from 1e6 on.
TEST(SurfaceOffset, FarFromTheOriginNoRayStartsOnOrBehindItsSurface)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const double distances[] = {1e4, 1e5, 1e6, 1e7, 1e8};
    for (const double far : distances) {
        SCOPED_TRACE(testing::Message() << "at " << far);
        int behind = 0, behindWithoutFloor = 0, cases = 0;
        for (int i = 0; i < 4000; ++i) {
            const Vec3<float> centre(float(far * (1.0 + unit(rng))), float(far * unit(rng)), unit(rng));
            // Wide enough for its corners to be told apart: 64 spacings.
            const float size = float(64.0 * far * 2.4e-7);
            Vec3<float> corner[3];
            for (Vec3<float>& c : corner) {
                const Vec3<float> e = unitVector(rng);
                c = Vec3<float>(centre.x + e.x * size, centre.y + e.y * size, centre.z + e.z * size);
            }
            const double e1[3] = {double(corner[1].x) - corner[0].x, double(corner[1].y) - corner[0].y,
                double(corner[1].z) - corner[0].z};
            const double e2[3] = {double(corner[2].x) - corner[0].x, double(corner[2].y) - corner[0].y,
                double(corner[2].z) - corner[0].z};
            double plane[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                e1[0] * e2[1] - e1[1] * e2[0]};
            const double length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
            if (length < 0.1 * double(size) * size) {
                continue;
            }
            for (double& c : plane) {
                c /= length;
            }
            const Vec3<float> n{float(plane[0]), float(plane[1]), float(plane[2])};
            const float u = unit(rng), v = unit(rng) * (1.0f - u);
            const Vec3<float> p = zr::ontoPlane(zr::vecops::blend(corner[0], corner[1], corner[2], u, v), corner[0], n);
            const auto side = [&](const Vec3<float>& o) {
                return (double(o.x) - corner[0].x) * plane[0] + (double(o.y) - corner[0].y) * plane[1]
                    + (double(o.z) - corner[0].z) * plane[2];
            };
            Vec3<float> leaving = unitVector(rng);
            if (zr::vecops::dot(leaving, n) < 0.0f) {
                leaving = zr::vecops::neg(leaving);
            }
            const Vec3<float> origins[] = {
                zr::vecops::add(p, zr::vecops::mul(n, zr::surfaceOffset(p, 0.005f))),
                zr::offsetRayOrigin(p, n, leaving, 0.005f),
                zr::offsetRayOrigin(p, n, n, 0.005f),
            };
            for (const Vec3<float>& o : origins) {
                ++cases;
                behind += side(o) <= 0.0 ? 1 : 0;
            }
            behindWithoutFloor += side(zr::vecops::add(p, zr::vecops::mul(n, 0.005f))) <= 0.0 ? 1 : 0;
        }
        EXPECT_EQ(behind, 0) << "of " << cases;
        if (far >= 1e6) {
            EXPECT_GT(behindWithoutFloor, 1000) << "of " << cases / 3;
        }
    }
}

// A segment from a surface to a target, near the origin and far from it,
// leaving steeply and grazing: judged in double from its float start and
// direction, its end never lies past the target and falls short of it by
// no more than a float spacing at the target and a few roundings of the
// length, and beside it by no more than that, near the origin as far out:
// the segment is aimed from its start. Kept from the surface point, the
// length reached past the target by as much as the start moved along the
// ray, and the line passed beside the target by as much as the start moved
// off it: the start's rounding far out, the caller's offset times the sine
// of the angle to the normal near the origin (a lamp just under a ceiling
// was shadowed by it).
TEST(SurfaceOffset, ASegmentEndsAtItsTargetWhereverItsStartWasMoved)
{
    const struct {
        double far;
        // The cosine between the surface's normal and the segment.
        float cosine;
        float distance;
    } rows[] = {
        {1.0, 1.0f, 1.0f},
        {1.0, 0.3f, 1.0f},
        {1.0, 0.1f, 0.05f},
        {1e5, 1.0f, 2.0f},
        {1e5, 0.3f, 0.5f},
        {1e6, 1.0f, 2.0f},
        {1e6, 0.3f, 2.0f},
        {1e6, 0.1f, 1.0f},
        {1e7, 0.6f, 50.0f},
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "at " << row.far << ", cosine " << row.cosine << ", distance "
                                        << row.distance);
        for (int i = 0; i < 500; ++i) {
            const Vec3<float> p(float(row.far * (1.0 + unit(rng))), float(row.far * unit(rng)), unit(rng));
            const Vec3<float> n = unitVector(rng);
            // A direction at the row's angle to the normal.
            Vec3<float> side = unitVector(rng);
            side = zr::vecops::normalized(zr::vecops::sub(side, zr::vecops::mul(n, zr::vecops::dot(side, n))));
            const float sine = std::sqrt(1.0f - row.cosine * row.cosine);
            const Vec3<float> toward =
                zr::vecops::normalized(zr::vecops::add(zr::vecops::mul(n, row.cosine), zr::vecops::mul(side, sine)));
            const Vec3<float> target = zr::vecops::add(p, zr::vecops::mul(toward, row.distance));
            const Vec3<float> d = zr::vecops::sub(target, p);
            const float L = std::sqrt(zr::vecops::dot(d, d));
            const Vec3<float> direction = zr::vecops::mul(d, 1.0f / L);
            const zr::RaySegment s = zr::segmentTo(p, n, target, direction, 0.005f);
            ASSERT_GT(s.length, 0.0f);
            // The end and how far it lies along the segment short of the
            // target, and beside it.
            const double end[3] = {double(s.origin.x) + double(s.direction.x) * s.length,
                double(s.origin.y) + double(s.direction.y) * s.length,
                double(s.origin.z) + double(s.direction.z) * s.length};
            const double gap[3] = {target.x - end[0], target.y - end[1], target.z - end[2]};
            const double along = gap[0] * s.direction.x + gap[1] * s.direction.y + gap[2] * s.direction.z;
            const double beside = std::sqrt(std::max(0.0,
                gap[0] * gap[0] + gap[1] * gap[1] + gap[2] * gap[2] - along * along));
            const double spacing = zr::surfaceOffsetFloor(target) + 8.0 * FLT_EPSILON * row.distance;
            EXPECT_GE(along, 0.0) << "past the target";
            EXPECT_LE(along, spacing);
            EXPECT_LE(beside, spacing);
        }
    }
}

} // namespace
