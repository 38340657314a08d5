/*
 * Bakes small meshes into a 4 x 4 texture and checks what each texel's sample holds. A texel
 * centre is looked up in uv space; where a triangle covers it, the point, ray and hit are filled
 * from the mesh, otherwise the sample is a miss with the bake's background. The tests change
 * settings or the camera, call build() to make the generator and the thread's records from them,
 * then call sample() and inspect the fixture's ray, point and hit. Settings changed after build()
 * should be followed by another build().
 */
#include "passes/passthreaddata.h"
#include "passes/renderpass.h"
#include "scene/camera.h"
#include "scene/extradata.h"
#include "schema/framesettings.h"
#include "schema/rendersettings.h"
#include "shading/environmentshaders.h"
#include "tilerender/texbakesamplegenerator.h"
#include "uvmesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using namespace zr;
using namespace uvtest;

using V = Vec2<float>;
using P3 = Vec3<float>;

// A camera at `eye` looking down -z.
std::unique_ptr<Camera> cameraAt(const P3& eye)
{
    Mtx4<float> m = Mtx4<float>::identity();
    // Elements 12 to 14 hold the translation, so the rotation stays identity and the view runs
    // along -z.
    m.m[12] = eye.x;
    m.m[13] = eye.y;
    m.m[14] = eye.z;
    const float shift[2] = {0.0f, 0.0f};
    return std::unique_ptr<Camera>(new PerspectiveCamera("cam", m, CameraEnvironment(), 1.0f, 1.0f, shift, 0, 0,
        1.0f, 1.0f));
}

SampleRequest texel(float x, float y, uint32_t seed = 0)
{
    SampleRequest r{};
    r.x = x;
    r.y = y;
    r.lensU = r.lensV = 0.5f;
    r.sequenceIndex = seed;
    return r;
}

// A texture bake of the fixture's entries into a 4 x 4 texture, and one
// thread's records.
class TexBake : public ::testing::Test {
protected:
    TexBake()
    {
        // The names must be in place before build(), which passes this list to the extra data
        // manager.
        pass.extraDataNames = {TexBakeSampleGenerator::BAKE_UV_SET_INDEX, TexBakeSampleGenerator::TARGET_BAKE_SHAPE,
            TexBakeSampleGenerator::TARGET_INTERSECTION};
        // Neutral settings: gamma 1 leaves colours as they are, and bias, conservative coverage
        // and view dependence are off, so a test turns on just what it examines.
        frameSettings.inputGamma.value = 1.0f;
        textureBake.normalDirection.setValue(NormalDirectionType::Front);
        textureBake.edgeBias.value = 0.0f;
        textureBake.conservativeRasterization.value = false;
        textureBake.viewDependent.value = false;
        textureBake.orthoRefl.value = false;
    }

    void build(const std::vector<BakeInstanceEntry>& entries, const UVRange& range = UVRange())
    {
        // The generator and the thread data both receive the raw camera pointer, so a test that
        // replaces the camera must build again before it samples. Pointers taken from the old
        // generator, such as its background shader, end here as well.
        generator.reset(new TexBakeSampleGenerator(camera.get(), textureBake, renderSettings, frameSettings,
            resolution, entries, WindingOrder::Clockwise, range, range, registry));
        manager.reset(new IntersectionExtraDataManager(&registry, &pass.extraDataNames));
        threadData.reset(new PassThreadData(nullptr, &pass, &renderSettings, nullptr, nullptr, camera.get(),
            manager.get(), &frameSettings, nullptr, false));
        manager->push();
    }
    // Runs one sample through prepared records.
    bool sample(float x, float y)
    {
        preparePrimarySample(ray, point, hit);
        // The seed 77 is arbitrary but not zero, so a test can tell that it reached the ray.
        return generator->generate(texel(x, y, 77), ray, point, hit, *threadData);
    }
    template <typename T>
    T entry(const char* name) const
    {
        int32_t index = -1, size = 0;
        EXPECT_TRUE(registry.find(name, index, size));
        T value;
        // A missing frame or entry returns this zeroed value, which reads as a null pointer for
        // pointer types. The entry is copied bytewise because the block hands out raw memory.
        std::memset(static_cast<void*>(&value), 0, sizeof(value));
        if (point.extraData && point.extraData->getEntry(index)) {
            std::memcpy(static_cast<void*>(&value), point.extraData->getEntry(index), sizeof(T));
        }
        return value;
    }

    UVMeshes meshes;
    std::unique_ptr<Camera> camera = cameraAt(P3(0.5f, 0.5f, 4.0f));
    ZRCComplexTypeInstantiator<TextureBakeSettingsBase> textureBake;
    ZRCComplexTypeInstantiator<RenderSettingsBase> renderSettings;
    ZRCComplexTypeInstantiator<FrameSettingsBase> frameSettings;
    Vec2<int> resolution{4, 4};
    IntersectionExtraDataRegistry registry;
    RenderPass pass{"probe"};
    std::unique_ptr<TexBakeSampleGenerator> generator;
    std::unique_ptr<IntersectionExtraDataManager> manager;
    // Declared after the manager, generator, pass, registry, settings, camera and meshes, so it is
    // destroyed before them and the raw pointers it was given don't outlive their targets.
    std::unique_ptr<PassThreadData> threadData;
    Ray ray;
    ShadingIntersection point;
    Intersection hit;
};

TEST_F(TexBake, EveryTexelOfAUnitQuadLiesAtItsCentre)
{
    Instance* quad = meshes.instance("quad", meshes.square("quad"));
    // The transform has a name of its own, so the target shape entry can be told apart from the
    // shape's name, "quad".
    const UVTransform* named = meshes.transform(V(1.0f, 1.0f), V(0.0f, 0.0f), "quadTarget");
    build({meshes.entry(quad, named)});
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(sample(float(i), float(j))) << i << ", " << j;
            // The quad's uv equals its xy position, so texel (1, 2) lies at (1.5 / 4, 2.5 / 4) =
            // (0.375, 0.625).
            const P3 expected((float(i) + 0.5f) / 4.0f, (float(j) + 0.5f) / 4.0f, 0.0f);
            EXPECT_NEAR(point.position.x, expected.x, 1e-6f);
            EXPECT_NEAR(point.position.y, expected.y, 1e-6f);
            EXPECT_NEAR(point.position.z, 0.0f, 1e-6f);
            EXPECT_TRUE(point.isSurface());
            EXPECT_EQ(point.instance, quad);
            EXPECT_EQ(point.rasterPosition.x, float(i));
            EXPECT_EQ(point.rasterPosition.y, float(j));
            EXPECT_NEAR(point.uv.x, expected.x, 1e-6f);
            EXPECT_NEAR(point.color.r, expected.x, 1e-6f);
            EXPECT_FLOAT_EQ(point.normal.z, 1.0f);
            // Seen from the camera, the ray not traced.
            EXPECT_EQ(ray.origin.x, 0.5f);
            EXPECT_EQ(ray.origin.z, 4.0f);
            const P3 d(expected.x - 0.5f, expected.y - 0.5f, -4.0f);
            // The distance is measured from the eye to the texel's point: for texel (0, 0) the
            // offset is (-0.375, -0.375, -4), about 4.035 long.
            EXPECT_NEAR(hit.t, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1e-5f);
            // Confirms that the direction and distance agree: following the ray for hit.t has to
            // end on the quad's plane.
            EXPECT_NEAR(ray.origin.z + ray.direction.z * hit.t, 0.0f, 1e-5f);
            EXPECT_EQ(hit.primitive, point.primitive);
            EXPECT_EQ(ray.seedWord, 77u);
            // One texel in world units per texel step.
            EXPECT_NEAR(ray.differential.dPdx.x, 0.25f, 1e-6f);
            EXPECT_NEAR(ray.differential.dPdy.y, 0.25f, 1e-6f);
            // The three entries.
            EXPECT_EQ(entry<uint32_t>(TexBakeSampleGenerator::BAKE_UV_SET_INDEX), 0u);
            const std::string* shapeName = entry<const std::string*>(TexBakeSampleGenerator::TARGET_BAKE_SHAPE);
            ASSERT_NE(shapeName, nullptr);
            EXPECT_EQ(*shapeName, "quadTarget");
            const ShadingIntersection stored = entry<ShadingIntersection>(TexBakeSampleGenerator::TARGET_INTERSECTION);
            // Equal bytes mean the stored copy matches the finished point, extra data pointer
            // included, so it has to be taken after the last change to the point.
            EXPECT_EQ(std::memcmp(&stored, &point, sizeof(point)), 0);
        }
    }
}

TEST_F(TexBake, OrthogonalRaysComeDownTheNormalFromOneUnitAbove)
{
    textureBake.orthoRefl.value = true;
    build({meshes.entry(meshes.instance("quad", meshes.square("quad")))});
    ASSERT_TRUE(sample(2.0f, 1.0f));
    // The origin is the surface point plus its unit normal, and the ray runs back along that
    // normal. The distance is therefore 1 by construction, and the camera at z = 4 plays no part.
    EXPECT_EQ(hit.t, 1.0f);
    EXPECT_FLOAT_EQ(ray.origin.x, point.position.x);
    EXPECT_FLOAT_EQ(ray.origin.y, point.position.y);
    EXPECT_FLOAT_EQ(ray.origin.z, 1.0f);
    EXPECT_FLOAT_EQ(ray.direction.z, -1.0f);
}

TEST_F(TexBake, EmptyTexelsAreMissesWithTheBakeBackground)
{
    textureBake.bgColor.value = Color(0.5f, 0.25f, 1.0f, 0.5f);
    frameSettings.inputGamma.value = 0.5f;
    // Covers u from 0 to 0.5: the texel centres 0.125 and 0.375 fall inside, 0.625 and 0.875
    // outside, hence the i < 2 below.
    Shape* half = meshes.shape("half", {V(0, 0), V(0.5f, 0), V(0.5f, 1), V(0, 1)}, {0, 1, 2, 0, 2, 3});
    build({meshes.entry(meshes.instance("half", half))});
    const ConstantEnvironmentShader* background = generator->getBakeEnvironment();
    EXPECT_EQ(background->getName(), "bakeEnv");
    // Input gamma 0.5 raises each colour channel to the power 1 / 0.5 = 2: 0.5 becomes 0.25 and
    // 0.25 becomes 0.0625. Alpha is not converted and stays 0.5.
    EXPECT_FLOAT_EQ(background->colour.r, 0.25f);
    EXPECT_FLOAT_EQ(background->colour.g, 0.0625f);
    EXPECT_FLOAT_EQ(background->colour.b, 1.0f);
    EXPECT_FLOAT_EQ(background->colour.a, 0.5f);
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            const bool surface = sample(float(i), float(j));
            EXPECT_EQ(surface, i < 2) << i << ", " << j;
            EXPECT_EQ(point.isSurface(), i < 2);
            // A miss carries the bake's own background shader on its ray, so shading gets the bake
            // colour; a covered texel leaves it null.
            EXPECT_EQ(ray.environmentShader, i < 2 ? nullptr : background);
            if (!surface) {
                EXPECT_EQ(hit.t, -1.0f);
                EXPECT_EQ(point.extraData, nullptr);
            }
        }
    }
}

TEST_F(TexBake, ASmallTriangleInsideATexelNeedsConservativeRasterization)
{
    // Inside texel (1, 1), i.e. uv [0.25, 0.5]^2, away from its centre.
    Shape* small = meshes.shape("small", {V(0.26f, 0.26f), V(0.3f, 0.26f), V(0.26f, 0.3f)}, {0, 1, 2});
    Instance* instance = meshes.instance("small", small);
    for (bool conservative : {false, true}) {
        textureBake.conservativeRasterization.value = conservative;
        build({meshes.entry(instance)});
        EXPECT_EQ(sample(1.0f, 1.0f), conservative);
        if (conservative) {
            // The two uv2 values and their remainder to 1 are the weights of the three corners. At
            // least 0.01 for each keeps the moved sample inside the triangle, off its edges; the
            // 1e-6 allows for rounding.
            EXPECT_GE(point.uv2.x, 0.01f - 1e-6f);
            EXPECT_GE(point.uv2.y, 0.01f - 1e-6f);
            EXPECT_GE(1.0f - point.uv2.x - point.uv2.y, 0.01f - 1e-6f);
        }
        // Neighbouring texels stay empty either way.
        EXPECT_FALSE(sample(2.0f, 1.0f));
    }
}

TEST_F(TexBake, EdgeBiasMovesEdgeSamplesTowardTheCentroidByAtMostTheBias)
{
    // Texel (1, 1) has its centre on the diagonal both triangles share.
    Instance* quad = meshes.instance("quad", meshes.square("quad"));
    build({meshes.entry(quad)});
    ASSERT_TRUE(sample(1.0f, 1.0f));
    const P3 onEdge = point.position;
    EXPECT_NEAR(onEdge.x, 0.375f, 1e-6f);
    EXPECT_NEAR(onEdge.y, 0.375f, 1e-6f);
    const Triangle* triangle = static_cast<const Triangle*>(point.primitive);
    // Taken from the triangle the unbiased sample chose. The distance check below holds if later
    // builds pick that same one of the two, since moving toward the other centroid would increase
    // this distance.
    const P3 centroid = triangle->interpolatePosition(1.0f / 3.0f, 1.0f / 3.0f);
    const float texelSize = 0.25f;
    // The bias is counted in texels of 0.25, so the limits are 0.025, 0.125 and 0.5 units. The
    // centroid is only about 0.295 away, so the last case also shows that a large bias doesn't
    // overshoot it.
    for (float edgeBias : {0.1f, 0.5f, 2.0f}) {
        textureBake.edgeBias.value = edgeBias;
        build({meshes.entry(quad)});
        ASSERT_TRUE(sample(1.0f, 1.0f));
        const P3 moved = point.position;
        const float step = std::sqrt(vecops::lengthSquared(vecops::sub(moved, onEdge)));
        EXPECT_GT(step, 0.0f) << edgeBias;
        EXPECT_LE(step, edgeBias * texelSize + 1e-6f) << edgeBias;
        EXPECT_LT(vecops::lengthSquared(vecops::sub(moved, centroid)),
            vecops::lengthSquared(vecops::sub(onEdge, centroid)));
    }
}

TEST_F(TexBake, FacingRules)
{
    Instance* quad = meshes.instance("quad", meshes.square("quad"));
    // Front keeps the mesh normal whatever side the eye is on, Back reverses it, and Camera turns
    // it toward the eye. With view dependence a surface facing away is a miss; Camera passes from
    // behind because its normal was turned first. normalZ is not read when surface is false.
    struct Case {
        uint32_t direction;
        bool viewDependent;
        float eyeZ;
        bool surface;
        float normalZ;
    } cases[] = {
        {NormalDirectionType::Front, false, 4.0f, true, 1.0f},
        {NormalDirectionType::Front, false, -4.0f, true, 1.0f},
        {NormalDirectionType::Back, false, 4.0f, true, -1.0f},
        {NormalDirectionType::Camera, false, 4.0f, true, 1.0f},
        {NormalDirectionType::Camera, false, -4.0f, true, -1.0f},
        // f = eye height: -0.001 is still a sample, below it a miss.
        {NormalDirectionType::Front, true, -0.001f, true, 1.0f},
        {NormalDirectionType::Front, true, -0.0011f, false, 0.0f},
        {NormalDirectionType::Camera, true, -4.0f, true, -1.0f},
    };
    for (const Case& k : cases) {
        textureBake.normalDirection.setValue(k.direction);
        textureBake.viewDependent.value = k.viewDependent;
        camera = cameraAt(P3(0.5f, 0.5f, k.eyeZ));
        // Needed in each round, because the old generator and thread data were given the camera
        // that was just replaced.
        build({meshes.entry(quad)});
        EXPECT_EQ(sample(1.0f, 2.0f), k.surface) << k.direction << " " << k.eyeZ;
        if (k.surface) {
            EXPECT_EQ(point.normal.z, k.normalZ) << k.direction << " " << k.eyeZ;
            // The shading and geometric normals must turn together, or they would point to
            // opposite sides of the surface.
            EXPECT_EQ(point.geometricNormal.z, k.normalZ) << k.direction << " " << k.eyeZ;
        }
    }
}

TEST_F(TexBake, ExtraUVSetsUpToTheThirdAndNoFrameAtAll)
{
    Instance* six = meshes.instance("six", meshes.square("six", 1.0f, 6));
    build({meshes.entry(six)});
    ASSERT_TRUE(sample(1.0f, 2.0f));
    ASSERT_NE(point.extraData, nullptr);
    // The first of the six uv sets lives in point.uv, which leaves five slots for the others.
    EXPECT_EQ(point.extraData->layout->getUVSlotCount(), 5);
    const unsigned char* block = point.extraData->getBlock();
    for (int k = 1; k <= 5; ++k) {
        V uv;
        // Set k is stored in slot k - 1, since set 0 has no slot.
        std::memcpy(&uv, block + (k - 1) * IntersectionExtraDataLayout::UV_SLOT_BYTES, sizeof(uv));
        // The mesh offsets set k by (k, 10k), so for uv (0.375, 0.625) set 2 reads (2.375,
        // 20.625). Different offsets per axis and set reveal a swapped or misplaced slot.
        const bool written = std::fabs(uv.x - (point.uv.x + float(k))) < 1e-5f &&
            std::fabs(uv.y - (point.uv.y + 10.0f * float(k))) < 1e-5f;
        // Slots for sets 4 and 5 exist in the layout but are not filled by the bake.
        EXPECT_EQ(written, k <= 3) << k;
    }

    // A pass without entries and a shape of one uv set: no frame is made,
    // and nothing is written.
    pass.extraDataNames.clear();
    build({meshes.entry(meshes.instance("one", meshes.square("one")))});
    ASSERT_TRUE(sample(1.0f, 2.0f));
    EXPECT_EQ(point.extraData, nullptr);
}

TEST_F(TexBake, DegenerateInputGivesMissesOrFiniteSamples)
{
    // A uv range without width maps nothing.
    Instance* quad = meshes.instance("quad", meshes.square("quad"));
    UVRange flat;
    flat.uMax = 0.0f;
    LogCapture log;
    build({meshes.entry(quad)}, flat);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(sample(float(i), 1.0f));
    }

    // A triangle of zero extent in space but not in uv, under edge bias.
    VertexList* list = new VertexList(3, 1, 0, false);
    const V uvs[3] = {V(0, 0), V(1, 0), V(0, 1)};
    for (uint64_t i = 0; i < 3; ++i) {
        // All three corners share one position, so the edges have no length and the centroid
        // coincides with the sample. A bias step or normal derived from those lengths would divide
        // by zero if it weren't guarded.
        list->setVertex(i, P3(0.2f, 0.3f, 0.4f), P3(0.0f, 0.0f, 1.0f));
        list->setUVFrame(i, 0, uvs[i], P3(1, 0, 0), P3(0, 1, 0));
    }
    meshes.shapes.emplace_back(createTriangleShape("point", list, {0, 1, 2}, {nullptr}));
    Instance* collapsed = meshes.instance("point", meshes.shapes.back().get());
    textureBake.edgeBias.value = 0.5f;
    textureBake.orthoRefl.value = true;
    build({meshes.entry(collapsed)});
    // The texel centre (0.125, 0.125) is well inside the uv triangle, so this is a real sample and
    // not a miss that would leave the values finite anyway.
    ASSERT_TRUE(sample(0.0f, 0.0f));
    EXPECT_TRUE(vecops::isFinite(point.position));
    EXPECT_TRUE(vecops::isFinite(point.normal));
    EXPECT_TRUE(vecops::isFinite(point.geometricNormal));
    EXPECT_TRUE(vecops::isFinite(ray.origin));
    EXPECT_TRUE(std::isfinite(hit.t));
}

TEST_F(TexBake, WorksWithoutThreadCachesAndAfterTheCacheIsCleared)
{
    Instance* quad = meshes.instance("quad", meshes.square("quad"));
    build({meshes.entry(quad)});
    ASSERT_NE(threadData->scratch, nullptr);
    // The scratch cache starts invalid, becomes valid with the first sample and is invalid again
    // after clearing, so a cleared thread searches as a fresh one does.
    EXPECT_FALSE(threadData->scratch->valid);
    ASSERT_TRUE(sample(0.0f, 0.0f));
    EXPECT_TRUE(threadData->scratch->valid);
    clearMeshSearchCache(*threadData);
    EXPECT_FALSE(threadData->scratch->valid);

    // The last argument is true here and false in build(); with it the thread data has no scratch,
    // and the search must manage without a cache.
    PassThreadData bare(nullptr, &pass, &renderSettings, nullptr, nullptr, camera.get(), manager.get(),
        &frameSettings, nullptr, true);
    EXPECT_EQ(bare.scratch, nullptr);
    // sample() would use the fixture's thread data, so the two steps are written out with the bare
    // one.
    preparePrimarySample(ray, point, hit);
    EXPECT_TRUE(generator->generate(texel(3.0f, 3.0f), ray, point, hit, bare));
    EXPECT_NEAR(point.position.x, 0.875f, 1e-6f);
    // Clearing has to accept thread data whose scratch is null.
    clearMeshSearchCache(bare);
}

} // namespace
