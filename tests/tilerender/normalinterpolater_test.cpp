#include "intersect/intersection.h"
#include "tilerender/normalinterpolater.h"
#include "uvmesh.h"

#include <gtest/gtest.h>

namespace {

using namespace zr;

TEST(NormalInterpolater, GivesTheUnitWorldNormalOfAHit)
{
    uvtest::UVMeshes meshes;
    // Vertex normals +z; squashed along z and turned a quarter about x by
    // the instance: the world normal must stay perpendicular to the
    // transformed surface and of unit length.
    Shape* square = meshes.square("sq");
    Mtx4<float> m = Mtx4<float>::identity();
    // (x, y, z) -> (2 x, -0.5 z, y)
    m.m[0] = 2.0f;
    m.m[5] = 0.0f;
    m.m[6] = 1.0f;
    m.m[9] = -0.5f;
    m.m[10] = 0.0f;
    struct Case {
        Mtx4<float> matrix;
        Vec3<float> expected;
    } cases[] = {
        {Mtx4<float>::identity(), {0.0f, 0.0f, 1.0f}},
        {m, {0.0f, -1.0f, 0.0f}},
    };
    for (const Case& k : cases) {
        Instance* instance = meshes.instance("i", square, k.matrix);
        Intersection hit;
        hit.clear();
        hit.primitive = &square->triangles[1];
        hit.instance = instance;
        hit.u = 0.25f;
        hit.v = 0.5f;
        const Vec3<float> n = interpolatedHitNormal(hit);
        EXPECT_NEAR(n.x, k.expected.x, 1e-3f);
        EXPECT_NEAR(n.y, k.expected.y, 1e-3f);
        EXPECT_NEAR(n.z, k.expected.z, 1e-3f);
    }
}

} // namespace
