/*
 * Checks the matrices a transform derives from its input, and the small uv transform beside it.
 * Constructing a Transform fills the inverse, the normal matrix and its inverse, and also decides
 * whether the input counts as identity or singular. The tests read those members directly or send
 * points, vectors and normals through them. Warnings come from the constructor, so each log
 * capture starts before the transform is made.
 */
#include "scene/transform.h"
#include "scene/uvtransform.h"
#include "scenetest.h"

#include <cstring>
#include <limits>

using namespace zr;
using scenetest::expectVec;

namespace {

void expectIdentity(const Mtx4<float>& m)
{
    EXPECT_TRUE(m == Mtx4<float>::identity());
}

Vec3<float> v3(float x, float y, float z)
{
    return Vec3<float>(x, y, z);
}

} // namespace

TEST(Transform, IdentityWithinTolerance)
{
    Mtx4<float> near = Mtx4<float>::identity();
    // Element 6 carries y into z and would add 2e-6 to the z of the point (1, 2, 3). The
    // comparison with tolerance 0 below shows that the multiplication is skipped.
    near.m[6] = 1e-6f;
    Transform t("near", near);
    EXPECT_TRUE(t.isIdentity);
    EXPECT_EQ(t.matrix.m[6], 1e-6f); // keeps its own values
    // The derived matrices are exactly the identity, although the stored matrix keeps its small
    // deviation.
    expectIdentity(t.inverseMatrix);
    expectIdentity(t.normalMatrix);
    expectIdentity(t.inverseNormalMatrix);
    // The identity flag makes the transforms return their input unchanged.
    expectVec(t.transformPoint(v3(1, 2, 3)), 1, 2, 3, 0);

    Mtx4<float> off = Mtx4<float>::identity();
    // With 1e-6 accepted and 2e-5 refused, the tolerance lies between the two.
    off.m[6] = 2e-5f;
    EXPECT_FALSE(Transform("off", off).isIdentity);
}

TEST(Transform, TranslationInverts)
{
    Transform t("moved", scenetest::translation(1, 2, 3));
    EXPECT_FALSE(t.isIdentity);
    expectVec(applyPoint(t.inverseMatrix, v3(0, 0, 0)), -1, -2, -3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Moving an object does not turn its normals, so this part stays the identity.
            EXPECT_FLOAT_EQ(t.normalMatrix(r, c), r == c ? 1.0f : 0.0f);
        }
    }
    expectVec(t.transformPoint(v3(1, 1, 1)), 2, 3, 4);
    // A vector is a direction and ignores the translation that moved the point above.
    expectVec(t.transformVector(v3(1, 1, 1)), 1, 1, 1);
}

// Scales far below the absolute determinant threshold of Mtx4::invert still
// get their true inverse; a rotation and translation ride along.
TEST(Transform, SmallScalesGetTheirTrueInverse)
{
    struct Case {
        float sx, sy, sz;
    };
    // The determinants are about 1e-9, 1e-8 and 5e-6, small only because of the scale; the
    // matrices are far from degenerate.
    const Case cases[] = {{0.001f, 0.001f, 0.001f}, {1.0f, 1e-4f, 1e-4f}, {1e-3f, 5.0f, 1e-3f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sx << " " << c.sy << " " << c.sz);
        Mtx4<float> m = scenetest::scaling(c.sx, c.sy, c.sz);
        scenetest::LogCapture log;
        Transform t("small", m);
        EXPECT_FALSE(t.isSingular());
        EXPECT_EQ(log.text(), "");
        // The tolerance is relative, a thousandth of the expected value: for a scale of 0.001 the
        // inverse must be 1000 within 1.
        EXPECT_NEAR(t.inverseMatrix.m[0], 1.0f / c.sx, 1e-3f / c.sx);
        EXPECT_NEAR(t.inverseMatrix.m[5], 1.0f / c.sy, 1e-3f / c.sy);
        EXPECT_NEAR(t.inverseMatrix.m[10], 1.0f / c.sz, 1e-3f / c.sz);
        // Normals go through the transposed inverse and are not normalised, so a scale of 1e-4 in
        // z lengthens this one to 10000.
        const Vec3<float> n = t.transformNormal(v3(0, 0, 1));
        EXPECT_NEAR(n.z, 1.0f / c.sz, 1e-3f / c.sz);
    }

    // Rotated, scaled by 0.001 and moved: the inverse takes world points back.
    Mtx4<float> m = scenetest::rotationZ(30.0, 5.0f, -2.0f, 1.0f);
    // The nine elements of the linear part. The translation in 12 to 14 is left out, so the object
    // shrinks without moving.
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) {
        m.m[i] *= 0.001f;
    }
    Transform t("rotated", m);
    const Vec3<float> p(0.25f, -0.5f, 2.0f);
    const Vec3<float> back = applyPoint(t.inverseMatrix, t.transformPoint(p));
    // The looser tolerance is needed because the inverse magnifies by 1000: rounding of about
    // 2.4e-7 in a world coordinate near 5 comes back as about 2.4e-4.
    expectVec(back, p.x, p.y, p.z, 1e-3f);
}

// Scales whose cofactors overflow single precision (1e13 cubed) still get
// their true, finite inverse; one whose inverse overflows is singular.
TEST(Transform, HugeScalesGetTheirTrueInverse)
{
    // The cube of 1e13 is 1e39, above the float limit of about 3.4e38; for 1e20 even the square is
    // too large. The cube of 1e-13 falls below the normal float range instead.
    const float scales[] = {1e13f, 1e20f, 1e-13f};
    for (const float s : scales) {
        SCOPED_TRACE(s);
        scenetest::LogCapture log;
        Transform t("huge", scenetest::scaling(s, s, s));
        EXPECT_FALSE(t.isSingular());
        EXPECT_EQ(log.text(), "");
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                // Off the diagonal the expected value is 0 and so is the tolerance, which demands
                // exact zeros there.
                const float expected = r != c ? 0.0f : r == 3 ? 1.0f : 1.0f / s;
                EXPECT_NEAR(t.inverseMatrix(r, c), expected, 1e-6f * expected) << r << ", " << c;
                EXPECT_NEAR(t.normalMatrix(r, c), expected, 1e-6f * expected) << r << ", " << c;
            }
        }
    }
    scenetest::LogCapture log;
    // The scale itself is a nonzero float, but its inverse of 1e39 is not representable.
    Transform tiny("tiny", scenetest::scaling(1e-39f, 1, 1));
    EXPECT_TRUE(tiny.isSingular());
    EXPECT_EQ(log.text(), "[WARNING]  Transform of tiny is singular, using it as its own inverse\n");
}

TEST(Transform, UniformScaleOfOneThousandthScalesNormalsByOneThousand)
{
    Transform t("tiny", scenetest::scaling(0.001f, 0.001f, 0.001f));
    expectVec(t.transformNormal(v3(0, 0, 1)), 0, 0, 1000, 0.01f);
}

TEST(Transform, SingularMatricesKeepTheFallbackAndWarn)
{
    Mtx4<float> zeroColumn = Mtx4<float>::identity();
    // Flattens y, so the determinant is zero.
    zeroColumn.m[5] = 0.0f;
    Mtx4<float> withNaN = scenetest::translation(1, 2, 3);
    withNaN.m[4] = std::numeric_limits<float>::quiet_NaN();
    Mtx4<float> withInf = scenetest::scaling(2, 2, 2);
    // The infinity sits in the translation. The linear part, a plain scale by 2, could be
    // inverted, yet the transform must still count as singular.
    withInf.m[13] = std::numeric_limits<float>::infinity();
    const Mtx4<float> cases[] = {zeroColumn, withNaN, withInf};
    for (const Mtx4<float>& m : cases) {
        scenetest::LogCapture log;
        Transform t("flat", m);
        EXPECT_TRUE(t.isSingular());
        // Comparing the whole log also proves that the warning is written just once.
        EXPECT_EQ(log.text(), "[WARNING]  Transform of flat is singular, using it as its own inverse\n");
        for (int i = 0; i < 16; ++i) {
            // Compared bitwise, so that NaN elements match too.
            EXPECT_EQ(std::memcmp(&t.inverseMatrix.m[i], &m.m[i], sizeof(float)), 0);
        }
        // With the matrix serving as its own inverse, both normal matrices become the same
        // transpose.
        EXPECT_EQ(std::memcmp(&t.normalMatrix, &t.inverseNormalMatrix, sizeof(Mtx4<float>)), 0);
        const Mtx4<float> transposedMatrix = transposed(m);
        EXPECT_EQ(std::memcmp(&t.normalMatrix, &transposedMatrix, sizeof(Mtx4<float>)), 0);
    }
}

TEST(UVTransform, DefaultIsTheIdentity)
{
    UVTransform t;
    EXPECT_EQ(t.getName(), "identity");
    const Vec2<float> p = t.applyToPoint(Vec2<float>(0.3f, 0.7f));
    EXPECT_FLOAT_EQ(p.x, 0.3f);
    EXPECT_FLOAT_EQ(p.y, 0.7f);
}

TEST(UVTransform, ScaleAndOffset)
{
    struct Case {
        float sx, sy, tx, ty;
        bool invertible;
        Vec2<float> point, pointResult, vector, vectorResult;
    };
    // Points are scaled and then offset, while vectors go through the inverse scale: with scale
    // (0.5, 0.25) the vector (1, 1) becomes (2, 4). A zero scale has no inverse, so there the
    // vector (3, 5) comes back unchanged, but points are still mapped.
    const Case cases[] = {
        {0.5f, 0.25f, 0.5f, 0.0f, true, {1, 1}, {1.0f, 0.25f}, {1, 1}, {2, 4}},
        {0.0f, 1.0f, 0.2f, 0.0f, false, {0.7f, 0.4f}, {0.2f, 0.4f}, {3, 5}, {3, 5}},
        {-1.0f, 1.0f, 1.0f, 0.0f, true, {0.25f, 0.5f}, {0.75f, 0.5f}, {1, 1}, {-1, 1}},
        // Far below the 1e-7 determinant threshold, still invertible.
        {1e-4f, 1e-4f, 0.5f, 0.5f, true, {1, 1}, {0.5001f, 0.5001f}, {1e-4f, 2e-4f}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sx << " " << c.sy);
        // Starts as the opposite of the expected value, so the check fails unless the constructor
        // writes its output argument.
        bool invertible = !c.invertible;
        UVTransform t(Vec2<float>(c.sx, c.sy), Vec2<float>(c.tx, c.ty), "target", invertible);
        EXPECT_EQ(invertible, c.invertible);
        EXPECT_EQ(t.getName(), "target");
        const Vec2<float> p = t.applyToPoint(c.point);
        EXPECT_NEAR(p.x, c.pointResult.x, 1e-6f);
        EXPECT_NEAR(p.y, c.pointResult.y, 1e-6f);
        const Vec2<float> v = t.applyToVector(c.vector);
        EXPECT_NEAR(v.x, c.vectorResult.x, 1e-4f);
        EXPECT_NEAR(v.y, c.vectorResult.y, 1e-4f);
    }
}
