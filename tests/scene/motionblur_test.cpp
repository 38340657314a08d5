/*
 * Checks which instances count as blurred, how a shutter time maps to a motion sample interval,
 * and how moving triangles turn into positions and screen-space motion vectors. The tests start
 * from a triangle in the z = 0 plane, add motion through instance samples, extra vertex vector
 * sets or a camera, and ask a local handler or the interpolator for the result. Motion sample 0 is
 * the instance's base matrix, so pushed samples count from 1. Local handlers leave global() alone,
 * which matters because two tests expect its zero defaults.
 */
#include "scene/instance.h"
#include "scene/motionblur.h"
#include "scene/motiontriangle.h"
#include "scenetest.h"

#include <memory>

using namespace zr;
using scenetest::expectVec;

namespace {

std::unique_ptr<Shape> unitTriangle()
{
    VertexList* list = new VertexList(3, 1, 0, false);
    const Vec3<float> p[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (uint32_t v = 0; v < 3; ++v) {
        list->setVertex(v, p[v], Vec3<float>(0, 0, 1));
    }
    return std::unique_ptr<Shape>(createTriangleShape("tri", list, {0, 1, 2}, {nullptr}));
}

} // namespace

TEST(MotionBlur, WhichInstancesAreBlurred)
{
    auto shape = unitTriangle();
    auto moving = unitTriangle();
    // The contents of the added set are left untouched, so its presence alone has to mark the
    // shape as moving in the "moving vertices" case.
    moving->vertexList->addExtraVectorSet();
    Transform movingCamera("cam", Mtx4<float>::identity());
    movingCamera.samples.push_back(scenetest::translation(0, 0, 1));
    Transform stillCamera("still", Mtx4<float>::identity());

    struct Case {
        const char* what;
        uint32_t flags;
        bool samples;
        Shape* shape;
        const Transform* camera;
        bool blurred;
    };
    // The first row supplies every source of motion used here, but its flags end in 7 (binary
    // 0111), so bit 0x8 is clear and must veto them all. The later rows set 0x8 alone and vary one
    // source at a time.
    const Case cases[] = {
        {"motion bit clear", 0x4EDF7, true, moving.get(), &movingCamera, false},
        {"own samples", 0x8, true, shape.get(), nullptr, true},
        {"moving vertices", 0x8, false, moving.get(), nullptr, true},
        {"no camera", 0x8, false, shape.get(), nullptr, false},
        {"camera without samples", 0x8, false, shape.get(), &stillCamera, false},
        {"moving camera", 0x8, false, shape.get(), &movingCamera, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MotionBlurHandler handler;
        handler.camera = c.camera;
        Instance instance("i", Mtx4<float>::identity(), c.shape, nullptr, RenderStats(c.flags));
        if (c.samples) {
            instance.samples.push_back(scenetest::translation(1, 0, 0));
        }
        EXPECT_EQ(handler.isMotionBlurred(instance), c.blurred);
    }
    // The process-wide state starts at zero: nothing is blurred.
    EXPECT_FALSE(MotionBlurHandler::global().enabled);
    EXPECT_EQ(MotionBlurHandler::global().sampleCount, 0);
}

TEST(MotionBlur, TimeIntervals)
{
    struct Case {
        float t;
        int32_t interval;
        float fraction;
    };
    // With four intervals of 0.25, t = 0.6 gives 0.6 / 0.25 = 2.4: interval 2, fraction 0.4. The
    // end of the shutter, t = 1, would give interval 4, so it is kept in the last one as interval
    // 3 with fraction 1.
    const Case cases[] = {{0.6f, 2, 0.4f}, {1.0f, 3, 1.0f}, {0.0f, 0, 0.0f}, {0.25f, 1, 0.0f}};
    for (const Case& c : cases) {
        int32_t i;
        float f;
        MotionHitInterpolator::timeInterval(4, 0.25f, c.t, i, f);
        EXPECT_EQ(i, c.interval) << c.t;
        EXPECT_NEAR(f, c.fraction, 1e-6f) << c.t;
    }
}

// An instance that moves by (2, 0, 0) over the shutter in two samples, and
// whose vertices also move by (0, 1, 0) at the last sample.
TEST(MotionBlur, MovingTrianglesAndMotionVectors)
{
    auto shape = unitTriangle();
    shape->vertexList->addExtraVectorSet();
    // The first set stays unchanged and belongs to sample 1; the second belongs to sample 2. The
    // offset written below therefore acts at the end of the shutter.
    const uint32_t last = shape->vertexList->addExtraVectorSet();
    for (uint32_t v = 0; v < 3; ++v) {
        shape->vertexList->extraVector(v, last) = Vec3<float>(0, 1, 0);
    }
    Instance instance("mover", Mtx4<float>::identity(), shape.get(), nullptr, RenderStats(0x8));
    instance.samples.push_back(scenetest::translation(1, 0, 0));
    instance.samples.push_back(scenetest::translation(2, 0, 0));
    const Triangle& triangle = shape->triangles[0];

    MotionBlurHandler handler;
    handler.enabled = true;
    handler.sampleCount = 2;
    // Two steps of 0.5 span the shutter, so samples 0, 1 and 2 lie at t = 0, 0.5 and 1.
    handler.sampleSpacing = 0.5f;
    Vec3<float> corners[3];
    handler.interpolateMotionTriangle(triangle, instance, 2, corners);
    // Corner 1 is (1, 0, 0) at rest; sample 2 adds the vertex offset (0, 1, 0) and the translation
    // (2, 0, 0).
    expectVec(corners[1], 3, 1, 0);
    handler.interpolateMotionTriangle(triangle, instance, 0, corners);
    expectVec(corners[1], 1, 0, 0);

    MotionTriangle moving(&triangle, &instance);
    const MotionHit hit{&instance, &moving, Vec3<float>(0.25f, 0.25f, 0), Vec2<float>(0.25f, 0.25f)};
    // t = 0.75: halfway between sample 1 (x + 1) and sample 2 (x + 2, y + 1).
    expectVec(MotionHitInterpolator::interpolate(handler, hit, 0.75f), 1.75f, 0.75f, 0);
    // A static triangle keeps the record's own position.
    const MotionHit still{&instance, &triangle, Vec3<float>(0.25f, 0.25f, 0), Vec2<float>(0.25f, 0.25f)};
    expectVec(MotionHitInterpolator::interpolate(handler, still, 0.75f), 0.25f, 0.25f, 0);

    MotionBlurHandler::MotionVectorExtractor extractor(handler, hit);
    // Asserted, not just expected, because motion is meaningful only if the visitor handled the
    // triangle. It is the whole path from sample 0 to sample 2: (2.25, 1.25) - (0.25, 0.25) = (2,
    // 1).
    ASSERT_TRUE(moving.accept(extractor));
    expectVec(extractor.motion, 2, 1, 0);

    // Seen by a camera at (0, 0, 10) looking down -z with the projection
    // x / z, y / z: the point at depth -10 moves by +-(0.2, 0.1) on screen.
    Transform camera("cam", scenetest::translation(0, 0, 10));
    handler.camera = &camera;
    const MotionBlurHandler::MotionVector v = handler.extractMotionVector(hit);
    EXPECT_NEAR(v[0], 0.2f, 1e-5f);
    EXPECT_NEAR(v[1], 0.1f, 1e-5f);
    EXPECT_NEAR(v[2], -0.2f, 1e-5f);
    EXPECT_NEAR(v[3], -0.1f, 1e-5f);

    // At the zero defaults, and for a point primitive, the vector is zero.
    const MotionBlurHandler::MotionVector zero = {0, 0, 0, 0};
    auto staticShape = unitTriangle();
    Instance staticInstance("static", Mtx4<float>::identity(), staticShape.get(), nullptr, RenderStats(0x8));
    const MotionHit plain{&staticInstance, &triangle, Vec3<float>(0, 0, 0), Vec2<float>(0, 0)};
    EXPECT_EQ(MotionBlurHandler::global().extractMotionVector(plain), zero);
    // The point sits on the moving instance and uses the enabled handler, so the zero result has
    // to come from the primitive's type and not from a lack of motion.
    Point point(0, nullptr, shape.get());
    const MotionHit pointHit{&instance, &point, Vec3<float>(0, 0, 0), Vec2<float>(0, 0)};
    EXPECT_EQ(handler.extractMotionVector(pointHit), zero);
}
