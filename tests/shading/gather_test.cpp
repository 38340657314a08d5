// Gathers through the real acceleration structure with a constant GI fake:
// occlusion, transparency, indirect colour adjustment, distances, spaces and
// the dynamic kinds.
#include "shadingtest.h"

#include "shading/distributor.h"
#include "shading/gatherparameters.h"
#include "shading/sampleset.h"

#include <cmath>

namespace {

using namespace shadingtest;

const float BIG = 1e4f;
// A 120-degree gather cone: every ray leaves at least 30 degrees above the
// floor, so the sheets above stop it well within the ray range. Over the
// whole hemisphere a ray grazing the horizon runs out of range now and then,
// and checks that expect every ray to be stopped fail at random.
const float UPPER_CONE = 2.0943951f;

class GatherTest : public ::testing::Test {
protected:
    void SetUp() override { world.addSheet("floor", 0.0f, 10.0f, world.material("floor", grey(0.5f))); }
    // The floor's shading point under a ray from height `from`.
    void build(float from = 0.5f, bool footprint = false)
    {
        world.build();
        ray = makeRay(Vec3<float>(0.25f, 0.5f, from), Vec3<float>(0.0f, 0.0f, -1.0f));
        if (footprint) {
            ray.differential.dPdx = Vec3<float>(1.0f, 0.0f, 0.0f);
            ray.differential.dPdy = Vec3<float>(0.0f, 1.0f, 0.0f);
        }
        Ray probe = ray;
        ASSERT_TRUE(world.hitRecord(probe, hit));
        ASSERT_EQ(hit.instance->getName(), "floor");
        context.reset(new ShaderContext(&hit, &ray, world.pass.get()));
    }
    GatherParameters occlusion(bool transparency = false)
    {
        GatherParameters p;
        p.sampleType = GatherSampleType::Occlusion;
        p.space = GatherSpace::SourceOrthonormal;
        p.minSamples = 16;
        p.maxSamples = 0;
        p.aoMaxDistance = 100.0f;
        p.obeyTransparency = transparency;
        p.selfOcclusion = SelfOcclusionMode::Disabled;
        p.selfInstance = hit.instance;
        return p;
    }
    // Gathers into a fresh set and hands each top-level record to `check`.
    template <typename Check>
    void gather(const GatherParameters& p, Check check, uint32_t kind = 0, float coneAngle = 3.14159265f)
    {
        SampleSet set;
        set.create(kind, coneAngle, p.minSamples, p.maxSamples, world.pass->getRandom(), *world.pass->sampleSets);
        context->gather(set, p);
        for (uint32_t i = 0; i < set.distributor->cellCount; ++i) {
            check((*set.samples)[i]);
        }
        last = set.raysTraced();
        set.release();
    }

    TestScene world;
    Ray ray;
    ShadingIntersection hit;
    std::unique_ptr<ShaderContext> context;
    uint32_t last = 0;
};

TEST_F(GatherTest, OpenSkyIsUnoccluded)
{
    build();
    gather(occlusion(), [](const GatherSample& s) {
        EXPECT_EQ(s.occlusion, 0.0f);
        EXPECT_EQ(s.flags, 3);
        EXPECT_EQ(s.distance, 100.0f);
        EXPECT_EQ(s.radiance[0], 1.0f);
    });
    // A budget of none leaves no room to split: one ray in each of twelve
    // cells.
    EXPECT_EQ(last, 12u);
}

TEST_F(GatherTest, CeilingOccludes)
{
    world.addSheet("ceiling", 1.0f, BIG, world.material("ceiling", grey(0.5f)), true);
    build();
    gather(occlusion(), [](const GatherSample& s) {
        EXPECT_EQ(s.occlusion, 1.0f);
        EXPECT_EQ(s.flags, 1);
        EXPECT_GE(s.distance, 1.0f);
    }, 0, UPPER_CONE);
}

TEST_F(GatherTest, OcclusionThroughTransparentSheets)
{
    MaterialInterface* glass = world.material("glass", grey(0.0f), grey(0.5f), false);
    struct Case {
        int sheets;
        float occlusion;
    };
    // The third surface blocks whatever its transparency.
    const Case cases[] = {{1, 0.5f}, {2, 0.75f}, {3, 1.0f}};
    int added = 0;
    for (const Case& c : cases) {
        while (added < c.sheets) {
            ++added;
            world.addSheet("glass", float(added), BIG, glass);
        }
        world.pass.reset();
        build();
        gather(occlusion(true), [&](const GatherSample& s) {
            EXPECT_NEAR(s.occlusion, c.occlusion, 1e-6f) << c.sheets;
            EXPECT_EQ(s.flags, 1);
            if (c.sheets == 1) {
                EXPECT_EQ(s.distance, 100.0f);
            }
        }, 0, UPPER_CONE);
    }
    // Without obeying transparency the first sheet occludes.
    gather(occlusion(false), [](const GatherSample& s) { EXPECT_EQ(s.occlusion, 1.0f); }, 0, UPPER_CONE);
}

GatherParameters indirect()
{
    GatherParameters p;
    p.sampleType = GatherSampleType::IndirectIllumination;
    p.space = GatherSpace::SourceOrthonormal;
    p.minSamples = 16;
    p.maxSamples = 0;
    p.maxRayLength = 100.0f;
    p.aoMaxDistance = 100.0f;
    return p;
}

TEST_F(GatherTest, IndirectColourAdjustment)
{
    world.addSheet("ceiling", 1.0f, BIG, world.material("ceiling", grey(0.5f)), true);
    build();
    GISettingsBase& gi = world.gi.settings;
    gi.primaryIntensity.value = 2.0f;
    gi.primarySaturation.value = 1.0f;
    world.gi.radiance = grey(0.5f);
    gather(indirect(), [](const GatherSample& s) {
        EXPECT_FLOAT_EQ(s.radiance[0], 1.0f);
        EXPECT_FLOAT_EQ(s.radiance[1], 1.0f);
        EXPECT_FLOAT_EQ(s.radiance[2], 1.0f);
        EXPECT_EQ(s.occlusion, 1.0f);
    }, 0, UPPER_CONE);
    // Saturation 0 turns a colour grey at its scaled largest channel.
    gi.primarySaturation.value = 0.0f;
    world.gi.radiance = Color(0.5f, 0.25f, 0.0f, 1.0f);
    gather(indirect(), [](const GatherSample& s) {
        EXPECT_FLOAT_EQ(s.radiance[0], 1.0f);
        EXPECT_FLOAT_EQ(s.radiance[1], 1.0f);
        EXPECT_FLOAT_EQ(s.radiance[2], 1.0f);
    }, 0, UPPER_CONE);
    // A colour keeps its hue at full saturation; clamping caps it.
    gi.primarySaturation.value = 1.0f;
    GatherParameters clamped = indirect();
    clamped.clamp = 1;
    gather(clamped, [](const GatherSample& s) {
        EXPECT_FLOAT_EQ(s.radiance[0], 1.0f);
        EXPECT_FLOAT_EQ(s.radiance[1], 0.5f);
        EXPECT_FLOAT_EQ(s.radiance[2], 0.0f);
    }, 0, UPPER_CONE);
    // Secondary bounces use the secondary factors.
    ray.giDepth = 1;
    gi.secondaryIntensity.value = 0.5f;
    world.gi.radiance = grey(0.5f);
    gather(indirect(), [](const GatherSample& s) { EXPECT_FLOAT_EQ(s.radiance[0], 0.25f); }, 0, UPPER_CONE);
}

// Gathers from a floor 20 x 20 drawn `scale` times as large, with the bias
// its size would choose, through a sheet 0.75 above it (glass, or a second
// face of the floor's own instance, which the walk passes as self-occlusion
// is off) to an opaque roof 0.25 above the sheet, in a cone whose rays run
// at most twice that from the sheet to the roof. Every ray ends on the roof
// at any scale, and the light through the glass is the same. At 2^-10 and
// 2^-13 the scene is 0.02 and 0.0024 across: a walk that stepped 0.001
// past a surface whatever the scene's size stepped past the roof as well,
// and the radiance walk's 0.0001 past the glass did at 2^-13.
TEST(GatherWalks, StepPastASheetByAsMuchAsTheSceneIsSmall)
{
    const struct {
        const char* name;
        bool ownSheet;
        bool transparency;
        GatherSampleType::Value type;
    } rows[] = {
        {"occlusion through glass", false, true, GatherSampleType::Occlusion},
        {"occlusion past the floor's own sheet", true, false, GatherSampleType::Occlusion},
        {"occlusion through glass past the floor's own sheet", true, true, GatherSampleType::Occlusion},
        {"indirect light through glass", false, true, GatherSampleType::IndirectIllumination},
    };
    for (const auto& row : rows) {
        float metres = 0.0f;
        for (const int power : {0, -10, -13}) {
            const float s = std::ldexp(1.0f, power);
            SCOPED_TRACE(testing::Message() << row.name << " at 2^" << power);
            TestScene world;
            world.renderSettings.bias.value = 1e-5f * s;
            std::vector<TestScene::Quad> floor = {
                {{-10.0f * s, -10.0f * s, 0.0f}, {20.0f * s, 0.0f, 0.0f}, {0.0f, 20.0f * s, 0.0f}}};
            const TestScene::Quad sheet = {
                {-10.0f * s, -10.0f * s, 0.75f * s}, {20.0f * s, 0.0f, 0.0f}, {0.0f, 20.0f * s, 0.0f}};
            if (row.ownSheet) {
                floor.push_back(sheet);
            } else {
                world.addQuads("glass", {sheet}, world.material("glass", grey(0.0f), grey(0.5f), false));
            }
            // Its instance flagged to shadow itself, so that the walk, not
            // the trace beneath it, passes the floor's own sheet.
            Instance* own = world.addQuads("floor", floor, world.material("floor", grey(0.5f)));
            if (row.ownSheet) {
                own->renderStats.mask |= RF_SELF_OCCLUSION;
            }
            world.addSheet("roof", 1.0f * s, 10.0f * s, world.material("roof", grey(0.5f)), true);
            world.build();
            Ray ray = makeRay(Vec3<float>(0.25f * s, 0.5f * s, 0.5f * s), Vec3<float>(0.0f, 0.0f, -1.0f));
            ShadingIntersection hit;
            ASSERT_TRUE(world.hitRecord(ray, hit));
            ASSERT_EQ(hit.instance->getName(), "floor");
            ShaderContext context(&hit, &ray, world.pass.get());
            GatherParameters p;
            p.sampleType = row.type;
            p.space = GatherSpace::SourceOrthonormal;
            p.minSamples = 16;
            p.maxSamples = 0;
            p.maxRayLength = 100.0f * s;
            p.aoMaxDistance = 100.0f * s;
            p.obeyTransparency = row.transparency;
            p.selfOcclusion = SelfOcclusionMode::Disabled;
            p.selfInstance = hit.instance;
            SampleSet set;
            set.create(0, UPPER_CONE, p.minSamples, p.maxSamples, world.pass->getRandom(), *world.pass->sampleSets);
            context.gather(set, p);
            for (uint32_t i = 0; i < set.distributor->cellCount; ++i) {
                const GatherSample& sample = (*set.samples)[i];
                if (row.type == GatherSampleType::Occlusion) {
                    EXPECT_EQ(sample.occlusion, 1.0f);
                } else if (power == 0) {
                    metres = sample.radiance[0];
                } else {
                    EXPECT_NEAR(sample.radiance[0], metres, 1e-6f);
                }
            }
            set.release();
        }
    }
}

TEST_F(GatherTest, AttenuationWithAZeroWidthFade)
{
    build();
    // Misses see the registered sky and store the full ray length, which
    // equals both ends of the fade: it has not begun (not 0 / 0).
    FakeEnvironmentShader sky("sky", grey(1.0f));
    context->environmentShaders.insert(&sky);
    GatherParameters p = indirect();
    p.attenuationStart = 100.0f;
    p.attenuationStop = 100.0f;
    p.falloffExponent = 1.0f;
    gather(p, [](const GatherSample& s) {
        EXPECT_EQ(s.distance, 100.0f);
        EXPECT_EQ(s.radiance[0], 1.0f);
        EXPECT_EQ(s.flags, 3);
    });
    // Beyond the stop everything is faded out.
    p.attenuationStart = 10.0f;
    p.attenuationStop = 50.0f;
    gather(p, [](const GatherSample& s) { EXPECT_EQ(s.radiance[0], 0.0f); });
    // Without a stop nothing fades.
    p.attenuationStop = 0.0f;
    gather(p, [](const GatherSample& s) { EXPECT_EQ(s.radiance[0], 1.0f); });
}

TEST_F(GatherTest, OpenSkyIndirectMisses)
{
    build();
    gather(indirect(), [](const GatherSample& s) {
        EXPECT_EQ(s.radiance[0], 0.0f);
        EXPECT_EQ(s.flags, 3);
        EXPECT_EQ(s.distance, 100.0f);
        EXPECT_EQ(s.occlusion, 0.0f);
    });
}

TEST_F(GatherTest, DistancesAreAtLeastTheMinimum)
{
    // A one-sided ceiling facing down, invisible to the incoming ray from
    // above but met by the gather rays just above their start.
    world.addSheet("ceiling", 0.26f, BIG, world.material("ceiling", grey(0.5f)), true,
        DEFAULT_FLAGS & ~RF_DOUBLE_SIDED);
    build(0.5f, true);
    // Offset min(0.5 x 0.5, 0.25 x 1) = 0.25; minimum distance 0.1.
    bool clampedOne = false;
    gather(occlusion(), [&](const GatherSample& s) {
        EXPECT_GE(s.distance, 0.1f - 1e-6f);
        clampedOne = clampedOne || s.distance == 0.1f;
        EXPECT_EQ(s.occlusion, 1.0f);
    }, 0, UPPER_CONE);
    EXPECT_TRUE(clampedOne);
}

TEST_F(GatherTest, Spaces)
{
    build();
    struct Case {
        uint32_t space;
        Vec3<float> z;
    };
    hit.tangentU = Vec3<float>(0.0f, 1.0f, 0.0f);
    hit.tangentV = Vec3<float>(0.0f, 0.0f, 1.0f);
    const Vec3<float> override(1.0f, 0.0f, 0.0f);
    SampleSet set;
    set.create(0, 3.14159265f, 16, 0, world.pass->getRandom(), *world.pass->sampleSets);
    GatherParameters p = occlusion();
    const Case cases[] = {{GatherSpace::World, {0, 0, 1}}, {GatherSpace::Tangent, {0, 0, 1}},
        {GatherSpace::SourceOrthonormal, {0, 0, 1}}, {GatherSpace::GeometricNormal, {0, 0, 1}},
        {GatherSpace::Reflection, {0, 0, 1}}};
    for (const Case& c : cases) {
        p.space = c.space;
        context->setupGatherSpace(p, set);
        EXPECT_EQ(set.frame[2], c.z) << c.space;
    }
    p.space = GatherSpace::Tangent;
    context->setupGatherSpace(p, set);
    EXPECT_EQ(set.frame[0], hit.tangentU);
    context->overrideNormal = &override;
    p.space = GatherSpace::SourceOrthonormal;
    context->setupGatherSpace(p, set);
    EXPECT_EQ(set.frame[2], override);
    EXPECT_NEAR(vecops::dot(set.frame[0], set.frame[1]), 0.0f, 1e-6f);
    p.space = GatherSpace::Explicit;
    p.frame[2] = Vec3<float>(0.0f, -1.0f, 0.0f);
    context->setupGatherSpace(p, set);
    EXPECT_EQ(set.frame[2], p.frame[2]);
    // A mirror direction about a tilted normal that points below the
    // geometric surface is laid flat.
    const Vec3<float> tilted = vecops::normalized(Vec3<float>(2.0f, 0.0f, 1.0f));
    context->overrideNormal = &tilted;
    p.space = GatherSpace::Reflection;
    context->setupGatherSpace(p, set);
    EXPECT_NEAR(set.frame[2].z, 0.0f, 1e-5f);
    EXPECT_NEAR(set.frame[2].x, 1.0f, 1e-5f);

    zrtest::StdoutCapture capture;
    p.space = 9;
    context->setupGatherSpace(p, set);
    EXPECT_NE(capture.text().find("[ERROR]    ShaderContext.gather: unknown/unsupported space"), std::string::npos);
    EXPECT_EQ(set.frame[0], Vec3<float>(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(set.frame[1], Vec3<float>(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(set.frame[2], Vec3<float>(0.0f, 0.0f, 1.0f));
    set.release();
}

TEST_F(GatherTest, DynamicKinds)
{
    MaterialInterface* m = world.material("ceiling", grey(0.5f));
    Instance* ceiling = world.addSheet("ceiling", 1.0f, BIG, m, true);
    build();
    world.gi.settings.dynamicPhotonMapSHBands.value = 3;
    GatherParameters p = indirect();
    p.minSamples = 64;

    // Direct only: one occlusion ray per sample and no SH at all.
    p.sampleType = GatherSampleType::DirectDynamicIllumination;
    const uint32_t before = world.pass->rayCounter.getRayCount(RAY_FINAL_GATHER);
    gather(p, [](const GatherSample& s) {
        EXPECT_EQ(s.radiance[0], 0.0f);
        EXPECT_EQ(s.occlusion, 0.0f);
        EXPECT_EQ(s.distance, 0.0f);
    }, 0, UPPER_CONE);
    EXPECT_EQ(world.pass->rayCounter.getRayCount(RAY_FINAL_GATHER) - before, last);
    EXPECT_EQ(world.gi.calls, 0);

    // Indirect only: without CastGI nothing is read and everything is black.
    p.sampleType = GatherSampleType::IndirectDynamicIllumination;
    ceiling->renderStats.mask &= ~RF_CAST_GI;
    gather(p, [](const GatherSample& s) { EXPECT_EQ(s.radiance[0], 0.0f); }, 0, UPPER_CONE);
    EXPECT_EQ(world.gi.calls, 0);
    // With CastGI: the constant band 0 of every surface comes back.
    ceiling->renderStats.mask |= RF_CAST_GI;
    world.gi.sh0 = grey(1.0f);
    gather(p, [](const GatherSample& s) { EXPECT_NEAR(s.radiance[0], 0.282095f, 1e-3f); }, 0, UPPER_CONE);
    EXPECT_GT(world.gi.calls, 0);

    // Both: the indirect part plus an open direct part (none here).
    p.sampleType = GatherSampleType::DynamicIllumination;
    gather(p, [](const GatherSample& s) { EXPECT_NEAR(s.radiance[0], 0.282095f, 1e-3f); }, 0, UPPER_CONE);
}

} // namespace
