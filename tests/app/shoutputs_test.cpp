// The light a point cloud bake's SH outputs read around a point, against
// its closed form: a 2 x 2 white (0.75) plane of 8 x 8 quads at z = 0,
// facing +z, alone under a constant sky of 1. A point on it sees the sky
// (1) above and the plane (0.75, lit by the sky) below, so the first
// coefficient is Y00 x 2 pi x (1 + 0.75) and the vertical band-1 one
// 0.4886 x pi x (1 - 0.75).
#include "../sceneio/meshfixture.h"
#include "examplebake.h"
#include "programrunner.h"

#include "pointcloud/arraysamples.h"
#include "pointcloud/pointcloudfile.h"
#include "schema/environmentsettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zr {
namespace {

const double C0 = 0.28209479 * 2.0 * M_PI * (1.0 + 0.75);
const double VERTICAL = 0.48860251 * M_PI * (1.0 - 0.75);

sceneiotest::MeshSpec planeMesh()
{
    sceneiotest::MeshSpec spec;
    spec.name = "plane";
    spec.uvSetNames = {"map1"};
    const int quads = 8;
    for (int j = 0; j <= quads; ++j) {
        for (int i = 0; i <= quads; ++i) {
            const float x = -1.0f + 2.0f * float(i) / quads, y = -1.0f + 2.0f * float(j) / quads;
            spec.addVertex(x, y, 0.0f, 0.0f, 0.0f, 1.0f);
            spec.uvs.push_back(0.5f * (x + 1.0f));
            spec.uvs.push_back(0.5f * (y + 1.0f));
        }
    }
    spec.groups.push_back({"white", sceneiotest::gridIndices(uint32_t(quads), uint32_t(quads))});
    spec.boundsMin[0] = spec.boundsMin[1] = -1.0f;
    spec.boundsMax[0] = spec.boundsMax[1] = 1.0f;
    spec.boundsMin[2] = spec.boundsMax[2] = 0.0f;
    return spec;
}

const char* const PLANE_SCENE = "<?xml version=\"1.0\"?>\n<ZRScene>\n"
                                "<Material><Name>white</Name><Diffuse><Color><r>0.75</r><g>0.75</g><b>0.75</b>"
                                "<a>1</a></Color><Scale>1</Scale></Diffuse></Material>\n"
                                "<Instance><Name>plane</Name><Shape>plane</Shape><ObjectToWorld>"
                                "<r><c>1</c><c>0</c><c>0</c><c>0</c></r><r><c>0</c><c>1</c><c>0</c><c>0</c></r>"
                                "<r><c>0</c><c>0</c><c>1</c><c>0</c></r><r><c>0</c><c>0</c><c>0</c><c>1</c></r>"
                                "</ObjectToWorld></Instance>\n</ZRScene>\n";

// The first and the vertical band-1 coefficient (red) at the plane's inner
// points, baked with the GI settings `gi` on one thread.
struct InnerPoints {
    std::vector<double> c0, vertical;
};

InnerPoints bakePlane(const zrtest::TempDir& dir, const std::string& name,
    const std::function<void(GISettingsBase&)>& gi)
{
    InnerPoints inner;
    const std::string scene = dir.write(name + ".xml", PLANE_SCENE);
    const std::string mesh = dir.file("plane.qtm");
    EXPECT_TRUE(sceneiotest::writeMesh(mesh, planeMesh()));
    ZRCComplexTypeInstantiator<ZRConfigBase> c;
    c.frameSettings.autoThreads.value = false;
    c.frameSettings.renderThreads.value = 1;
    c.giSettings.enableGI.value = true;
    gi(c.giSettings);
    c.environmentSettings.giEnvironment.setValue(EnvironmentType::SkyLight);
    c.environmentSettings.skyLightColor.value = Color(1.0f, 1.0f, 1.0f, 1.0f);
    c.pointCloudBakeSettings.pointCloudBakeComponents.illumination.value = true;
    ZRCComplexTypeInstantiator<PCBakeTargetBase> target;
    target.input.value = "plane";
    target.outputFile.value = "sh.pc";
    target.sourceType.setValue(PCSourceEnum::Shape);
    c.pointCloudBakeSettings.targets.add(&target);
    const std::string config = dir.file(name + "-bake.xml");
    EXPECT_TRUE(writeConfigXML(config, c));
    const apptest::ProgramRun run =
        apptest::runProgram({scene, mesh, "-pb", "-x", config, "-od", "out", "-o", name, "-q", "-d"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.output;
    FloatArrayPointCloud cloud(27);
    if (run.status != 0 || !loadPointCloud(dir.file("out/" + name + "_sh.pc"), cloud)) {
        ADD_FAILURE() << "no cloud from " << name << "\n" << run.output;
        return inner;
    }
    for (const PointSample* s : cloud.samples) {
        const auto* p = static_cast<const FloatArrayPointSample*>(s);
        if (std::fabs(p->position.x) < 0.99f && std::fabs(p->position.y) < 0.99f) {
            inner.c0.push_back(p->values[0]);
            inner.vertical.push_back(p->values[2]);
        }
    }
    return inner;
}

double meanOf(const std::vector<double>& v)
{
    double sum = 0.0;
    for (double x : v) {
        sum += x;
    }
    return v.empty() ? 0.0 : sum / double(v.size());
}

TEST(SHOutputs, APlaneUnderTheSkyReadsItsClosedFormThroughEverySecondary)
{
    const struct {
        const char* name;
        std::function<void(GISettingsBase&)> gi;
    } rows[] = {
        {"path tracer cache", [](GISettingsBase&) {}},
        {"MonteCarlo", [](GISettingsBase& gi) { gi.secondaryIntegrator.setValue(LightIntegratorType::MonteCarlo); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const InnerPoints inner = bakePlane(dir, "plane", row.gi);
        ASSERT_EQ(inner.c0.size(), 49u);
        const double c0 = meanOf(inner.c0), vertical = meanOf(inner.vertical);
        std::printf("%s: c0 %+.2f %%, vertical band 1 %+.2f %%\n", row.name, 100.0 * (c0 / C0 - 1.0),
            100.0 * (vertical / VERTICAL - 1.0));
        EXPECT_NEAR(c0, C0, 0.01 * C0);
        EXPECT_NEAR(vertical, VERTICAL, 0.05 * VERTICAL);
    }
}

} // namespace
} // namespace zr
