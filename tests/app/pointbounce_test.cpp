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

// The red irradiance of the light bounced onto the room's vertices along
// their normals, point by point, baked with the GI settings `gi` on one
// thread.
std::vector<float> bakeRoom(const zrtest::TempDir& dir, const std::string& name,
    const std::function<void(GISettingsBase&)>& gi)
{
    std::vector<float> values;
    ZRCComplexTypeInstantiator<ZRConfigBase> c;
    c.frameSettings.autoThreads.value = false;
    c.frameSettings.renderThreads.value = 1;
    c.giSettings.enableGI.value = true;
    gi(c.giSettings);
    c.pointCloudBakeSettings.pointCloudBakeComponents.indirectIllumination.value = true;
    ZRCComplexTypeInstantiator<PCBakeTargetBase> target;
    target.input.value = "room";
    target.outputFile.value = "room.pc";
    target.sourceType.setValue(PCSourceEnum::Shape);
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
        return values;
    }
    for (const PointSample* s : cloud.samples) {
        const auto* p = static_cast<const FloatArrayPointSample*>(s);
        values.push_back(float(irradianceAlong(p->values, p->normal)));
    }
    return values;
}

// Every point within half of what MonteCarlo reads, and the points' mean
// ratio within 10 %. Every point sits in a corner of the room, where most
// of its gather rays run into the walls beside it and a few bright cells
// (the boxes' lit tops) carry much of the rest: a point's reading moves by
// up to a third with the random sequence of its own gathers, through the
// cache as through MonteCarlo, whichever reads the hits. Averaged over
// four sequences the two agree within 10 % at 19 of the 20 points; one
// sequence each, as here, from -21 % to +34 %. The prepass used to trace one
// path from each point: the cache held 19 points, all at the bake points,
// the gathers that hit the walls read black, and the points read 1 to 3 %
// of what MonteCarlo reads.
TEST(PointBounce, AFewPointsReadTheBouncedLightMonteCarloReads)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::vector<float> cached = bakeRoom(dir, "cached", [](GISettingsBase&) {});
    const std::vector<float> reference = bakeRoom(dir, "montecarlo", [](GISettingsBase& gi) {
        gi.secondaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
        gi.mcDepth.value = 16;
    });
    ASSERT_EQ(cached.size(), 20u);
    ASSERT_EQ(reference.size(), cached.size());
    double ratios = 0.0;
    for (size_t i = 0; i < cached.size(); ++i) {
        const double ratio = double(cached[i]) / double(reference[i]);
        std::printf("point %2zu: %.4f, MonteCarlo %.4f (%+.1f %%)\n", i, cached[i], reference[i], 100.0 * (ratio - 1.0));
        EXPECT_GT(reference[i], 0.05f) << i;
        EXPECT_NEAR(ratio, 1.0, 0.5) << i;
        ratios += ratio;
    }
    const double mean = ratios / double(cached.size());
    std::printf("mean ratio %.3f\n", mean);
    EXPECT_NEAR(mean, 1.0, 0.10);
}

} // namespace
} // namespace zr
