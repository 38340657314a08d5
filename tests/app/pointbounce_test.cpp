// The bounced light of a point cloud bake whose points are few and far
// apart: the example room's shape (walls, floor and ceiling: 20 vertices)
// as the bake's points, its indirect illumination through the default
// secondary (the path tracer cache, filled by the point prepass) against the
// same bake with MonteCarlo as the secondary, which reads no cache. The
// points' gathers land on the walls and the boxes, far from every point.
#include "examplebake.h"
#include "programrunner.h"

#include "pointcloud/arraysamples.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/samplekinds.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace zr {
namespace {

// The irradiance at a point along its normal n from the nine coefficients
// of the light arriving there (one colour): each band convolved with the
// clamped cosine (pi, 2 pi / 3, pi / 4) and evaluated at n.
double irradianceAlong(const float* c, const Vec3<float>& n)
{
    const double x = n.x, y = n.y, z = n.z;
    const double band0 = 0.28209479 * c[0];
    const double band1 = 0.48860251 * (c[1] * y + c[2] * z + c[3] * x);
    const double band2 = 1.09254843 * (c[4] * x * y + c[5] * y * z + c[7] * x * z)
        + 0.31539157 * c[6] * (3.0 * z * z - 1.0) + 0.54627422 * c[8] * (x * x - y * y);
    return M_PI * band0 + 2.0 * M_PI / 3.0 * band1 + M_PI / 4.0 * band2;
}

// A bake point's place, its normal and the red irradiance of the light
// bounced onto it along that normal.
struct BakedPoint {
    Vec3<float> position, normal;
    double value = 0.0;
};

// The room's bounced light at the points of `input` (the room's shape, or a
// point cloud file), in the input's order, baked with the GI settings `gi`
// on one thread.
std::vector<BakedPoint> bakePoints(const zrtest::TempDir& dir, const std::string& name, const std::string& input,
    uint32_t sourceType, const std::function<void(GISettingsBase&)>& gi)
{
    std::vector<BakedPoint> points;
    ZRCComplexTypeInstantiator<ZRConfigBase> c;
    c.frameSettings.autoThreads.value = false;
    c.frameSettings.renderThreads.value = 1;
    c.giSettings.enableGI.value = true;
    gi(c.giSettings);
    c.pointCloudBakeSettings.pointCloudBakeComponents.indirectIllumination.value = true;
    ZRCComplexTypeInstantiator<PCBakeTargetBase> target;
    target.input.value = input;
    target.outputFile.value = "room.pc";
    target.sourceType.setValue(sourceType);
    c.pointCloudBakeSettings.targets.add(&target);
    const std::string config = dir.file(name + "-bake.xml");
    EXPECT_TRUE(writeConfigXML(config, c));
    std::vector<std::string> arguments = apptest::exampleSceneFiles();
    arguments.insert(arguments.end(), {"-pb", "-x", config, "-od", "out", "-o", name, "-q"});
    const apptest::ProgramRun run = apptest::runProgram(arguments, dir.path());
    EXPECT_EQ(run.status, 0) << run.output;
    FloatArrayPointCloud cloud(27);
    if (run.status != 0 || !loadPointCloud(dir.file("out/" + name + "_room.pc"), cloud)) {
        ADD_FAILURE() << "no cloud from " << name << "\n" << run.output;
        return points;
    }
    for (const PointSample* s : cloud.samples) {
        const auto* p = static_cast<const FloatArrayPointSample*>(s);
        points.push_back({p->position, p->normal, irradianceAlong(p->values, p->normal)});
    }
    return points;
}

void defaults(GISettingsBase&) {}

void monteCarlo(GISettingsBase& gi)
{
    gi.secondaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
    gi.mcDepth.value = 16;
}

// Every point within 10 % of what MonteCarlo reads, each side summed over
// the room's points baked in each of their 20 rotations of order. Every
// point sits in a corner of the room, where most of its gather rays run
// into the walls beside it and a few bright cells (the boxes' lit tops)
// carry much of the rest: a point's reading moves with the random sequence
// of its own gathers, which its place in the order picks, by 5 to 17 % (one
// standard deviation) through the cache as through MonteCarlo; a single
// bake's points read from -30 % to +41 % of MonteCarlo's, and neither more
// MonteCarlo rays nor more paths in the cache narrow that. Rotating the
// order gives each point 20 unrelated sequences on each side, the same set
// to both, and leaves the 20-point bake (its prepass and its cache) as it
// is. The prepass used to trace one path from each point: the cache held 19
// points, all at the bake points, the gathers that hit the walls read
// black, and the points read 1 to 3 % of what MonteCarlo reads.
TEST(PointBounce, AFewPointsReadTheBouncedLightMonteCarloReads)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    // The shape's order is the first rotation; its points give the files'.
    const std::vector<BakedPoint> room = bakePoints(dir, "cached0", "room", PCSourceEnum::Shape, defaults);
    ASSERT_EQ(room.size(), 20u);
    const size_t n = room.size();
    std::vector<double> cached(n, 0.0), reference(n, 0.0);
    for (size_t k = 0; k < n; ++k) {
        std::string input = "room";
        uint32_t source = PCSourceEnum::Shape;
        if (k > 0) {
            WexelPointCloud rotated;
            for (size_t j = 0; j < n; ++j) {
                const BakedPoint& p = room[(j + k) % n];
                rotated.addSample(p.position, uint32_t(j), p.normal);
            }
            input = dir.file("room" + std::to_string(k) + ".pc");
            ASSERT_TRUE(savePointCloud(input, rotated));
            source = PCSourceEnum::PointCloudFile;
        }
        const std::vector<BakedPoint> viaCache =
            k > 0 ? bakePoints(dir, "cached" + std::to_string(k), input, source, defaults) : room;
        const std::vector<BakedPoint> viaMonteCarlo =
            bakePoints(dir, "montecarlo" + std::to_string(k), input, source, monteCarlo);
        ASSERT_EQ(viaCache.size(), n);
        ASSERT_EQ(viaMonteCarlo.size(), n);
        for (size_t j = 0; j < n; ++j) {
            cached[(j + k) % n] += viaCache[j].value;
            reference[(j + k) % n] += viaMonteCarlo[j].value;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        const double ratio = cached[i] / reference[i];
        std::printf("point %2zu: %.4f, MonteCarlo %.4f (%+.1f %%)\n", i, cached[i] / double(n),
            reference[i] / double(n), 100.0 * (ratio - 1.0));
        EXPECT_GT(reference[i] / double(n), 0.05) << i;
        EXPECT_NEAR(ratio, 1.0, 0.10) << i;
    }
}

} // namespace
} // namespace zr
