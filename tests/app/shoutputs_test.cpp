// The light a point cloud bake's SH outputs read around a point, against
// its closed form: a 2 x 2 white (0.75) plane of 8 x 8 quads at z = 0,
// facing +z, alone under a constant sky of 1. A point on it sees the sky
// (1) above; below it, the plane (0.75, lit by the sky) in the directions
// that cross the plane and the sky in the others: all of them at an inner
// point, half at an edge point, a quarter at a corner. With f that share,
// the first coefficient is Y00 x 2 pi x (1 + 0.75 f + (1 - f)) and the
// vertical band-1 one 0.4886 x pi x (1 - 0.75 f - (1 - f)).
#include "../sceneio/meshfixture.h"
#include "examplebake.h"
#include "programrunner.h"

#include "pointcloud/arraysamples.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/samplekinds.h"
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

// The first and the vertical band-1 coefficient of a point that sees the
// plane in `share` of the directions below it.
double firstOf(double share)
{
    return 0.28209479 * 2.0 * M_PI * (1.0 + 0.75 * share + (1.0 - share));
}
double verticalOf(double share)
{
    return 0.48860251 * M_PI * (1.0 - 0.75 * share - (1.0 - share));
}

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

// The plane lit by the sky of the configuration (SkyLight, 1), or by an
// ENVIRONMENT light of the scene (Color and LowerColor 1) and no sky; its
// points made from the Shape, or read from a point cloud file that holds
// the same points.
enum class Lighting { Sky, EnvironmentLight };
enum class Source { Shape, PointCloudFile };

std::string planeScene(Lighting lighting)
{
    std::string scene = PLANE_SCENE;
    if (lighting == Lighting::EnvironmentLight) {
        scene.replace(scene.find("</ZRScene>"), std::string::npos,
            "<LightSource><Name>sky</Name><Type>ENVIRONMENT</Type><Color><r>1</r><g>1</g><b>1</b><a>1</a></Color>"
            "<LowerColor><r>1</r><g>1</g><b>1</b><a>1</a></LowerColor></LightSource>\n</ZRScene>\n");
    }
    return scene;
}

// The first and the vertical band-1 coefficient (red) of the plane's
// points of one kind, baked with the GI settings `gi` on one thread.
struct Points {
    std::vector<double> c0, vertical;
};
enum Kind { INNER, EDGE, CORNER, KINDS };

std::vector<Points> bakePlane(const zrtest::TempDir& dir, const std::string& name,
    const std::function<void(GISettingsBase&)>& gi, Lighting lighting = Lighting::Sky,
    Source source = Source::Shape)
{
    std::vector<Points> kinds(KINDS);
    const std::string scene = dir.write(name + ".xml", planeScene(lighting));
    const std::string mesh = dir.file("plane.qtm");
    const sceneiotest::MeshSpec spec = planeMesh();
    EXPECT_TRUE(sceneiotest::writeMesh(mesh, spec));
    ZRCComplexTypeInstantiator<ZRConfigBase> c;
    c.frameSettings.autoThreads.value = false;
    c.frameSettings.renderThreads.value = 1;
    c.giSettings.enableGI.value = true;
    gi(c.giSettings);
    if (lighting == Lighting::Sky) {
        c.environmentSettings.giEnvironment.setValue(EnvironmentType::SkyLight);
        c.environmentSettings.skyLightColor.value = Color(1.0f, 1.0f, 1.0f, 1.0f);
    }
    c.pointCloudBakeSettings.pointCloudBakeComponents.illumination.value = true;
    ZRCComplexTypeInstantiator<PCBakeTargetBase> target;
    target.input.value = "plane";
    target.outputFile.value = "sh.pc";
    target.sourceType.setValue(PCSourceEnum::Shape);
    if (source == Source::PointCloudFile) {
        WexelPointCloud points;
        for (uint32_t i = 0; i < spec.vertexCount(); ++i) {
            const float* v = &spec.vertices[size_t(i) * 16];
            points.addSample(Vec3<float>(v[0], v[1], v[2]), i, Vec3<float>(v[3], v[4], v[5]));
        }
        EXPECT_TRUE(savePointCloud(dir.file(name + "-points.pc"), points));
        target.input.value = dir.file(name + "-points.pc");
        target.sourceType.setValue(PCSourceEnum::PointCloudFile);
    }
    c.pointCloudBakeSettings.targets.add(&target);
    const std::string config = dir.file(name + "-bake.xml");
    EXPECT_TRUE(writeConfigXML(config, c));
    const apptest::ProgramRun run =
        apptest::runProgram({scene, mesh, "-pb", "-x", config, "-od", "out", "-o", name, "-q", "-d"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.output;
    FloatArrayPointCloud cloud(27);
    if (run.status != 0 || !loadPointCloud(dir.file("out/" + name + "_sh.pc"), cloud)) {
        ADD_FAILURE() << "no cloud from " << name << "\n" << run.output;
        return kinds;
    }
    for (const PointSample* s : cloud.samples) {
        const auto* p = static_cast<const FloatArrayPointSample*>(s);
        const int outer = int(std::fabs(p->position.x) > 0.99f) + int(std::fabs(p->position.y) > 0.99f);
        Points& points = kinds[outer == 0 ? INNER : (outer == 1 ? EDGE : CORNER)];
        points.c0.push_back(p->values[0]);
        points.vertical.push_back(p->values[2]);
    }
    return kinds;
}

double meanOf(const std::vector<double>& v)
{
    double sum = 0.0;
    for (double x : v) {
        sum += x;
    }
    return v.empty() ? 0.0 : sum / double(v.size());
}

// Every point against its closed form, through the path tracer cache and
// through MonteCarlo (which reads no cache), as secondaries and as primaries: the first coefficient of each
// point within 1 % (inner) or 2 % (edge, corner), the vertical band-1 one
// within 5 %, and the means of each kind within 2 %. The point prepass
// used to trace one path a point whose first bounce went to either side by
// chance: a point whose bounce went behind the plane left no deposit where
// it stands, so at edge points, whose gathers below the plane read the
// plane there, a quarter read about 2.64 (band 1 0.77); at corners 3.09.
TEST(SHOutputs, APlaneUnderTheSkyReadsItsClosedFormThroughEverySecondary)
{
    // `noise` widens the tolerances of single points and of the band-1
    // means: MonteCarlo as the primary traces one path from each gather
    // ray's hit, where the others read a smooth cache.
    const struct {
        const char* name;
        std::function<void(GISettingsBase&)> gi;
        double noise;
    } rows[] = {
        {"path tracer cache", [](GISettingsBase&) {}, 1.0},
        {"MonteCarlo", [](GISettingsBase& gi) { gi.secondaryIntegrator.setValue(LightIntegratorType::MonteCarlo); },
            1.0},
        // Under another primary integrator the gathers read at their hits
        // what that integrator holds there: MonteCarlo's paths, the path
        // tracer cache's bounced light beside the hit's own shading. They
        // used to read the secondary, and MonteCarlo over none read the
        // plane below black (c00 1.7725).
        {"MonteCarlo as the primary, no secondary",
            [](GISettingsBase& gi) {
                gi.primaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
                gi.secondaryIntegrator.setValue(LightIntegratorType::None);
            },
            10.0},
        {"PathTracer as the primary, no secondary",
            [](GISettingsBase& gi) {
                gi.primaryIntegrator.setValue(LightIntegratorType::PathTracer);
                gi.secondaryIntegrator.setValue(LightIntegratorType::None);
            },
            1.0},
    };
    const struct {
        const char* name;
        size_t count;
        double share, tolerance;
    } kinds[KINDS] = {{"inner", 49, 1.0, 0.01}, {"edge", 28, 0.5, 0.02}, {"corner", 4, 0.25, 0.02}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const std::vector<Points> points = bakePlane(dir, "plane", row.gi);
        for (int k = 0; k < KINDS; ++k) {
            SCOPED_TRACE(kinds[k].name);
            const Points& p = points[size_t(k)];
            ASSERT_EQ(p.c0.size(), kinds[k].count);
            const double C0 = firstOf(kinds[k].share), VERTICAL = verticalOf(kinds[k].share);
            for (size_t i = 0; i < p.c0.size(); ++i) {
                EXPECT_NEAR(p.c0[i], C0, row.noise * kinds[k].tolerance * C0) << i;
                EXPECT_NEAR(p.vertical[i], VERTICAL, row.noise * 0.05 * VERTICAL) << i;
            }
            const double c0 = meanOf(p.c0), vertical = meanOf(p.vertical);
            std::printf("%s, %s points: c0 %+.2f %%, vertical band 1 %+.2f %%\n", row.name, kinds[k].name,
                100.0 * (c0 / C0 - 1.0), 100.0 * (vertical / VERTICAL - 1.0));
            EXPECT_NEAR(c0, C0, 0.02 * C0);
            EXPECT_NEAR(vertical, VERTICAL, row.noise * 0.02 * VERTICAL);
        }
    }
}

// An ENVIRONMENT light of 1 up and down, the sky's blend 0.5 + 0.5 y^2 at
// a direction of height y, over the plane (which faces +z): an inner point
// sees it above, 4 pi / 3 over the half sphere (5 pi / 8 weighted by z),
// and below it the plane, which the light brings to 5 / 8 (the
// cosine-weighted mean about +z) and so 0.75 x 5 / 8 = 0.46875 bright. Its
// first coefficient is Y00 x (4 pi / 3 + 2 pi x 0.46875), its vertical
// band-1 one 0.4886 x (5 pi / 8 - pi x 0.46875). Such a light lights only
// the rays that leave the scene from a point it is linked to, which a
// point read from a point cloud file is through an instance of its own:
// the points of the file read what the Shape's read, under every primary
// integrator.
TEST(SHOutputs, APlaneUnderAnEnvironmentLightReadsItsClosedFormFromShapeAndFile)
{
    const double C0 = 0.28209479 * (4.0 * M_PI / 3.0 + 2.0 * M_PI * 0.46875);
    const double VERTICAL = 0.48860251 * (5.0 * M_PI / 8.0 - M_PI * 0.46875);
    const auto pairing = [](uint32_t primary, uint32_t secondary) {
        return [primary, secondary](GISettingsBase& gi) {
            gi.primaryIntegrator.setValue(primary);
            gi.secondaryIntegrator.setValue(secondary);
        };
    };
    using T = LightIntegratorType;
    const struct {
        const char* name;
        std::function<void(GISettingsBase&)> gi;
    } rows[] = {
        {"FinalGather over PathTracer", pairing(T::FinalGather, T::PathTracer)},
        {"FinalGather over MonteCarlo", pairing(T::FinalGather, T::MonteCarlo)},
        {"MonteCarlo over None", pairing(T::MonteCarlo, T::None)},
        {"MonteCarlo over PathTracer", pairing(T::MonteCarlo, T::PathTracer)},
        {"PathTracer over None", pairing(T::PathTracer, T::None)},
        {"None over PathTracer", pairing(T::None, T::PathTracer)},
    };
    for (const Source source : {Source::Shape, Source::PointCloudFile}) {
        for (const auto& row : rows) {
            const char* const from = source == Source::Shape ? "Shape" : "point cloud file";
            SCOPED_TRACE(std::string(row.name) + ", points from the " + from);
            zrtest::TempDir dir;
            ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
            const Points inner = bakePlane(dir, "plane", row.gi, Lighting::EnvironmentLight, source)[INNER];
            ASSERT_EQ(inner.c0.size(), 49u);
            const double c0 = meanOf(inner.c0), vertical = meanOf(inner.vertical);
            std::printf("%s, points from the %s: c0 %+.2f %%, vertical band 1 %+.2f %%\n", row.name, from,
                100.0 * (c0 / C0 - 1.0), 100.0 * (vertical / VERTICAL - 1.0));
            EXPECT_NEAR(c0, C0, 0.02 * C0);
            EXPECT_NEAR(vertical, VERTICAL, 0.1 * VERTICAL);
        }
    }
}

} // namespace
} // namespace zr
