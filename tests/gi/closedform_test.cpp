// The integrators against scenes with a known answer: a sky over an open
// plane, a black open-top box under the sky, and the furnace.
#include "giscenes.h"

#include "gi/montecarloli.h"
#include "platform/log.h"
#include "platform/thread.h"

#include <sstream>

namespace {

using namespace giscenes;

const Color SKY(0.2f, 0.5f, 1.0f, 1.0f);

// Scales the tolerance by each expected channel: 1e-5 on the red of the open sky, pi x 0.2 =
// 0.628, allows about 6.3e-6. A channel expected to be 0 has no slack and must match exactly.
void expectRelative(const Color& c, float r, float g, float b, float tolerance)
{
    EXPECT_NEAR(c.r, r, std::fabs(r) * tolerance);
    EXPECT_NEAR(c.g, g, std::fabs(g) * tolerance);
    EXPECT_NEAR(c.b, b, std::fabs(b) * tolerance);
}

TEST(ClosedForm, SkyOverOpenPlaneGivesPiTimesTheSky)
{
    struct Case {
        const char* what;
        LightIntegratorType::Value primary;
        FinalGatherCacheType::Value cache;
    };
    const Case cases[] = {
        {"brute force", LightIntegratorType::FinalGather, FinalGatherCacheType::Off},
        {"Monte Carlo", LightIntegratorType::MonteCarlo, FinalGatherCacheType::Off},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GIScene s;
        skyOverPlane(s, SKY);
        finalGather(s.gi, c.primary, c.cache, 64, 1);
        s.gi.mcRays.value = 64;
        s.build();
        for (float x : {-3.0f, 0.0f, 7.5f}) {
            const Color E = s.irradiance(Vec3<float>(x, 0.5f, 1.0f), Vec3<float>(0.0f, 0.0f, -1.0f));
            // The tolerance leaves no room for sampling noise. With cosine-distributed rays the
            // estimate is pi times the mean radiance, and here every ray brings back the same sky,
            // so 64 rays are as good as any number.
            expectRelative(E, PI * SKY.r, PI * SKY.g, PI * SKY.b, 1e-5f);
        }
    }
}

TEST(ClosedForm, OpenTopBoxFloorCentreSeesTheSkyThroughTheOpening)
{
    GIScene s;
    openTopBox(s, SKY);
    finalGather(s.gi, LightIntegratorType::FinalGather, FinalGatherCacheType::Off, 1024, 1);
    s.build();
    // E = 4 (1 / sqrt 2) atan(1 / sqrt 2) L for a unit-half-side opening at
    // height 1 above the centre.
    const double factor = 4.0 / std::sqrt(2.0) * std::atan(1.0 / std::sqrt(2.0));
    // One quadrant of the opening gives (1 / sqrt 2) atan(1 / sqrt 2) = 0.7071 x 0.6155 = 0.4352
    // and all four give 1.7408, about 55 percent of the pi that an unobstructed sky gives.
    EXPECT_NEAR(factor, 1.7408395, 1e-6);
    double sum[3] = {0.0, 0.0, 0.0};
    // With independent, cosine-distributed rays of which 55 percent reach the sky, 1024 rays have
    // a relative error of about 2.8 percent; the 16384 rays of sixteen gathers bring it to 0.7,
    // inside the 1 percent checked below.
    const int gathers = 16;
    for (int i = 0; i < gathers; ++i) {
        const Color E = s.irradiance(Vec3<float>(0.0f, 0.0f, 0.5f), Vec3<float>(0.0f, 0.0f, -1.0f));
        sum[0] += E.r;
        sum[1] += E.g;
        sum[2] += E.b;
    }
    const float expected[3] = {SKY.r, SKY.g, SKY.b};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(sum[k] / gathers, factor * expected[k], factor * expected[k] * 0.01) << k;
    }
}

TEST(ClosedForm, FurnaceBruteForceSumsTheBounces)
{
    // pi (1 - rho^D) / (1 - rho) for rho = 0.5.
    const struct {
        // Each further bounce adds half of the one before it: pi, then 1.5 pi, then 1.75 pi. The
        // series ends at 2 pi, the value the path tests below expect.
        uint32_t depth;
        float expected;
    } cases[] = {{1, 3.1415927f}, {2, 4.7123890f}, {3, 5.4977871f}};
    for (const auto& c : cases) {
        GIScene s;
        furnace(s, 0.5f);
        finalGather(s.gi, LightIntegratorType::FinalGather, FinalGatherCacheType::Off, 16, c.depth);
        s.build();
        const Vec3<float> views[][2] = {
            {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}},
            {{0.3f, -0.2f, 0.1f}, {0.0f, 1.0f, 0.0f}},
            {{-0.5f, 0.5f, 0.5f}, {-1.0f, 0.0f, 0.0f}},
        };
        for (const auto& v : views) {
            const Color E = s.irradiance(v[0], v[1]);
            expectRelative(E, c.expected, c.expected, c.expected, 1e-4f);
        }
    }
}

TEST(ClosedForm, FurnaceMonteCarloConvergesToTwoPi)
{
    GIScene s;
    furnace(s, 0.5f);
    finalGather(s.gi, LightIntegratorType::MonteCarlo, FinalGatherCacheType::Off, 64, 1);
    s.gi.mcRays.value = 64;
    // The expected mean is the whole series, 2 pi. Were paths simply cut off at this depth without
    // compensation, some of the series would be missing, so the check covers the roulette's
    // weighting too.
    s.gi.mcDepth.value = 2;
    s.build();
    RandomGenerator where(4242);
    double sum = 0.0;
    const int points = 1000;
    for (int i = 0; i < points; ++i) {
        const Vec3<float> from(where.nextFloat() * 1.6f - 0.8f, where.nextFloat() * 1.6f - 0.8f, 0.0f);
        sum += s.irradiance(from, Vec3<float>(0.0f, 0.0f, -1.0f)).g;
    }
    EXPECT_NEAR(sum / points, 2.0 * 3.14159265, 2.0 * 3.14159265 * 0.01);
}

// Knows the furnace's answer: every wall receives 2 pi.
class ExactFurnaceIrradiance : public LightIntegrator {
public:
    ExactFurnaceIrradiance() : LightIntegrator("Exact") {}
    bool prepare(Scene*, GIManagerImpl*) override { return true; }
    void getIrradiance(ShaderContext&, const SamplingOptions*, float& r, float& g, float& b) override
    {
        r = g = b = 2.0f * PI;
    }
};

// A secondary integrator whose answer is exact stands in for the diffuse
// continuation of a path that the roulette ends: the estimate keeps the
// furnace's 2 pi at any survival. The specular light has nobody to stand in
// for it, so at mcDepth 0 it is lost (1 + 0.25 x 2 of the radiance 2).
TEST(ClosedForm, FurnaceMonteCarloWithAnExactSecondaryKeepsTwoPi)
{
    const struct {
        const char* what;
        float diffuse, specular;
        int mcDepth;
        // In units of pi, the radiance arriving at a wall. A full furnace gives emission 1 plus
        // half of the 2 that arrives, 1 + 0.5 x 2 = 2.
        double expected;
    } cases[] = {
        {"every path ends at its first vertex", 0.5f, 0.0f, 0, 2.0},
        {"roulette at mcDepth 2", 0.5f, 0.0f, 2, 2.0},
        {"half of the walls' light specular", 0.25f, 0.25f, 2, 2.0},
        {"the specular light lost without continuations", 0.25f, 0.25f, 0, 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GIScene s;
        MaterialInterface* wall = furnace(s, c.diffuse);
        // Diffuse and specular add up to 0.5 in each case, so the furnace's own answer stays 2 pi
        // and only the handling of the two parts varies.
        s.colours(wall).specular = grey(c.specular);
        finalGather(s.gi, LightIntegratorType::MonteCarlo, FinalGatherCacheType::Off, 64, 1);
        s.gi.mcDepth.value = c.mcDepth;
        s.build();
        ExactFurnaceIrradiance exact;
        // Built by hand because the exact secondary is not something the settings can select. It
        // is declared after exact, so it is destroyed first and never holds a pointer to a dead
        // secondary.
        MonteCarloLi li(&exact);
        li.prepare(&s.scene, s.manager.get());
        BruteForceLi::SamplingOptions options;
        options.rays = 64;
        RandomGenerator where(4242);
        double sum = 0.0;
        const int points = 400;
        for (int i = 0; i < points; ++i) {
            GIScene::Point p;
            const Vec3<float> from(where.nextFloat() * 1.6f - 0.8f, where.nextFloat() * 1.6f - 0.8f, 0.0f);
            // The context is dereferenced below, so a miss must stop the test here.
            ASSERT_TRUE(s.aim(p, from, Vec3<float>(0.0f, 0.0f, -1.0f)));
            float r, g, b;
            li.getIrradiance(*p.context, &options, r, g, b);
            sum += g;
        }
        EXPECT_NEAR(sum / points, c.expected * PI, c.expected * PI * 0.01);
    }
}

} // namespace

namespace {

// Gathers at a slice of the points on its own pass record.
class PointsThread : public ZRThread {
public:
    // Keeps references, so scene and points must outlive the thread. With first as the thread's
    // number and step as the thread count the slices cover every point once: thread 3 of 8 takes
    // points 3, 11, 19 and so on.
    PointsThread(GIScene& s_, const std::vector<Vec3<float>>& points_, size_t first_, size_t step_, uint32_t pass_)
        : ZRThread(nullptr), s(s_), points(points_), first(first_), step(step_), pass(pass_)
    {
    }
    void run() override
    {
        for (size_t i = first; i < points.size(); i += step) {
            // Every point draws the same numbers on whichever thread.
            s.passes[pass]->random.seed(int32_t(i + 1));
            sum += s.irradiance(points[i], Vec3<float>(0.0f, 0.0f, -1.0f), pass).g;
        }
    }
    GIScene& s;
    const std::vector<Vec3<float>>& points;
    size_t first, step;
    uint32_t pass;
    double sum = 0.0;
};

struct PathStatistics {
    // Copied out as plain values, because the integrator they come from dies with the scene inside
    // furnacePaths.
    uint32_t rays, paths, longest;
    std::string text;
};

PathStatistics furnacePaths(uint32_t threads, const std::vector<Vec3<float>>& points)
{
    GIScene s;
    furnace(s, 0.5f);
    finalGather(s.gi, LightIntegratorType::MonteCarlo, FinalGatherCacheType::Off, 16, 1);
    s.gi.mcRays.value = 16;
    s.gi.mcDepth.value = 2;
    s.build(threads);
    std::vector<std::unique_ptr<PointsThread>> workers;
    for (uint32_t t = 0; t < threads; ++t) {
        workers.emplace_back(new PointsThread(s, points, t, threads, t));
        workers.back()->start();
    }
    // The totals are read only once every worker has joined; earlier they could still be growing.
    for (auto& w : workers) {
        w->join();
    }
    auto& li = *static_cast<MonteCarloLi*>(s.manager->primaryIntegrator);
    std::ostringstream text;
    li.printStatistics(text);
    return PathStatistics{li.totalRays(), li.totalPaths(), li.maxPathLength(), text.str()};
}

TEST(ClosedForm, MonteCarloStatisticsCountEveryPathOnAnyNumberOfThreads)
{
    std::vector<Vec3<float>> points;
    RandomGenerator where(99);
    for (int i = 0; i < 64; ++i) {
        points.emplace_back(where.nextFloat() * 1.6f - 0.8f, where.nextFloat() * 1.6f - 0.8f, 0.0f);
    }
    const PathStatistics one = furnacePaths(1, points);
    const PathStatistics eight = furnacePaths(8, points);
    EXPECT_GT(one.paths, 0u);
    // Holds because each point seeds its own generator, which makes a path independent of the
    // thread it runs on.
    EXPECT_EQ(one.paths, eight.paths);
    EXPECT_GE(one.rays, one.paths);
    EXPECT_GE(one.longest, 1u);
    std::istringstream lines(one.text);
    std::string line;
    // The average is an integer division: 7 rays over 2 paths print 3.
    const std::string expected[] = {
        "MonteCarlo Total Rays          : " + std::to_string(one.rays),
        "MonteCarlo Total Paths         : " + std::to_string(one.paths),
        "MonteCarlo Max Path Length     : " + std::to_string(one.longest),
        "MonteCarlo Average Path Length : " + std::to_string(one.rays / one.paths),
    };
    for (const std::string& e : expected) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, e);
    }
    EXPECT_FALSE(std::getline(lines, line));
}

TEST(ClosedForm, MonteCarloWithoutPathsPrintsNothing)
{
    // With no paths the average would divide by zero, so no line at all is expected.
    MonteCarloLi li(nullptr);
    std::ostringstream text;
    li.printStatistics(text);
    EXPECT_TRUE(text.str().empty());
}

} // namespace
