// Every pairing of GI integrators a user can set, over the example room lit
// four ways, against MonteCarlo alone at mcDepth 16: each bake's bounced
// light is within what its estimator's own bias and noise allow, or the run
// says with a warning which light it leaves out. The lights: the area lamp
// sending photons of the power that carries its light, a point light whose
// photons carry no power (PhotonIntensity 0), a window light (no photons),
// a sky alone, and an ENVIRONMENT light alone (the same sky as a light of
// the scene, gathered at the default mcRays).
#include "roombake.h"
#include "roomtracer.h"

#include "pointcloud/arraysamples.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/samplekinds.h"
#include "schema/rnmsettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace zr {
namespace {

using T = LightIntegratorType;

// The bake's size and gathers: small, so that the whole table runs in
// seconds; the reference gathers more.
constexpr int SIZE = 32;
constexpr int RAYS = 32;
constexpr int REFERENCE_RAYS = 128;
constexpr int PHOTONS = 50000;
// The independent tracer's paths at each texel centre.
constexpr int TRACER_PATHS = 1024;

const char* nameOf(uint32_t type)
{
    switch (type) {
    case T::GlobalPhotonMap:
        return "GlobalPhotonMap";
    case T::DynamicPhotonMap:
        return "DynamicPhotonMap";
    case T::PathTracer:
        return "PathTracer";
    case T::FinalGather:
        return "FinalGather";
    case T::MonteCarlo:
        return "MonteCarlo";
    default:
        return "None";
    }
}

enum class Light { AreaWithPhotons, PointPhotonsWithoutPower, Window, Sky, EnvironmentLight };

const char* nameOf(Light light)
{
    switch (light) {
    case Light::AreaWithPhotons:
        return "area light with photons";
    case Light::PointPhotonsWithoutPower:
        return "point light, photons at PhotonIntensity 0";
    case Light::Window:
        return "window light";
    case Light::EnvironmentLight:
        return "ENVIRONMENT light";
    default:
        return "sky";
    }
}

// The room's lamp block, whole.
std::string lampBlock()
{
    const std::string room = zrtest::readFile(THEQUARN_EXAMPLES_DIR "/room.xml");
    const size_t from = room.find("\t<LightSource>");
    const std::string end = "\t</LightSource>\n";
    const size_t to = room.find(end, from);
    return from == std::string::npos || to == std::string::npos ? std::string() : room.substr(from, to + end.size() - from);
}

apptest::RoomEdits editsFor(Light light)
{
    const std::string photons = "<ShadowSamples>16</ShadowSamples><DiffusePhotons>" + std::to_string(PHOTONS) +
        "</DiffusePhotons>";
    switch (light) {
    case Light::AreaWithPhotons:
        // 2.5 pi squared: the photons' power is the lamp's light.
        return {{"<ShadowSamples>16</ShadowSamples>", photons + "<PhotonIntensity>24.674</PhotonIntensity>"}};
    case Light::PointPhotonsWithoutPower:
        return {{"<Type>AREA</Type>", "<Type>POINT</Type>"},
            {"<ShadowSamples>16</ShadowSamples>", photons + "<PhotonIntensity>0</PhotonIntensity>"},
            {"<c>0</c><c>0</c><c>1</c><c>1.99</c>", "<c>0</c><c>0</c><c>1</c><c>1.5</c>"}};
    case Light::Window:
        return {{"<Type>AREA</Type>", "<Type>WINDOW</Type>"}};
    case Light::EnvironmentLight:
        // The room laid open under the sky: turned and flattened into a
        // 10 x 10 floor (its back wall) with rims 0.2 high, the boxes on it.
        return {{lampBlock(), "\t<LightSource><Name>sky</Name><Type>ENVIRONMENT</Type>"
                              "<Color><r>0.5</r><g>0.5</g><b>0.5</b><a>1</a></Color>"
                              "<LowerColor><r>0.5</r><g>0.5</g><b>0.5</b><a>1</a></LowerColor></LightSource>\n"},
            {"<Shape>room</Shape>\n\t\t<ObjectToWorld>\n"
             "\t\t\t<r><c>1</c><c>0</c><c>0</c><c>0</c></r>\n\t\t\t<r><c>0</c><c>1</c><c>0</c><c>0</c></r>\n"
             "\t\t\t<r><c>0</c><c>0</c><c>1</c><c>0</c></r>",
                "<Shape>room</Shape>\n\t\t<ObjectToWorld>\n"
                "\t\t\t<r><c>5</c><c>0</c><c>0</c><c>0</c></r>\n\t\t\t<r><c>0</c><c>0</c><c>0.1</c><c>0.1</c></r>\n"
                "\t\t\t<r><c>0</c><c>-5</c><c>0</c><c>5</c></r>"}};
    default:
        return {{lampBlock(), ""}};
    }
}

// The room of `light` as the independent tracer sees it.
roomtracer::Tracer tracerFor(Light light)
{
    using roomtracer::Matrix;
    using roomtracer::Sky;
    const Matrix lamp = {{{0, 0.25, 0, 0}, {0, 0, 1, 1.99}, {0.25, 0, 0, 0}}};
    const Matrix point = {{{0, 0.25, 0, 0}, {0, 0, 1, 1.5}, {0.25, 0, 0, 0}}};
    const Matrix tray = {{{5, 0, 0, 0}, {0, 0, 0.1, 0.1}, {0, -5, 0, 5}}};
    switch (light) {
    case Light::AreaWithPhotons:
        return roomtracer::Tracer(roomtracer::exampleFaces(), {{roomtracer::Light::Area, lamp, 4.0}}, Sky());
    case Light::PointPhotonsWithoutPower:
        return roomtracer::Tracer(roomtracer::exampleFaces(), {{roomtracer::Light::Point, point, 4.0}}, Sky());
    case Light::Window:
        return roomtracer::Tracer(roomtracer::exampleFaces(), {{roomtracer::Light::Window, lamp, 4.0}}, Sky());
    case Light::Sky:
        return roomtracer::Tracer(roomtracer::exampleFaces(), {}, Sky::constant(0.5));
    default:
        return roomtracer::Tracer(roomtracer::exampleFaces(tray), {}, Sky::environmentLight(0.5, 0.5));
    }
}

// Each face of the reference bake (MonteCarlo alone) against the tracer at
// the centres of the face's texels: within four standard errors of both
// and `bias` of the face.
void checkAgainstTheIndependentTracer(Light light, const apptest::RoomBake& bake, double bias)
{
    const std::vector<apptest::ChartMean> charts = apptest::chartMeans(bake);
    ASSERT_EQ(charts.size(), 15u) << "the light map is not laid out as the example's";
    const roomtracer::Tracer tracer = tracerFor(light);
    roomtracer::Random random(20261217);
    const int side = charts[0].side, paths = TRACER_PATHS;
    for (size_t f = 0; f < charts.size(); ++f) {
        const roomtracer::Face& face = tracer.faces[f];
        double sum = 0.0, squares = 0.0;
        for (int j = 0; j < side; ++j) {
            for (int i = 0; i < side; ++i) {
                const roomtracer::V x = face.at((i + 0.5) / side, (j + 0.5) / side);
                for (int k = 0; k < paths; ++k) {
                    const double v = tracer.incoming(x, roomtracer::Tracer::cosineAbout(face.n, random), random);
                    sum += v;
                    squares += v * v;
                }
            }
        }
        const double n = double(side) * side * paths;
        const double mean = sum / n, error = std::sqrt(std::max(0.0, squares / n - mean * mean) / n);
        const double both = std::sqrt(error * error + charts[f].standardError * charts[f].standardError);
        std::printf("  face %2zu: %.5f, independent tracer %.5f (%+.1f %%, standard errors %.1f %% and %.1f %%)\n",
            f, charts[f].mean, mean, 100.0 * (charts[f].mean / mean - 1.0), 100.0 * charts[f].standardError / mean,
            100.0 * error / mean);
        EXPECT_NEAR(charts[f].mean, mean, bias * mean + 4.0 * both) << "face " << f;
    }
}

// A row of the table: the pairing, and what the run must do with the
// light: come within `bias` (the estimator's own, as a fraction of the
// reference) and four standard errors of the reference, or warn with a line
// holding `warning`.
struct Row {
    uint32_t primary, secondary;
    bool minDepthZero;
    double bias;
    const char* warning;
};

const char* const PHOTON_MAP_PRIMARY = "GlobalPhotonMap as the primary integrator holds no light of";
const char* const GATHER_OVER_MAP = "the final gather over it holds only their first bounce";
const char* const DYNAMIC_PRIMARY = "DynamicPhotonMap as the primary integrator lights the scene by a light of its own";
const char* const GATHER_OVER_DYNAMIC = "the final gather reads nothing from secondaryIntegrator DynamicPhotonMap";
const char* const MONTECARLO_OVER_DYNAMIC = "MonteCarlo completes no path from secondaryIntegrator DynamicPhotonMap";
const char* const FIRST_BOUNCE = "the final gather holds only the first bounce of the light";
const char* const DEPTH_RAISED = "globalPhotonMapMinDepth = 0, using 1";

// The rows for a light: what each pairing holds of it.
std::vector<Row> rowsFor(Light light)
{
    const bool mapHolds = light == Light::AreaWithPhotons;
    const char* const mapPrimary = mapHolds ? nullptr : PHOTON_MAP_PRIMARY;
    const char* const gatherOverMap = mapHolds ? nullptr : GATHER_OVER_MAP;
    return {
        {T::MonteCarlo, T::None, false, 0.0, nullptr},
        {T::MonteCarlo, T::PathTracer, false, 0.10, nullptr},
        {T::MonteCarlo, T::GlobalPhotonMap, false, 0.15, nullptr},
        {T::MonteCarlo, T::GlobalPhotonMap, true, 0.15, nullptr},
        {T::MonteCarlo, T::DynamicPhotonMap, false, 0.0, MONTECARLO_OVER_DYNAMIC},
        {T::FinalGather, T::None, false, 0.0, FIRST_BOUNCE},
        {T::FinalGather, T::PathTracer, false, 0.25, nullptr},
        {T::FinalGather, T::GlobalPhotonMap, false, 0.25, gatherOverMap},
        {T::FinalGather, T::GlobalPhotonMap, true, 0.25, gatherOverMap},
        {T::FinalGather, T::DynamicPhotonMap, false, 0.0, GATHER_OVER_DYNAMIC},
        {T::FinalGather, T::MonteCarlo, false, 0.25, nullptr},
        {T::PathTracer, T::None, false, 0.25, nullptr},
        {T::PathTracer, T::PathTracer, false, 0.25, nullptr},
        {T::PathTracer, T::GlobalPhotonMap, false, 0.25, nullptr},
        {T::PathTracer, T::DynamicPhotonMap, false, 0.25, nullptr},
        {T::GlobalPhotonMap, T::None, false, 0.25, mapPrimary},
        {T::GlobalPhotonMap, T::PathTracer, false, 0.25, mapPrimary},
        {T::GlobalPhotonMap, T::GlobalPhotonMap, false, 0.25, mapPrimary},
        {T::GlobalPhotonMap, T::GlobalPhotonMap, true, 0.25, mapPrimary},
        {T::GlobalPhotonMap, T::DynamicPhotonMap, false, 0.25, mapPrimary},
        {T::None, T::PathTracer, false, 0.25, nullptr},
        {T::None, T::GlobalPhotonMap, false, 0.25, mapPrimary},
        {T::None, T::DynamicPhotonMap, false, 0.0, DYNAMIC_PRIMARY},
    };
}

// The rays of a row's gathers: the ENVIRONMENT light's at the default
// mcRays, where a gather that found the environment only after its first
// hit read low.
int raysFor(Light light)
{
    return light == Light::EnvironmentLight ? ZRCComplexTypeInstantiator<GISettingsBase>().mcRays.value : RAYS;
}

bool hasWarning(const std::string& log, const char* fragment)
{
    size_t at = 0;
    while ((at = log.find("[WARNING]", at)) != std::string::npos) {
        const size_t end = log.find('\n', at);
        if (log.substr(at, end - at).find(fragment) != std::string::npos) {
            return true;
        }
        at = end;
    }
    return false;
}

class LightAccountTable : public ::testing::TestWithParam<Light> {};

TEST_P(LightAccountTable, EveryPairingHoldsTheLightOrSaysWhichItLeavesOut)
{
    const Light light = GetParam();
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::string scene = apptest::writeRoom(dir, "room.xml", editsFor(light));
    const auto environment = [light](ZRConfigBase& c) {
        if (light == Light::Sky) {
            c.environmentSettings.giEnvironment.setValue(EnvironmentType::SkyLight);
            c.environmentSettings.skyLightColor.value = Color(0.5f, 0.5f, 0.5f, 1.0f);
        }
    };
    const apptest::RoomBake reference = apptest::bakeRoom(dir, scene, "reference", [&](ZRConfigBase& c) {
        environment(c);
        c.giSettings.mcDepth.value = 16;
        c.giSettings.mcRays.value = REFERENCE_RAYS;
    }, SIZE);
    ASSERT_EQ(reference.status, 0) << reference.log;
    ASSERT_GT(reference.mean, 0.0);
    std::printf("%s: MonteCarlo alone at mcDepth 16 %.5f (standard error %.2f %%)\n", nameOf(light), reference.mean,
        100.0 * reference.standardError / reference.mean);
    checkAgainstTheIndependentTracer(light, reference, 0.03);
    int index = 0;
    for (const Row& row : rowsFor(light)) {
        const std::string what = std::string(nameOf(row.primary)) + " over " + nameOf(row.secondary) +
            (row.minDepthZero ? ", min depth 0" : "");
        SCOPED_TRACE(what);
        const apptest::RoomBake bake =
            apptest::bakeRoom(dir, scene, "row" + std::to_string(index++), [&](ZRConfigBase& c) {
                environment(c);
                c.giSettings.primaryIntegrator.setValue(row.primary);
                c.giSettings.secondaryIntegrator.setValue(row.secondary);
                c.giSettings.mcRays.value = raysFor(light);
                c.giSettings.fgRays.value = 2 * raysFor(light);
                c.giSettings.fgUseCache.setValue(FinalGatherCacheType::Off);
                c.giSettings.dynamicPhotonMapTotalPhotons.value = 20000;
                if (row.minDepthZero) {
                    c.giSettings.globalPhotonMapOverrideMinDepth.value = true;
                    c.giSettings.globalPhotonMapMinDepth.value = 0;
                }
            }, SIZE);
        ASSERT_EQ(bake.status, 0) << bake.log;
        const double error =
            std::sqrt(bake.standardError * bake.standardError + reference.standardError * reference.standardError);
        const bool warned = row.warning && hasWarning(bake.log, row.warning);
        std::printf("%-45s %+7.1f %% (standard error %.1f %%)%s\n", what.c_str(),
            100.0 * (bake.mean / reference.mean - 1.0), 100.0 * error / reference.mean, warned ? ", warned" : "");
        if (row.minDepthZero) {
            EXPECT_TRUE(hasWarning(bake.log, DEPTH_RAISED)) << bake.log;
        }
        if (row.warning) {
            EXPECT_TRUE(warned) << bake.log;
        } else {
            EXPECT_FALSE(hasWarning(bake.log, "GI: ")) << bake.log;
            EXPECT_NEAR(bake.mean, reference.mean, row.bias * reference.mean + 4.0 * error);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lights, LightAccountTable,
    ::testing::Values(Light::AreaWithPhotons, Light::PointPhotonsWithoutPower, Light::Window, Light::Sky,
        Light::EnvironmentLight),
    [](const ::testing::TestParamInfo<Light>& info) {
        switch (info.param) {
        case Light::AreaWithPhotons:
            return std::string("AreaLightWithPhotons");
        case Light::PointPhotonsWithoutPower:
            return std::string("PointLightPhotonsWithoutPower");
        case Light::Window:
            return std::string("WindowLight");
        case Light::EnvironmentLight:
            return std::string("EnvironmentLight");
        default:
            return std::string("Sky");
        }
    });

// The outputs that gather at their own points and read the light at their
// rays' hits: a point cloud bake's SH coefficients (-pb) and the RNM pass.
// Under every pairing, lit by the lamp (whose light every pairing but the
// ones that warn holds), against the same output of MonteCarlo alone at
// mcDepth 16. Their hits hold what the texture bake holds under the same
// pairing; they used to read the secondary there, which left out the first
// bounce under PathTracer as the primary, None over PathTracer and
// MonteCarlo with no secondary, and every bounce past the first under the
// final gather without its cache over MonteCarlo.
enum class Output { PointBake, Rnm };

// The first SH coefficient (red) of 32 points in the air over the boxes,
// each beside a twin 0.02 away whose difference gives the noise; the RNM
// pass's first basis direction (red) over the light map's covered texels.
struct OutputBake {
    double mean = 0.0, standardError = 0.0;
    int status = -1;
    std::string log;
};

OutputBake bakeOutput(const zrtest::TempDir& dir, const std::string& scene, const std::string& name, Output output,
    const std::function<void(ZRConfigBase&)>& edit)
{
    OutputBake m;
    if (output == Output::Rnm) {
        const apptest::RoomBake bake = apptest::bakeRoom(dir, scene, name, [&](ZRConfigBase& c) {
            c.textureBakeSettings.renderComponents.rnm.value = true;
            c.textureBakeSettings.renderComponents.rnmSettings.components.setValue(RNMComponents::IndirectLight);
            c.textureBakeSettings.renderComponents.rnmSettings.samples.value = 100;
            edit(c);
        }, SIZE, "tpRnm 0");
        m.mean = bake.mean;
        m.standardError = bake.standardError;
        m.status = bake.status;
        m.log = bake.log;
        return m;
    }
    const std::string points = dir.file("points.pc");
    struct stat seen;
    if (stat(points.c_str(), &seen) != 0) {
        WexelPointCloud cloud;
        uint32_t index = 0;
        for (const float y : {1.4f, 1.7f}) {
            for (const float x : {-0.6f, -0.2f, 0.2f, 0.6f}) {
                for (const float z : {-0.6f, -0.2f, 0.2f, 0.6f}) {
                    for (const float twin : {0.0f, 0.02f}) {
                        cloud.addSample(Vec3<float>(x + twin, y, z), index++, Vec3<float>(0.0f, 1.0f, 0.0f));
                    }
                }
            }
        }
        EXPECT_TRUE(savePointCloud(points, cloud));
    }
    const std::string config = apptest::writeExampleBake(dir, name + ".xml", [&](ZRConfigBase& c) {
        c.frameSettings.renderType.setValue(RenderType::PointCloudBake);
        c.frameSettings.autoThreads.value = false;
        c.frameSettings.renderThreads.value = 1;
        c.giSettings.enableGI.value = true;
        c.giSettings.primaryIntegrator.setValue(T::MonteCarlo);
        c.giSettings.secondaryIntegrator.setValue(T::None);
        c.pointCloudBakeSettings.pointCloudBakeComponents.indirectIllumination.value = true;
        ZRCComplexTypeInstantiator<PCBakeTargetBase> target;
        target.input.value = points;
        target.outputFile.value = "points.pc";
        target.sourceType.setValue(PCSourceEnum::PointCloudFile);
        c.pointCloudBakeSettings.targets.add(&target);
        edit(c);
    });
    std::vector<std::string> args = apptest::exampleSceneFiles();
    args[0] = scene;
    args.insert(args.end(), {"-pb", "-x", config, "-od", "out", "-o", name, "-q", "-d"});
    const apptest::ProgramRun run = apptest::runProgram(args, dir.path());
    m.status = run.status;
    m.log = run.output;
    FloatArrayPointCloud cloud(27);
    if (run.status != 0 || !loadPointCloud(dir.file("out/" + name + "_points.pc"), cloud)) {
        m.status = run.status != 0 ? run.status : -1;
        return m;
    }
    std::vector<double> values(cloud.samples.size());
    for (const PointSample* s : cloud.samples) {
        const auto* p = static_cast<const FloatArrayPointSample*>(s);
        if (p->index < values.size()) {
            values[p->index] = p->values[0];
        }
    }
    double sum = 0.0, differences = 0.0;
    for (size_t i = 0; i + 1 < values.size(); i += 2) {
        sum += values[i] + values[i + 1];
        differences += (values[i] - values[i + 1]) * (values[i] - values[i + 1]);
    }
    const double n = double(values.size());
    m.mean = sum / n;
    m.standardError = std::sqrt(differences / n) / std::sqrt(n);
    return m;
}

class LightAccountOutputs : public ::testing::TestWithParam<Output> {};

TEST_P(LightAccountOutputs, EveryPairingHoldsTheLightAtTheOutputsHits)
{
    const Output output = GetParam();
    const Light light = Light::AreaWithPhotons;
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::string scene = apptest::writeRoom(dir, "room.xml", editsFor(light));
    const OutputBake reference = bakeOutput(dir, scene, "reference", output, [&](ZRConfigBase& c) {
        c.giSettings.mcDepth.value = 16;
    });
    ASSERT_EQ(reference.status, 0) << reference.log;
    ASSERT_GT(reference.mean, 0.0);
    std::printf("%s: MonteCarlo alone at mcDepth 16 %.5f (standard error %.2f %%)\n",
        output == Output::Rnm ? "RNM" : "point bake", reference.mean, 100.0 * reference.standardError / reference.mean);
    int index = 0;
    for (const Row& row : rowsFor(light)) {
        const std::string what = std::string(nameOf(row.primary)) + " over " + nameOf(row.secondary) +
            (row.minDepthZero ? ", min depth 0" : "");
        SCOPED_TRACE(what);
        const OutputBake bake = bakeOutput(dir, scene, "row" + std::to_string(index++), output, [&](ZRConfigBase& c) {
            c.giSettings.primaryIntegrator.setValue(row.primary);
            c.giSettings.secondaryIntegrator.setValue(row.secondary);
            c.giSettings.mcRays.value = RAYS;
            c.giSettings.fgRays.value = 2 * RAYS;
            c.giSettings.fgUseCache.setValue(FinalGatherCacheType::Off);
            c.giSettings.dynamicPhotonMapTotalPhotons.value = 20000;
            if (row.minDepthZero) {
                c.giSettings.globalPhotonMapOverrideMinDepth.value = true;
                c.giSettings.globalPhotonMapMinDepth.value = 0;
            }
        });
        ASSERT_EQ(bake.status, 0) << bake.log;
        const double error =
            std::sqrt(bake.standardError * bake.standardError + reference.standardError * reference.standardError);
        const bool warned = row.warning && hasWarning(bake.log, row.warning);
        std::printf("%-45s %+7.1f %% (standard error %.1f %%)%s\n", what.c_str(),
            100.0 * (bake.mean / reference.mean - 1.0), 100.0 * error / reference.mean, warned ? ", warned" : "");
        if (row.warning) {
            EXPECT_TRUE(warned) << bake.log;
        } else {
            EXPECT_FALSE(hasWarning(bake.log, "GI: ")) << bake.log;
            EXPECT_NEAR(bake.mean, reference.mean, row.bias * reference.mean + 4.0 * error);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, LightAccountOutputs, ::testing::Values(Output::PointBake, Output::Rnm),
    [](const ::testing::TestParamInfo<Output>& info) {
        return std::string(info.param == Output::Rnm ? "Rnm" : "PointBake");
    });

} // namespace
} // namespace zr
