// Direct light, brute force and Monte Carlo integrators: their fixed
// answers, gather budgets, depth limits, ray statistics and path rules.
#include "giscenes.h"

#include "gi/bruteforceli.h"
#include "gi/directlightli.h"
#include "gi/montecarloli.h"

#include <cfloat>
#include <cmath>
#include <sstream>

namespace {

using namespace giscenes;

// Answers with a fixed colour and counts the calls.
class SpyIntegrator : public LightIntegrator {
public:
    SpyIntegrator() : LightIntegrator("Spy") {}
    bool prepare(Scene*, GIManagerImpl*) override { return true; }
    // Three sevens add up to 21, the sum by which the depth test recognises an answer that came
    // from this spy.
    void getIrradiance(ShaderContext&, const SamplingOptions*, float& r, float& g, float& b) override
    {
        ++irradianceCalls;
        r = g = b = 7.0f;
    }
    // Gives each channel its own value and records the options, so a test can tell this answer
    // from the irradiance one and see whose options were passed on.
    void getDiffuseRadiance(ShaderContext&, const SamplingOptions* options, float& r, float& g, float& b) override
    {
        ++radianceCalls;
        lastOptions = options;
        r = 0.25f;
        g = 0.5f;
        b = 0.75f;
    }
    int irradianceCalls = 0;
    int radianceCalls = 0;
    const SamplingOptions* lastOptions = nullptr;
};

// A lit floor under an open sky, the GI manager of `gi` over it.
class IntegratorTest : public ::testing::Test {
protected:
    // Only describes the scene and its settings. Each test calls build() itself, after it has
    // changed the settings or added geometry of its own.
    void SetUp() override
    {
        floor = s.material("floor", Color(0.5f, 0.5f, 0.5f, 1.0f), Color(0.125f, 0.25f, 0.375f, 1.0f));
        s.addQuad("floor", Vec3<float>(-5.0f, -5.0f, 0.0f), Vec3<float>(10.0f, 0.0f, 0.0f),
            Vec3<float>(0.0f, 10.0f, 0.0f), floor);
        s.setSky(Color(1.0f, 1.0f, 1.0f, 1.0f));
        finalGather(s.gi, LightIntegratorType::FinalGather, FinalGatherCacheType::Off, 32, 1);
    }
    // Aims straight down at the floor from height 1 and sets the ray's GI depth. The single shared
    // point is reused, so a reference from an earlier call sees the new depth as well. The scene
    // must have been built first.
    GIScene::Point& at(uint8_t giDepth = 0)
    {
        EXPECT_TRUE(s.aim(point, Vec3<float>(0.5f, 0.5f, 1.0f), Vec3<float>(0.0f, 0.0f, -1.0f)));
        point.ray.giDepth = giDepth;
        return point;
    }

    GIScene s;
    MaterialInterface* floor = nullptr;
    GIScene::Point point;
};

TEST_F(IntegratorTest, DirectLightIntegrators)
{
    // A scale of 3 would turn the red emission of 0.125 into 0.375, so the exact values checked
    // below show that it is not applied.
    s.gi.emissiveScale.value = 3.0f;
    s.build();
    DirectLightLi direct;
    DirectLightGIOnlyLi emissionOnly;
    EXPECT_EQ(direct.getName(), "DirectLight");
    EXPECT_EQ(emissionOnly.getName(), "DirectLight");
    EXPECT_TRUE(direct.prepare(&s.scene, s.manager.get()));
    GIScene::Point& p = at();
    for (uint8_t type : {RAY_PRIMARY, RAY_FINAL_GATHER, RAY_REFLECTION}) {
        p.ray.type = type;
        for (LightIntegrator* li : {static_cast<LightIntegrator*>(&direct), static_cast<LightIntegrator*>(&emissionOnly)}) {
            // Starts from 1, so a sum of zero proves that the integrator wrote its outputs instead
            // of leaving them alone.
            float r = 1.0f, g = 1.0f, b = 1.0f;
            li->getIrradiance(*p.context, &direct.options, r, g, b);
            EXPECT_EQ(r + g + b, 0.0f);
            uint32_t points = 9, size = 9;
            li->getStatistics(points, size);
            EXPECT_EQ(points + size, 0u);
            std::ostringstream text;
            li->printStatistics(text);
            EXPECT_TRUE(text.str().empty());
        }
    }
    // The loop above leaves the ray as a reflection ray, so the type is put back before anything
    // is shaded.
    p.ray.type = RAY_PRIMARY;
    // The shader's colour without alpha: emission + diffuse x lights (the
    // GI light gives pi / pi of the sky: one).
    float r, g, b;
    direct.getDiffuseRadiance(*p.context, nullptr, r, g, b);
    Color shaded;
    // Shading the same context directly gives the reference colour for the direct integrator.
    floor->surfaceShader->shade(*p.context, shaded);
    EXPECT_FLOAT_EQ(r, shaded.r);
    EXPECT_FLOAT_EQ(g, shaded.g);
    EXPECT_FLOAT_EQ(b, shaded.b);
    // The emission alone, unscaled by emissiveScale.
    emissionOnly.getDiffuseRadiance(*p.context, nullptr, r, g, b);
    EXPECT_EQ(r, 0.125f);
    EXPECT_EQ(g, 0.25f);
    EXPECT_EQ(b, 0.375f);
    // With no emission the result is black although the sky still lights the floor, so no
    // reflected light enters this integrator's answer.
    s.colours(floor).emission = Color::BLACK;
    emissionOnly.getDiffuseRadiance(*p.context, nullptr, r, g, b);
    EXPECT_EQ(r + g + b, 0.0f);
}

TEST_F(IntegratorTest, BruteForceGatherBudgetsPerDepth)
{
    s.build();
    BruteForceLi li(nullptr);
    li.prepare(&s.scene, s.manager.get());
    // The maximum is the ray count halved once per depth, and the minimum is 30 percent of that,
    // rounded down: 300 rays at depth 2 give 75 and 22, and 16 rays at depth 3 give 2 and 0. A
    // shift count taken modulo 32 would turn 1024 rays at depth 32 back into 1024, and at depth 39
    // into 8.
    const struct {
        int32_t depth;
        uint32_t rays, max, min;
    } cases[] = {{0, 300, 300, 90}, {1, 300, 150, 45}, {2, 300, 75, 22}, {0, 1, 1, 0}, {3, 16, 2, 0},
        // Halved past every bit: none left, not the count of a shift taken
        // modulo the word size.
        {31, 1u << 30, 0, 0}, {32, 1024, 0, 0}, {39, 1024, 0, 0}};
    for (const auto& c : cases) {
        const GatherParameters p = li.gatherParameters(c.depth, c.rays);
        EXPECT_EQ(p.maxSamples, c.max) << c.depth << " " << c.rays;
        EXPECT_EQ(p.minSamples, c.min) << c.depth << " " << c.rays;
        EXPECT_EQ(p.sampleType, uint32_t(GatherSampleType::IndirectIllumination));
        EXPECT_EQ(p.space, uint32_t(GatherSpace::SourceOrthonormal));
        EXPECT_EQ(p.obeyTransparency, 0);
    }
}

TEST_F(IntegratorTest, BruteForceRayLength)
{
    s.gi.fgMaxRayLength.value = 12.5f;
    s.build();
    BruteForceLi li(nullptr);
    li.prepare(&s.scene, s.manager.get());
    EXPECT_EQ(li.maxRayLength, 12.5f);
    // Not above 0: the diagonal of the GI instances' padded box.
    for (float configured : {0.0f, -1.0f}) {
        // Changes the settings held by the manager and prepares again, which is enough to update
        // the length without rebuilding the scene.
        s.manager->settings.fgMaxRayLength.value = configured;
        li.prepare(&s.scene, s.manager.get());
        // The floor is 10 by 10 and flat. A padding of 0.01 on every side makes its box 10.02 by
        // 10.02 by 0.02, with a diagonal of about 14.17.
        EXPECT_NEAR(li.maxRayLength, std::sqrt(2.0f * 10.02f * 10.02f + 0.02f * 0.02f), 1e-4f);
    }
    // No instance casts or receives GI: an infinite reach.
    GIScene bare;
    bare.addQuad("hidden", Vec3<float>(0.0f, 0.0f, 0.0f), Vec3<float>(1.0f, 0.0f, 0.0f), Vec3<float>(0.0f, 1.0f, 0.0f),
        bare.material("m", grey(0.5f)), DEFAULT_FLAGS & ~uint32_t(RF_CAST_GI | RF_RECEIVE_GI));
    bare.setSky(Color::BLACK);
    finalGather(bare.gi, LightIntegratorType::FinalGather, FinalGatherCacheType::Off, 32, 1);
    bare.build();
    // Prepares the same integrator for another scene, so the finite length left from the floor has
    // to be replaced.
    li.prepare(&bare.scene, bare.manager.get());
    EXPECT_TRUE(std::isinf(li.maxRayLength));
}

TEST_F(IntegratorTest, BruteForceDepthLimitHandsDeepPointsToTheSecondary)
{
    struct Case {
        uint32_t fgDepth;
        uint8_t giDepth;
        bool gathers;
    };
    // A point gathers while its GI depth is below fgDepth: with fgDepth 2, depth 1 still gathers
    // and depth 2 does not.
    const Case cases[] = {{1, 0, true}, {1, 1, false}, {0, 0, false}, {2, 1, true}, {2, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fgDepth " << c.fgDepth << " depth " << int(c.giDepth));
        s.gi.fgDepth.value = c.fgDepth;
        s.build();
        SpyIntegrator spy;
        BruteForceLi li(&spy);
        li.prepare(&s.scene, s.manager.get());
        BruteForceLi::SamplingOptions options;
        options.rays = 32;
        GIScene::Point& p = at(c.giDepth);
        float r = -1.0f, g = -1.0f, b = -1.0f;
        // Takes the counter's value first, so the check sees just the samples added by this one
        // query.
        const uint32_t before = s.passes[0]->rayCounter.getSampleCount(BRUTE_FORCE_RAY_CATEGORY);
        li.getIrradiance(*p.context, &options, r, g, b);
        const uint32_t counted = s.passes[0]->rayCounter.getSampleCount(BRUTE_FORCE_RAY_CATEGORY) - before;
        if (c.gathers) {
            // Open white sky: pi.
            EXPECT_NEAR(r, PI, 1e-5f);
            // A whole gather adds one sample to the statistics, however many rays it traced.
            EXPECT_EQ(counted, 1u);
            EXPECT_EQ(spy.irradianceCalls, 0);
        } else {
            // A gather's hit beyond the depth is the secondary's; the
            // shading point itself (fgDepth 0) gets nothing.
            const bool hit = c.giDepth > 0;
            EXPECT_EQ(r + g + b, hit ? 21.0f : 0.0f);
            EXPECT_EQ(spy.irradianceCalls, hit ? 1 : 0);
            EXPECT_EQ(counted, 0u);
        }
        // Radiance is handed to the secondary at each point that does not gather, including depth
        // 0 with fgDepth 0, where irradiance got nothing. The secondary receives the manager's
        // secondary options and not those passed in here.
        li.getDiffuseRadiance(*p.context, &options, r, g, b);
        EXPECT_EQ(spy.radianceCalls, c.gathers ? 0 : 1);
        if (!c.gathers) {
            EXPECT_EQ(g, 0.5f);
            EXPECT_EQ(spy.lastOptions, s.manager->secondaryOptions);
        }
    }
}

TEST_F(IntegratorTest, BruteForceRayStatisticsGrowByTheRaysTraced)
{
    s.build();
    BruteForceLi li(nullptr);
    li.prepare(&s.scene, s.manager.get());
    BruteForceLi::SamplingOptions options;
    options.rays = 40;
    GIScene::Point& p = at();
    RayCounter& counter = s.passes[0]->rayCounter;
    float r, g, b;
    for (int i = 0; i < 3; ++i) {
        // Read before each query, so that every gather must add traced rays of its own and not
        // just a statistics sample.
        const uint32_t traced = counter.getRayCount(RAY_FINAL_GATHER);
        li.getIrradiance(*p.context, &options, r, g, b);
        EXPECT_EQ(counter.getSampleCount(BRUTE_FORCE_RAY_CATEGORY), uint32_t(i + 1));
        EXPECT_GT(counter.getRayCount(RAY_FINAL_GATHER), traced);
    }
    // With 40 rays a gather takes between 12, which is 30 percent, and 40 samples, so the recorded
    // extremes must lie in that range.
    EXPECT_GE(counter.getMinimum(BRUTE_FORCE_RAY_CATEGORY), 12.0f);
    EXPECT_LE(counter.getMaximum(BRUTE_FORCE_RAY_CATEGORY), 40.0f);
}

TEST_F(IntegratorTest, BruteForceOcclusionInfluence)
{
    // A low ceiling closes the sky. It reaches far enough, and the AO range
    // is long enough, that no grazing gather ray escapes; its diagonals pass
    // far from the gather point, where rays could slip between its triangles.
    s.addQuad("ceiling", Vec3<float>(-5000.0f, -3000.0f, 0.5f), Vec3<float>(0.0f, 10000.0f, 0.0f),
        Vec3<float>(10000.0f, 0.0f, 0.0f), s.material("ceiling", Color::BLACK, Color(1.0f, 1.0f, 1.0f, 1.0f)));
    // The ceiling emits 1 in every direction, so the irradiance is pi before occlusion. As it also
    // blocks the whole hemisphere, the result falls to pi times one minus the influence: at 0.5
    // half of pi is left, at 1 nothing.
    const struct {
        float influence;
        float expected;
    } cases[] = {{0.0f, PI}, {1.0f, 0.0f}, {0.5f, PI * 0.5f}};
    for (const auto& c : cases) {
        s.gi.fgAOInfluence.value = c.influence;
        s.gi.fgAOMaxDistance.value = 100000.0f;
        s.build();
        BruteForceLi li(nullptr);
        li.prepare(&s.scene, s.manager.get());
        BruteForceLi::SamplingOptions options;
        options.rays = 32;
        float r, g, b;
        // Aims from height 0.25, under the ceiling at 0.5. The shared helper starts at height 1
        // and would hit the ceiling instead of the floor.
        EXPECT_TRUE(s.aim(point, Vec3<float>(0.5f, 0.5f, 0.25f), Vec3<float>(0.0f, 0.0f, -1.0f)));
        li.getIrradiance(*point.context, &options, r, g, b);
        EXPECT_NEAR(g, c.expected, 1e-4f) << c.influence;
    }
}

TEST_F(IntegratorTest, MonteCarloPathVertexColours)
{
    s.build();
    MonteCarloLi li(nullptr);
    li.prepare(&s.scene, s.manager.get());
    LambertSample& colours = s.colours(floor);
    struct Case {
        const char* what;
        Color diffuse, specular, transparency;
        float D, S, T;
    };
    // Diffuse is first multiplied by one minus the transparency; then all three are scaled down
    // together if their sum exceeds 0.95. White diffuse behind transparency 0.5 gives 0.5 and 0.5,
    // and scaling the sum of 1 leaves 0.475 each. A diffuse of 2 counts as 1 and a specular of -1
    // as 0, which leaves 0.95 and 0.
    const Case cases[] = {
        {"white diffuse and specular share the energy limit", grey(1.0f), grey(1.0f), grey(0.0f), 0.475f, 0.475f,
            0.0f},
        {"below the limit nothing is scaled", grey(0.5f), grey(0.25f), grey(0.0f), 0.5f, 0.25f, 0.0f},
        {"diffuse sits behind the transparency", grey(1.0f), grey(0.0f), grey(0.5f), 0.475f, 0.0f, 0.475f},
        {"out-of-range colours are clamped first", grey(2.0f), grey(-1.0f), grey(0.0f), 0.95f, 0.0f, 0.0f},
    };
    GIScene::Point& p = at();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        colours.diffuse = c.diffuse;
        colours.specular = c.specular;
        colours.transparency = c.transparency;
        Color T, D, S, E;
        li.pathVertexColours(*p.context, colours, T, D, S, E);
        EXPECT_NEAR(D.g, c.D, 1e-6f);
        EXPECT_NEAR(S.g, c.S, 1e-6f);
        EXPECT_NEAR(T.g, c.T, 1e-6f);
    }
    colours.specular = Color::BLACK;
    colours.transparency = Color::BLACK;
}

TEST_F(IntegratorTest, MonteCarloBlackSurfaceReturnsItsEmissionOnly)
{
    s.build();
    MonteCarloLi li(nullptr);
    li.prepare(&s.scene, s.manager.get());
    s.colours(floor).diffuse = Color::BLACK;
    GIScene::Point& p = at(1);
    // The depth is passed by reference and would change if the path went on. A black surface gives
    // it no branch to follow, so it must still be 1 afterwards.
    int32_t depth = 1;
    const Color out = li.shadePathVertex(*p.context, depth);
    EXPECT_EQ(out.r, 0.125f);
    EXPECT_EQ(out.g, 0.25f);
    EXPECT_EQ(out.b, 0.375f);
    EXPECT_EQ(depth, 1);
}

TEST_F(IntegratorTest, MonteCarloPrepareAndDepthLimit)
{
    // The termination probability is one over mcDepth plus one, with negative depths treated as 0:
    // depth 2 gives 1/3, and both 0 and -4 give 1.
    const struct {
        int mcDepth;
        float termination;
    } cases[] = {{2, 1.0f / 3.0f}, {0, 1.0f}, {-4, 1.0f}, {3, 0.25f}};
    for (const auto& c : cases) {
        s.gi.mcDepth.value = c.mcDepth;
        s.build();
        MonteCarloLi li(nullptr);
        li.prepare(&s.scene, s.manager.get());
        EXPECT_FLOAT_EQ(li.terminationProbability, c.termination);
        EXPECT_EQ(li.maxDepth, 40);
        EXPECT_EQ(li.energyLimit, 0.95f);
    }
    MonteCarloLi li(nullptr);
    // Uses the manager left by the last case of the loop, whose mcDepth is 3.
    li.prepare(&s.scene, s.manager.get());
    BruteForceLi::SamplingOptions options;
    options.rays = 16;
    float r = 1.0f, g = 1.0f, b = 1.0f;
    // Depth 40 equals maxDepth and returns zero, while depth 39 still traces and sees the open
    // white sky, which gives pi.
    li.getIrradiance(*at(40).context, &options, r, g, b);
    EXPECT_EQ(r + g + b, 0.0f);
    li.getIrradiance(*at(39).context, &options, r, g, b);
    EXPECT_NEAR(g, PI, 1e-5f);
}

// MonteCarlo's paths from a floor 20 x 20 drawn `scale` times as large,
// with the bias its size would choose, through clear glass 0.75 above it
// to a black roof 0.25 above the glass, under a white sky: the same paths
// at any scale (a power of two scales every coordinate exactly), so the
// same irradiance, which the roof keeps to the sky seen past the sheets'
// edges. At 2^-13 the scene is 0.0024 across, and a path that stepped
// 0.0001 past the glass, whatever the scene's size, stepped past the roof
// as well and saw the sky.
TEST(MonteCarloPaths, StepPastGlassByAsMuchAsTheSceneIsSmall)
{
    // Holds the result at full size, which the smaller scales are compared with, so power 0 has to
    // come first in the loop.
    float metres = 0.0f;
    for (const int power : {0, -10, -13}) {
        const float k = std::ldexp(1.0f, power);
        SCOPED_TRACE(testing::Message() << "at 2^" << power);
        GIScene s;
        s.setSky(Color(1.0f, 1.0f, 1.0f, 1.0f));
        // The bias shrinks with the scene; a fixed one would take up a larger share of the gap
        // between the sheets at each smaller scale.
        s.renderSettings.bias.value = 1e-5f * k;
        const Vec3<float> u(20.0f * k, 0.0f, 0.0f), v(0.0f, 20.0f * k, 0.0f);
        s.addQuad("floor", Vec3<float>(-10.0f * k, -10.0f * k, 0.0f), u, v, s.material("floor", grey(0.5f)));
        MaterialInterface* glass = s.material("glass", Color::BLACK);
        // The last shader in the list is the glass's, because its material was added just before.
        // This line must therefore come before the roof's material is made.
        s.shaders.back()->opaque = false;
        s.colours(glass).transparency = grey(1.0f);
        s.addQuad("glass", Vec3<float>(-10.0f * k, -10.0f * k, 0.75f * k), u, v, glass);
        s.addQuad("roof", Vec3<float>(-10.0f * k, -10.0f * k, 1.0f * k), u, v, s.material("roof", Color::BLACK));
        s.build();
        MonteCarloLi li(nullptr);
        li.prepare(&s.scene, s.manager.get());
        GIScene::Point p;
        // Starts below the glass, at half a unit, so the ray reaches the floor first; the name
        // check confirms it.
        ASSERT_TRUE(s.aim(p, Vec3<float>(0.5f * k, 0.5f * k, 0.5f * k), Vec3<float>(0.0f, 0.0f, -1.0f)));
        ASSERT_EQ(p.hit.instance->getName(), "floor");
        BruteForceLi::SamplingOptions options;
        options.rays = 256;
        float r = 0.0f, g = 0.0f, b = 0.0f;
        li.getIrradiance(*p.context, &options, r, g, b);
        if (power == 0) {
            metres = g;
            EXPECT_GT(metres, 0.0f);
            // The open sky alone would give pi. The roof leaves just the light from beyond the
            // edges, so a result above a fifth of pi means that paths are getting past it.
            EXPECT_LT(metres, 0.2f * PI);
        } else {
            EXPECT_NEAR(g, metres, 1e-3f * metres);
        }
    }
}

TEST(PathContinuation, SelectionTable)
{
    using B = PathContinuation;
    struct Case {
        float u, survival, wS, wD, wT;
        B::Branch branch;
        float probability;
    };
    const float s = 2.0f / 3.0f;
    // The draw is compared with shares laid end to end: specular, diffuse, transmission, each its
    // weight over the total times the survival probability. With 0.2, 0.5, 0.3 and survival 2/3
    // they end at 0.133, 0.467 and 0.667, so 0.1, 0.3 and 0.6 fall in successive branches. A draw
    // at or above survival ends the path. In the last case diffuse holds all the weight and gets
    // the full 2/3.
    const Case cases[] = {
        {0.9f, s, 0.2f, 0.5f, 0.3f, B::None, 0.0f},
        {s, s, 0.2f, 0.5f, 0.3f, B::None, 0.0f},
        {0.1f, s, 0.2f, 0.5f, 0.3f, B::Specular, 0.2f * s},
        {0.3f, s, 0.2f, 0.5f, 0.3f, B::Diffuse, 0.5f * s},
        {0.6f, s, 0.2f, 0.5f, 0.3f, B::Transmission, 0.3f * s},
        {0.5f, s, 0.0f, 0.5f, 0.0f, B::Diffuse, s},
    };
    for (const Case& c : cases) {
        const PathContinuation p = selectPathContinuation(c.u, c.survival, c.wS, c.wD, c.wT);
        EXPECT_EQ(p.branch, c.branch) << c.u;
        EXPECT_NEAR(p.probability, c.probability, 1e-6f) << c.u;
    }
}

TEST(PathContinuation, RoundingGapNeverPicksABranchOfProbabilityZero)
{
    // Find weights whose shares, rounded, fall short of the survival
    // probability, then draw inside that gap.
    const float survival = 2.0f / 3.0f;
    int gaps = 0;
    // Tries pairs of weights until 20 gaps have been found, and skips the pairs whose rounded
    // shares reach the survival probability.
    for (int i = 1; i < 2000 && gaps < 20; ++i) {
        const float wS = float(i) * 0.000731f, wD = 1.0f / float(i + 2);
        const float total = wD + wS;
        const float pS = wS * survival / total, pD = wD * survival / total;
        if (!(pS + pD < survival)) {
            continue;
        }
        ++gaps;
        // The largest float below the survival probability: the path still continues, but the draw
        // lies past the end of both shares. Falling through to transmission, whose weight is 0,
        // would give a probability of 0 and an infinite reciprocal.
        const float u = std::nextafter(survival, 0.0f);
        ASSERT_GE(u, pS + pD);
        const PathContinuation p = selectPathContinuation(u, survival, wS, wD, 0.0f);
        EXPECT_NE(p.branch, PathContinuation::Transmission);
        EXPECT_NE(p.branch, PathContinuation::None);
        EXPECT_GT(p.probability, 0.0f);
        EXPECT_TRUE(std::isfinite(1.0f / p.probability));
        // Specular only: the gap goes to specular.
        const PathContinuation q = selectPathContinuation(u, survival, wS, 0.0f, 0.0f);
        EXPECT_GT(q.probability, 0.0f);
    }
    // Without at least one gap the checks in the loop would never run and the test would pass
    // without showing anything.
    EXPECT_GT(gaps, 0);
}

TEST(PathContinuation, TransmissionDirectionAndMedium)
{
    const Vec3<float> N(0.0f, 0.0f, 1.0f);
    struct Case {
        const char* what;
        Vec3<float> d;
        float medium, index;
        float newMedium;
        bool reflected;
    };
    const float s = std::sqrt(0.5f);
    // The medium is the index the ray travels in. A ray in 1 meeting 1.5 goes on in 1.5; one
    // already in 1.5 leaves into 1. For total reflection the sine is 0.9, and 1.5 times 0.9 is
    // 1.35, above 1, so no refracted direction exists and the ray stays in 1.5.
    const Case cases[] = {
        {"entering glass", {s, 0.0f, -s}, 1.0f, 1.5f, 1.5f, false},
        {"leaving glass", {0.0f, 0.0f, -1.0f}, 1.5f, 1.5f, 1.0f, false},
        {"total internal reflection keeps the inside index", {0.9f, 0.0f, -std::sqrt(1.0f - 0.81f)}, 1.5f, 1.5f,
            1.5f, true},
        {"no index: straight through", {s, 0.0f, -s}, 1.0f, 1.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from -1, which is no case's answer, so the check below fails if the function
        // leaves the medium unset.
        float medium = -1.0f;
        const Vec3<float> out = transmitPathDirection(c.d, N, c.medium, c.index, medium);
        EXPECT_EQ(medium, c.newMedium);
        EXPECT_NEAR(vecops::lengthSquared(out), 1.0f, 1e-5f);
        // The normal points up and each ray travels down, so a positive z means it was turned back
        // and a negative z that it passed through.
        if (c.reflected) {
            EXPECT_GT(out.z, 0.0f);
        } else {
            EXPECT_LT(out.z, 0.0f);
        }
    }
}

} // namespace
