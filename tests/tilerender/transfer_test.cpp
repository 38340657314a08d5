/*
 * Bakes one texel of a flat target quad through the surface transfer generator and checks what its
 * probe rays pick: a source plane, the target itself or the background. A test adjusts the
 * settings, adds planes to the world, registers some of them under the target as sources or
 * envelopes, then calls build() and sample(). The order matters, because resetWorld() drops the
 * planes and the source map, and build() makes the generator and thread record from the world as
 * it stands. The result lands in the shared ray, point and hit, which the next sample overwrites.
 */
#include "shading/shadingtest.h"
#include "schema/framesettings.h"
#include "schema/surfacetransfersettings.h"
#include "shading/environmentshaders.h"
#include "tilerender/stbakesamplegenerator.h"
#include "uvmesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using namespace zr;
using shadingtest::TestScene;
using shadingtest::grey;

using P3 = Vec3<float>;

// The envelope flag is removed so that an ordinary plane does not pass for an envelope; the
// envelope test sets that flag itself.
constexpr uint32_t SOURCE_FLAGS = shadingtest::DEFAULT_FLAGS & ~uint32_t(RF_ENVELOP);

SampleRequest texel(float x, float y)
{
    SampleRequest r{};
    r.x = x;
    r.y = y;
    r.lensU = r.lensV = 0.5f;
    return r;
}

// A target quad at z = 0 (uv = xy, normal +z) baked into 4 x 4 texels,
// seen from a camera above; sources and envelopes are wide planes of the
// world above and below it.
class Transfer : public ::testing::Test {
protected:
    // Sets a neutral starting point: probes of range 1 in both directions, no bias, the nearest
    // source wins and a miss gives the background. Each test changes only what it studies, so a
    // new default here shifts the expected distances in the tables below.
    Transfer()
    {
        // Has to be filled before build(), where the extra data manager is made from these names.
        // stored() looks the target's record up under the same name.
        pass.extraDataNames = {TexBakeSampleGenerator::TARGET_INTERSECTION};
        frameSettings.inputGamma.value = 1.0f;
        textureBake.normalDirection.setValue(NormalDirectionType::Front);
        transfer.frontRange.value = 1.0f;
        transfer.backRange.value = 1.0f;
        transfer.frontBias.value = 0.0f;
        transfer.backBias.value = 0.0f;
        transfer.selectionMode.setValue(SurfTransSelectionMode::Distance);
        transfer.mismatchMode.setValue(SurfTransMismatchMode::Background);
        transfer.envelopeMode.setValue(SurfTransEnvelopeMode::Closest);
        transfer.usingEnvelopes.value = false;
        transfer.ignoreInconsistentNormals.value = false;
        transfer.considerTransparency.value = false;
        transfer.transparencyThreshold.value = 0.5f;
        transfer.stencilBake.value = false;
        renderSettings.maxRayDepth.value = 4;
        renderSettings.bias.value = 0.0f;
        target = meshes.instance("target", meshes.square("target"));
        resetWorld();
        Mtx4<float> m = Mtx4<float>::identity();
        // Element 14 is the z translation, which puts the camera 4 above the target.
        m.m[14] = 4.0f;
        const float shift[2] = {0.0f, 0.0f};
        camera.reset(new PerspectiveCamera("cam", m, CameraEnvironment(), 1.0f, 1.0f, shift, 0, 0, 1.0f, 1.0f));
    }

    ~Transfer() override
    {
        if (threadData) {
            threadData->rayCounter.reset();
        }
    }

    // The thread record goes before the world because it was given a pointer to that world's ray
    // structure. The materials are made anew since they come from the world, and the source map is
    // emptied because it points to instances of the old one. The envelope map is left alone, so a
    // test that fills it for several worlds must clear it too.
    void resetWorld()
    {
        if (threadData) {
            threadData->rayCounter.reset();
        }
        threadData.reset();
        world.reset(new TestScene());
        opaque = world->material("opaque", grey(1.0f));
        clear = world->material("clear", grey(1.0f), grey(1.0f), false);
        sources.clear();
    }

    // A plane at height z over the target, facing up or down.
    Instance* plane(const std::string& name, float z, bool up = true, MaterialInterface* material = nullptr,
        uint32_t flags = SOURCE_FLAGS)
    {
        // The plane spans -1 to 2 in x and y, well past the unit target on each side, so a
        // vertical probe cannot miss it at an edge. Swapping the two edge vectors turns their
        // cross product from +z to -z, which is how `up` flips the facing.
        const P3 corner(-1.0f, -1.0f, z), a(3.0f, 0.0f, 0.0f), b(0.0f, 3.0f, 0.0f);
        return world->addQuad(name, corner, up ? a : b, up ? b : a, material ? material : opaque, flags);
    }
    // Registers under the current `target`, so a test that replaces the target must do so before
    // adding sources.
    Instance* source(const std::string& name, float z, bool up = true, MaterialInterface* material = nullptr)
    {
        Instance* i = plane(name, z, up, material);
        sources[target].insert(i);
        return i;
    }

    // Call after the planes are added and the maps filled. The world is built first because the
    // thread record takes its ray structure, and the manager comes before the record for the same
    // reason. Ray counts of a previous record are cleared before it is replaced.
    void build()
    {
        world->build();
        generator.reset(new STBakeSampleGenerator(camera.get(), textureBake, transfer, renderSettings, frameSettings,
            Vec2<int>(4, 4), {meshes.entry(target)}, &sources, &envelopes, WindingOrder::Clockwise, registry,
            UVRange(), UVRange()));
        manager.reset(new IntersectionExtraDataManager(&registry, &pass.extraDataNames));
        if (threadData) {
            threadData->rayCounter.reset();
        }
        threadData.reset(new PassThreadData(world->ads.get(), &pass, &renderSettings, nullptr, nullptr, camera.get(),
            manager.get(), &frameSettings, nullptr, false));
        manager->push();
    }
    // Resets ray, point and hit first, so nothing of an earlier sample can pass for a result.
    // Texel (1, 2) of the 4 x 4 grid lies inside the quad, away from its border.
    bool sample()
    {
        preparePrimarySample(ray, point, hit);
        return generator->generate(texel(1.0f, 2.0f), ray, point, hit, *threadData);
    }
    // The target record stored with the sample.
    ShadingIntersection stored() const
    {
        int32_t index = -1, size = 0;
        EXPECT_TRUE(registry.find(TexBakeSampleGenerator::TARGET_INTERSECTION, index, size));
        ShadingIntersection record;
        if (point.extraData && point.extraData->getEntry(index)) {
            std::memcpy(static_cast<void*>(&record), point.extraData->getEntry(index), sizeof(record));
        }
        return record;
    }

    uvtest::UVMeshes meshes;
    std::unique_ptr<TestScene> world;
    Instance* target;
    MaterialInterface* opaque;
    MaterialInterface* clear;
    std::unique_ptr<Camera> camera;
    TransferInstanceMap sources;
    TransferInstanceMap envelopes;
    ZRCComplexTypeInstantiator<TextureBakeSettingsBase> textureBake;
    ZRCComplexTypeInstantiator<SurfaceTransferSettingsBase> transfer;
    ZRCComplexTypeInstantiator<RenderSettingsBase> renderSettings;
    ZRCComplexTypeInstantiator<FrameSettingsBase> frameSettings;
    IntersectionExtraDataRegistry registry;
    RenderPass pass{"probe"};
    std::unique_ptr<STBakeSampleGenerator> generator;
    std::unique_ptr<IntersectionExtraDataManager> manager;
    // Declared after the world, camera, settings and manager it points to, so it is destroyed
    // before them.
    std::unique_ptr<PassThreadData> threadData;
    Ray ray;
    ShadingIntersection point;
    Intersection hit;
};

TEST_F(Transfer, ATargetWithoutSourcesGivesTheTextureBakeResult)
{
    // Within the front range but not a source. If the search ran for this target at all, it would
    // meet this plane.
    plane("elsewhere", 0.5f);
    // operator[] adds an empty set under the null key. The map is then not empty and still has no
    // entry for the target, which is the case under test.
    sources[nullptr];
    build();
    ASSERT_TRUE(sample());
    // Copies, because the plain bake below writes into the same three members.
    const ShadingIntersection transferred = point;
    const Ray transferredRay = ray;
    const Intersection transferredHit = hit;
    preparePrimarySample(ray, point, hit);
    ASSERT_TRUE(generator->getTexBakeSampleGenerator().generate(texel(1.0f, 2.0f), ray, point, hit, *threadData));
    const ShadingIntersection& b = point;
    const ShadingIntersection& a = transferred;
    EXPECT_EQ(a.instance, b.instance);
    EXPECT_EQ(a.primitive, b.primitive);
    EXPECT_EQ(a.material, b.material);
    // Exact comparison of floats on purpose: without sources the transfer must hand over the
    // bake's own numbers, not values computed again by another route.
    EXPECT_EQ(a.t, b.t);
    const Vec3<float> vectors[][2] = {{a.position, b.position}, {a.normal, b.normal},
        {a.geometricNormal, b.geometricNormal}, {a.tangentU, b.tangentU}, {a.altTangentU, b.altTangentU}};
    for (const auto& pair : vectors) {
        EXPECT_EQ(pair[0].x, pair[1].x);
        EXPECT_EQ(pair[0].y, pair[1].y);
        EXPECT_EQ(pair[0].z, pair[1].z);
    }
    EXPECT_EQ(a.uv.x, b.uv.x);
    EXPECT_EQ(a.uv2.y, b.uv2.y);
    EXPECT_EQ(a.rasterPosition.x, b.rasterPosition.x);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.renderFlags, b.renderFlags);
    EXPECT_EQ(transferredHit.t, hit.t);
    EXPECT_EQ(transferredRay.origin.z, ray.origin.z);
    EXPECT_EQ(transferredRay.direction.x, ray.direction.x);
    // By now `point` is the plain bake's result, so this reads the target record that goes with
    // it.
    EXPECT_EQ(stored().instance, target);
}

TEST_F(Transfer, ProbeRules)
{
    struct Case {
        const char* name;
        // With different biases the forward distance is the plane height less the bias: 0.5 - 0.1
        // = 0.4. With equal ones it is 0.0001 longer: 0.5001 for bias 0 and 0.4001 for bias 0.1.
        // Backward it is 0.3 - 0.05 = 0.25.
        float frontBias, backBias, frontRange;
        // maxDepth n allows n + 1 attempts, and each rejected plane uses one up. With non-sources
        // at 0.2 and 0.4 before a source at 0.6, depth 1 ends in the background and depth 2
        // reaches the source.
        uint32_t selection, mismatch, maxDepth;
        bool stencil, ignoreInconsistent, transparency;
        // Planes: z, facing up, a source, transparent.
        struct Plane {
            float z;
            bool up, isSource, transparent;
        };
        std::vector<Plane> planes;
        int expected;  // index of the plane found, -1 none (target kept), -2 background
        // A negative value means the distance is not checked.
        float t;
    };
    const uint32_t D = SurfTransSelectionMode::Distance, N = SurfTransSelectionMode::Normal;
    const uint32_t BG = SurfTransMismatchMode::Background, TG = SurfTransMismatchMode::Target;
    const Case cases[] = {
        {"equal biases start forward 0.0001 closer", 0, 0, 1, D, BG, 4, false, false, false, {{0.5f, true, true, false}}, 0, 0.5001f},
        {"equal non-zero biases", 0.1f, 0.1f, 1, D, BG, 4, false, false, false, {{0.5f, true, true, false}}, 0, 0.4001f},
        {"different biases unchanged", 0.1f, 0.2f, 1, D, BG, 4, false, false, false, {{0.5f, true, true, false}}, 0, 0.4f},
        {"backward only", 0, 0.05f, 1, D, BG, 4, false, false, false, {{-0.3f, true, true, false}}, 0, 0.25f},
        {"range 0 disables forward", 0, 0, 0, D, BG, 4, false, false, false, {{0.5f, true, true, false}}, -2, -1},
        {"beyond the range", 0, 0, 0.4f, D, BG, 4, false, false, false, {{0.5f, true, true, false}}, -2, -1},
        {"distance: nearer wins", 0, 0, 1, D, BG, 4, false, false, false, {{0.5f, true, true, false}, {-0.3f, true, true, false}}, 1, 0.3f},
        {"normal: facing wins over nearer", 0, 0, 1, N, BG, 4, false, false, false, {{0.5f, true, true, false}, {-0.3f, false, true, false}}, 0, 0.5001f},
        {"non-sources are stepped over", 0, 0, 1, D, BG, 4, false, false, false, {{0.2f, true, false, false}, {0.6f, true, true, false}}, 1, -1},
        {"maxRayDepth 0: one attempt", 0, 0, 1, D, BG, 0, false, false, false, {{0.2f, true, false, false}, {0.6f, true, true, false}}, -2, -1},
        {"maxRayDepth 1: two attempts", 0, 0, 1, D, BG, 1, false, false, false, {{0.2f, true, false, false}, {0.4f, true, false, false}, {0.6f, true, true, false}}, -2, -1},
        {"maxRayDepth 2: three attempts", 0, 0, 1, D, BG, 2, false, false, false, {{0.2f, true, false, false}, {0.4f, true, false, false}, {0.6f, true, true, false}}, 2, -1},
        {"inconsistent normal skipped", 0, 0, 1, D, BG, 4, false, true, false, {{0.3f, false, true, false}, {0.7f, true, true, false}}, 1, -1},
        {"inconsistent normal kept", 0, 0, 1, D, BG, 4, false, false, false, {{0.3f, false, true, false}, {0.7f, true, true, false}}, 0, -1},
        {"transparent skipped", 0, 0, 1, D, BG, 4, false, false, true, {{0.3f, true, true, true}, {0.7f, true, true, false}}, 1, -1},
        {"mismatch target", 0, 0, 1, D, TG, 4, false, false, false, {}, -1, -1},
        {"stencil", 0, 0, 1, D, BG, 4, true, false, false, {}, -1, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The cases share one fixture, so each starts from a new world and writes every setting
        // that the table varies; otherwise a value would leak into the next row.
        resetWorld();
        transfer.frontBias.value = k.frontBias;
        transfer.backBias.value = k.backBias;
        transfer.frontRange.value = k.frontRange;
        transfer.selectionMode.setValue(k.selection);
        transfer.mismatchMode.setValue(k.mismatch);
        transfer.stencilBake.value = k.stencil;
        transfer.ignoreInconsistentNormals.value = k.ignoreInconsistent;
        transfer.considerTransparency.value = k.transparency;
        renderSettings.maxRayDepth.value = k.maxDepth;
        std::vector<Instance*> planes;
        for (size_t p = 0; p < k.planes.size(); ++p) {
            const Case::Plane& q = k.planes[p];
            MaterialInterface* m = q.transparent ? clear : opaque;
            const std::string name = "plane" + std::to_string(p);
            planes.push_back(q.isSource ? source(name, q.z, q.up, m) : plane(name, q.z, q.up, m));
        }
        // Makes sure the target has an entry, empty for the rows without sources. With no entry at
        // all it would get the plain bake, and the mismatch and stencil rules would not be tried.
        // Existing sources are kept.
        sources[target];
        build();
        // True even for the background rows: the texel is covered, so there is a sample to shade.
        EXPECT_TRUE(sample());
        if (k.expected == -2) {
            EXPECT_FALSE(point.isSurface());
            // The texel lies on the target: covered, though empty.
            EXPECT_TRUE(point.coversTexel());
            // The cast brings the bake's environment to the interface type that the ray stores, so
            // that the pointers can be compared.
            EXPECT_EQ(ray.environmentShader, static_cast<const EnvironmentShaderInterface*>(generator->getTexBakeSampleGenerator().getBakeEnvironment()));
            continue;
        }
        EXPECT_TRUE(point.isSurface());
        EXPECT_EQ(point.flags & ShadingIntersection::FLAG_EMPTY_TEXEL, 0);
        EXPECT_EQ(ray.environmentShader, nullptr);
        if (k.expected == -1) {
            EXPECT_EQ(point.instance, target);
            // Both -1 rows keep the target, but only the stencil row marks it as having no source;
            // the mismatch row must leave the flag clear.
            EXPECT_EQ((point.flags & ShadingIntersection::FLAG_NO_SOURCE) != 0, k.stencil);
            continue;
        }
        EXPECT_EQ(point.instance, planes[size_t(k.expected)]);
        EXPECT_NEAR(point.position.z, k.planes[size_t(k.expected)].z, 1e-5f);
        if (k.t >= 0.0f) {
            // The tolerance is a fifth of the 0.0001 offset, so 0.5 and 0.5001 are told apart.
            EXPECT_NEAR(hit.t, k.t, 2e-5f);
        }
        // The target stays readable beside the source.
        EXPECT_EQ(stored().instance, target);
        EXPECT_NEAR(stored().position.z, 0.0f, 1e-6f);
    }
}

// The target and its planes drawn 2^-10 and 2^-13 times as large (the
// planes 0.004 and 0.0005 across), the probes' ranges alike, find what they
// find in metres: a source 0.25 past a plane that is not one, and nothing
// 0.25 under the target when only the forward probe looks. A probe that
// stepped 0.0001 past a rejected surface, whatever the scene's size, passed
// the source at 2^-13 too; a forward probe started 0.0001 under the target
// found the plane beneath it.
TEST_F(Transfer, ProbesFollowAScaledScene)
{
    const struct {
        const char* name;
        float backRange;
        // Planes: z, a source.
        std::vector<std::pair<float, bool>> planes;
        int expected; // index of the plane found, -2 background
    } cases[] = {
        {"a source past a plane that is not one", 1.0f, {{0.2f, false}, {0.45f, true}}, 1},
        {"a source under the target, the backward probe off", 0.0f, {{-0.25f, true}}, -2},
    };
    for (const auto& k : cases) {
        for (const int power : {0, -10, -13}) {
            // 2^-13 is about 0.000122, so the gap of 0.25 between the two planes shrinks to about
            // 0.00003. That is less than a fixed step of 0.0001, which would jump over the source.
            const float scale = std::ldexp(1.0f, power);
            SCOPED_TRACE(testing::Message() << k.name << " at 2^" << power);
            resetWorld();
            Mtx4<float> m = Mtx4<float>::identity();
            m.m[0] = m.m[5] = m.m[10] = scale;
            // Replaces the fixture's target, so it has to come before the source map is filled
            // under that pointer.
            target = meshes.instance("target", meshes.square("target"), m);
            transfer.frontRange.value = scale;
            // A factor of 0 keeps the backward probe off at every scale, which leaves the plane
            // under the target reachable only by a forward probe that starts too low.
            transfer.backRange.value = k.backRange * scale;
            std::vector<Instance*> planes;
            for (const auto& q : k.planes) {
                const std::string name = "plane" + std::to_string(planes.size());
                planes.push_back(world->addQuad(name, P3(-scale, -scale, q.first * scale), P3(3.0f * scale, 0, 0),
                    P3(0, 3.0f * scale, 0), opaque, SOURCE_FLAGS));
                if (q.second) {
                    sources[target].insert(planes.back());
                }
            }
            sources[target];
            build();
            EXPECT_TRUE(sample());
            if (k.expected == -2) {
                EXPECT_FALSE(point.isSurface());
                continue;
            }
            EXPECT_TRUE(point.isSurface());
            EXPECT_EQ(point.instance, planes[size_t(k.expected)]);
            // The tolerance shrinks with the scene. A fixed 1e-5 would be about 0.08 of a unit at
            // 2^-13.
            EXPECT_NEAR(point.position.z, k.planes[size_t(k.expected)].first * scale, 1e-5f * scale);
        }
    }
}

TEST_F(Transfer, EnvelopesChooseWhereTheSearchStarts)
{
    // The envelope is at 0.5, the inner source at 0.3 and the outer at 0.8. Closest therefore
    // takes the inner one, 0.2 away against 0.3. The First modes turn to the other side when
    // theirs is empty, while InsideOnly gives the background although an outer source exists.
    struct Case {
        uint32_t mode;
        bool inner, outer;
        int expected;  // 0 inner, 1 outer, -1 background
    } cases[] = {
        {SurfTransEnvelopeMode::Closest, true, true, 0},
        {SurfTransEnvelopeMode::InsideOnly, true, true, 0},
        {SurfTransEnvelopeMode::OutsideOnly, true, true, 1},
        {SurfTransEnvelopeMode::InsideFirst, true, true, 0},
        {SurfTransEnvelopeMode::InsideFirst, false, true, 1},
        {SurfTransEnvelopeMode::OutsideFirst, true, true, 1},
        {SurfTransEnvelopeMode::OutsideFirst, true, false, 0},
        {SurfTransEnvelopeMode::InsideOnly, false, true, -1},
        {SurfTransEnvelopeMode::Closest, false, false, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.mode) + " " + std::to_string(k.inner) + std::to_string(k.outer));
        resetWorld();
        // resetWorld() empties only the source map, so without this the envelopes of the previous
        // world would stay registered.
        envelopes.clear();
        transfer.usingEnvelopes.value = true;
        transfer.envelopeMode.setValue(k.mode);
        // Seen from inside: two-sided, or the probe would pass its back.
        envelopes[target].insert(plane("envelope", 0.5f, true, nullptr, RF_ENVELOP | RF_DOUBLE_SIDED));
        // Null when the row leaves the source out; no row expects a source that it does not
        // create.
        Instance* inner = k.inner ? source("inner", 0.3f) : nullptr;
        Instance* outer = k.outer ? source("outer", 0.8f) : nullptr;
        // Keeps an entry for the target in the row with neither source, so that it is still
        // searched and ends in the background.
        sources[target];
        build();
        EXPECT_TRUE(sample());
        if (k.expected < 0) {
            // Background shows the bake's colour with envelopes too.
            EXPECT_FALSE(point.isSurface());
            EXPECT_EQ(ray.environmentShader, static_cast<const EnvironmentShaderInterface*>(generator->getTexBakeSampleGenerator().getBakeEnvironment()));
            continue;
        }
        EXPECT_TRUE(point.isSurface());
        EXPECT_EQ(point.instance, k.expected == 0 ? inner : outer);
    }
}

} // namespace
