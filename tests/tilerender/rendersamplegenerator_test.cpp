/*
 * Checks how one primary sample is prepared and then generated. The ray, point and hit records are
 * reused from sample to sample, so they are reset first and filled by the generator afterwards. A
 * recording camera supplies the rays, and a unit square at z = 0 gives them something to hit or
 * miss. The fixture's run() performs both steps in that order, and the tests read back what the
 * camera was asked and what the three records hold.
 */
#include "platform/thread.h"
#include "shading/shadingtest.h"
#include "tilerender/rendersamplegenerator.h"
#include "tilerender/samplegenerator.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace zr;
using namespace shadingtest;

// Remembers what it was asked and shoots straight down -z from the image
// position, with unit differentials so their scaling shows.
class RecordingCamera : public Camera {
public:
    RecordingCamera() : Camera("cam", Mtx4<float>::identity(), CameraEnvironment()) {}

    void generateRay(const float imagePosition[2], const float lensSample[2], Ray& out) const override
    {
        position[0] = imagePosition[0];
        position[1] = imagePosition[1];
        lens[0] = lensSample[0];
        lens[1] = lensSample[1];
        // Starting at z = 10 with a unit direction makes the distance to the square at z = 0
        // exactly 10, which the hit test relies on.
        out.origin = Vec3<float>(imagePosition[0], imagePosition[1], 10.0f);
        out.direction = Vec3<float>(0.0f, 0.0f, -1.0f);
        out.differential.dPdx = Vec3<float>(1.0f, 0.0f, 0.0f);
        out.differential.dPdy = Vec3<float>(0.0f, 1.0f, 0.0f);
        // The direction differentials are 2 where the position ones are 1, so a mix-up of the two
        // pairs would show in the scaled results.
        out.differential.dDdx = Vec3<float>(2.0f, 0.0f, 0.0f);
        out.differential.dDdy = Vec3<float>(0.0f, 2.0f, 0.0f);
    }
    const float* getPosition() const override { return eye; }

    // Mutable because generateRay() is const. Each call overwrites both records, so a test sees
    // the last sample's values and must read them before the next run().
    mutable float position[2] = {0.0f, 0.0f};
    mutable float lens[2] = {0.0f, 0.0f};
    float eye[3] = {0.0f, 0.0f, 10.0f};
};

// Ray ids come from the calling thread's data; the test's main thread gets
// some once, as start-up gives the program's.
void ensureMainThreadData()
{
    static TLSData data;
    // The comma expression turns a void-style call into an initialiser, so registration happens
    // once however many tests call here. The data is static too, because the registered pointer
    // must stay valid after this function returns.
    static const bool registered = (registerMainThread(&data), true);
    (void)registered;
}

SampleRequest request(float x, float y)
{
    // Value initialisation leaves flags and sequenceIndex at their defaults; tests that need them
    // set them on the returned copy.
    SampleRequest r{};
    r.x = x;
    r.y = y;
    r.lensU = 0.25f;
    r.lensV = 0.75f;
    r.time = 0.5f;
    return r;
}

class RenderSampleGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureMainThreadData();
        // A unit square at z = 0 over [0, 1]²: the whole normalised image.
        scene.addQuad("floor", Vec3<float>(0.0f, 0.0f, 0.0f), Vec3<float>(1.0f, 0.0f, 0.0f),
            Vec3<float>(0.0f, 1.0f, 0.0f), scene.material("m", grey(0.5f)));
        scene.camera = &camera;
        scene.build();
    }

    // Runs one sample through the generator as the tile renderer would.
    bool run(RenderSampleGenerator& generator, const SampleRequest& r)
    {
        // Without this reset the ray would carry the previous sample's flags, parent and weights
        // into the next one.
        preparePrimarySample(ray, point, hit);
        return generator.generate(r, ray, point, hit, *scene.pass);
    }

    // Declared before the scene, which keeps a pointer to it: members are destroyed in reverse
    // order, so the camera outlives the scene.
    RecordingCamera camera;
    TestScene scene;
    Ray ray;
    ShadingIntersection point;
    Intersection hit;
};

TEST(PreparePrimarySampleTest, LeavesAFreshPrimaryRayAnEmptyPointAndAMiss)
{
    ensureMainThreadData();
    Ray ray;
    ShadingIntersection point;
    Intersection hit;
    // Dirty every record as a previous sample would.
    ray.parent = &ray;
    ray.origin = Vec3<float>(1.0f, 2.0f, 3.0f);
    ray.time = 0.7f;
    ray.rayDepth = ray.giDepth = ray.reflectionDepth = ray.refractionDepth = ray.transparencyDepth = 3;
    ray.weight1 = ray.weight2 = Color(0.5f, 0.5f, 0.5f, 0.5f);
    ray.weight = 0.25f;
    FakeEnvironmentShader env("env", grey(1.0f));
    ray.environmentShader = &env;
    ray.flags = 0xFF;
    ray.type = RAY_SHADOW;
    ray.seedWord = 77;
    point.flags = ShadingIntersection::FLAG_SURFACE;
    point.position = Vec3<float>(1.0f, 1.0f, 1.0f);
    point.uv = Vec2<float>(0.5f, 0.5f);
    point.renderFlags = 1;
    hit.t = 4.0f;
    // Kept because the reset must hand out a new id, not clear the old one; that is why the thread
    // data has to exist before this test starts.
    const uint32_t previousId = ray.id;

    preparePrimarySample(ray, point, hit);

    EXPECT_EQ(ray.parent, nullptr);
    EXPECT_EQ(ray.origin.x, 0.0f);
    EXPECT_EQ(ray.origin.y, 0.0f);
    EXPECT_EQ(ray.origin.z, 0.0f);
    EXPECT_EQ(ray.time, 0.0f);
    // All five depths were set to 3, so a single one left alone would make this sum 3 instead of
    // 0.
    EXPECT_EQ(ray.rayDepth + ray.giDepth + ray.reflectionDepth + ray.refractionDepth + ray.transparencyDepth, 0);
    EXPECT_NE(ray.id, previousId);
    expectColor(ray.weight1, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f);
    expectColor(ray.weight2, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f);
    EXPECT_EQ(ray.weight, 1.0f);
    EXPECT_EQ(ray.environmentShader, nullptr);
    EXPECT_EQ(ray.flags, 0);
    EXPECT_EQ(ray.type, RAY_PRIMARY);
    EXPECT_EQ(ray.simdData, nullptr);
    EXPECT_EQ(ray.seedWord, 0u);

    EXPECT_FALSE(point.isSurface());
    EXPECT_EQ(point.instance, nullptr);
    EXPECT_EQ(point.primitive, nullptr);
    EXPECT_EQ(point.extraData, nullptr);
    EXPECT_EQ(point.position.x + point.position.y + point.position.z, 0.0f);
    EXPECT_EQ(point.uv.x + point.uv.y, 0.0f);
    // The render flags reset to a non-zero default, so filling the point with zero bytes would not
    // be enough.
    EXPECT_EQ(point.renderFlags, 0x4EDFFu);
    // A negative distance is how a miss is recorded.
    EXPECT_EQ(hit.t, -1.0f);
}

TEST_F(RenderSampleGeneratorTest, MapsPixelCentresAndHandsTheLensSampleOn)
{
    // Width and height differ so that swapped axes would give wrong positions and differentials.
    RenderSampleGenerator generator(&camera, scene.ads.get(), 640, 480);
    EXPECT_TRUE(run(generator, request(0.0f, 0.0f)));
    EXPECT_FLOAT_EQ(camera.position[0], 0.5f / 640.0f);
    EXPECT_FLOAT_EQ(camera.position[1], 0.5f / 480.0f);
    EXPECT_EQ(camera.lens[0], 0.25f);
    EXPECT_EQ(camera.lens[1], 0.75f);
    EXPECT_EQ(ray.time, 0.5f);
    // Differentials come per pixel.
    EXPECT_FLOAT_EQ(ray.differential.dDdx.x, 2.0f / 640.0f);
    // The camera's 2 is divided by the image size of its own axis: 480 here, 640 for x.
    EXPECT_FLOAT_EQ(ray.differential.dDdy.y, 2.0f / 480.0f);

    // The last pixel maps to 639.5 / 640, about 0.9992, so pixel centres stay inside the
    // normalised image.
    run(generator, request(639.0f, 479.0f));
    EXPECT_FLOAT_EQ(camera.position[0], 639.5f / 640.0f);
    EXPECT_FLOAT_EQ(camera.position[1], 479.5f / 480.0f);
}

TEST_F(RenderSampleGeneratorTest, AHitFillsThePointAndItsRasterPosition)
{
    RenderSampleGenerator generator(&camera, scene.ads.get(), 4, 4);
    // The counter is compared with its earlier value, so the test doesn't depend on it starting at
    // zero.
    const uint32_t before = scene.pass->rayCounter.getRayCount(RAY_PRIMARY);
    EXPECT_TRUE(run(generator, request(1.0f, 2.0f)));
    EXPECT_EQ(scene.pass->rayCounter.getRayCount(RAY_PRIMARY), before + 1);
    ASSERT_TRUE(point.isSurface());
    EXPECT_NEAR(hit.t, 10.0f, 1e-5f);
    EXPECT_NEAR(point.position.x, 1.5f / 4.0f, 1e-6f);
    EXPECT_NEAR(point.position.y, 2.5f / 4.0f, 1e-6f);
    EXPECT_NEAR(point.position.z, 0.0f, 1e-6f);
    // The raster position keeps the requested pixel (1, 2), without the half-pixel shift or the
    // division that turn it into the image position (0.375, 0.625).
    EXPECT_EQ(point.rasterPosition.x, 1.0f);
    EXPECT_EQ(point.rasterPosition.y, 2.0f);
}

TEST_F(RenderSampleGeneratorTest, AMissReturnsTrueWithThePointStillEmpty)
{
    RenderSampleGenerator generator(&camera, scene.ads.get(), 4, 4);
    // Position x beyond the square: (8 + 0.5) / 4 > 1.
    EXPECT_TRUE(run(generator, request(8.0f, 1.0f)));
    // Since the return value is true for a miss as well, callers tell the two apart by isSurface()
    // or the sign of hit.t.
    EXPECT_FALSE(point.isSurface());
    EXPECT_EQ(point.instance, nullptr);
    EXPECT_EQ(point.rasterPosition.x, 0.0f);
    EXPECT_LT(hit.t, 0.0f);
}

TEST_F(RenderSampleGeneratorTest, ATimeSampleMarksTheRayAndItsParents)
{
    RenderSampleGenerator generator(&camera, scene.ads.get(), 4, 4);
    SampleRequest r = request(1.0f, 1.0f);
    run(generator, r);
    EXPECT_EQ(ray.flags & RAY_FLAG_MOTION, 0);

    r.flags = SampleRequest::FLAG_TIME_SAMPLE;
    // run() clears the flags first, so the motion bit seen below comes from this request and not
    // from an earlier sample.
    run(generator, r);
    EXPECT_NE(ray.flags & RAY_FLAG_MOTION, 0);

    // A generator handed a ray with a parent chain marks the whole chain.
    Ray grandParent;
    grandParent.flags = 0;
    Ray parent;
    parent.flags = 0;
    parent.parent = &grandParent;
    preparePrimarySample(ray, point, hit);
    // The parent has to be attached after the reset, which sets it to null. For the same reason
    // run() can't be used here: it would reset the ray again.
    ray.parent = &parent;
    generator.generate(r, ray, point, hit, *scene.pass);
    EXPECT_NE(parent.flags & RAY_FLAG_MOTION, 0);
    EXPECT_NE(grandParent.flags & RAY_FLAG_MOTION, 0);
}

TEST_F(RenderSampleGeneratorTest, TheSequenceIndexIsTheOnlyDifferenceBetweenTwinSamples)
{
    RenderSampleGenerator generator(&camera, scene.ads.get(), 4, 4);
    SampleRequest r = request(1.0f, 1.0f);
    // This is 513, too large for one byte, so a seed cut to its low 8 bits would come out as 1.
    r.sequenceIndex = 1 + 256 * 2;
    run(generator, r);
    // A copy, because the next run() overwrites the fixture's ray.
    const Ray first = ray;
    r.sequenceIndex = 9;
    run(generator, r);
    EXPECT_EQ(first.seedWord, 513u);
    EXPECT_EQ(ray.seedWord, 9u);
    EXPECT_NE(first.id, ray.id);

    Ray a = first;
    Ray b = ray;
    // The seed, id and SIMD pointer are levelled in both copies, so the byte comparison below
    // fails on a difference in what remains of the ray.
    a.seedWord = b.seedWord = 0;
    a.id = b.id = 0;
    a.simdData = b.simdData = nullptr;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(Ray)), 0);
}

} // namespace
