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

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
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

enum class Light {
    AreaWithPhotons,
    PointPhotonsWithoutPower,
    Window,
    Sky,
    EnvironmentLight,
    AreaLinkedInclusive,
    AreaLinkedExclusive,
    SpotLinkedInclusive,
    SpotLinkedExclusive,
    EmissiveBox,
    DirectScaleHalf,
    IndirectScaleHalf,
};

// Light links, emission and per-light scales. The lamp sends photons of the
// power that carries its light in each, and is linked away from some
// instances: INCLUSIVE of the boxes alone, or EXCLUSIVE of the room (each
// instance taking every light): the room's walls, floor and ceiling get
// none of its direct light. As a spot light straight down, a cone of 120
// degrees with the inverse square and photons at the PhotonIntensity that
// matches its light (4 pi squared / 12 times (1 - cos 60) / 2), over a
// slab hung under it (the short box's mesh, 1 x 0.03 x 1 at 1.5) that it
// does not light, INCLUSIVE of the room and the boxes or EXCLUSIVE of the
// slab: the slab gets none of its direct light and casts none of its
// shadow. Or the short
// box glows (emission 1) under the lamp; or the lamp's DirectLightScale or
// IndirectLightScale is 0.5.
const char* linkEmissionOrScaleName(Light light)
{
    switch (light) {
    case Light::AreaLinkedInclusive:
        return "area light linked INCLUSIVE of the boxes";
    case Light::AreaLinkedExclusive:
        return "area light linked EXCLUSIVE of the room";
    case Light::SpotLinkedInclusive:
        return "spot light linked INCLUSIVE of the room and the boxes";
    case Light::SpotLinkedExclusive:
        return "spot light linked EXCLUSIVE of a slab";
    case Light::EmissiveBox:
        return "area light and an emissive box";
    case Light::DirectScaleHalf:
        return "area light, DirectLightScale 0.5";
    case Light::IndirectScaleHalf:
        return "area light, IndirectLightScale 0.5";
    default:
        return nullptr;
    }
}

const char* const LAMP_PHOTONS =
    "<ShadowSamples>16</ShadowSamples><DiffusePhotons>50000</DiffusePhotons><PhotonIntensity>24.674</PhotonIntensity>";
const char* const LINKED_TO_BOXES = "<LightLinkMode>INCLUSIVE</LightLinkMode>"
                                    "<LightLinkedInstances><element>tallBox</element><element>shortBox</element>"
                                    "</LightLinkedInstances>";
const char* const LINKED_AWAY_FROM_ROOM =
    "<LightLinkMode>EXCLUSIVE</LightLinkMode><LightLinkedInstances><element>room</element></LightLinkedInstances>";
const char* const LINKED_TO_ALL_BUT_SLAB = "<LightLinkMode>INCLUSIVE</LightLinkMode><LightLinkedInstances>"
                                          "<element>room</element><element>tallBox</element>"
                                          "<element>shortBox</element></LightLinkedInstances>";
const char* const LINKED_AWAY_FROM_SLAB =
    "<LightLinkMode>EXCLUSIVE</LightLinkMode><LightLinkedInstances><element>slab</element></LightLinkedInstances>";

// Each instance takes every light, so that a light's own EXCLUSIVE list
// decides.
apptest::RoomEdits everyInstanceTakesEveryLight()
{
    apptest::RoomEdits edits;
    for (const char* name : {"room", "tallBox", "shortBox"}) {
        const std::string tag = std::string("<Name>") + name + "</Name>";
        edits.emplace_back(tag, tag + "<LightLinkMode>EXCLUSIVE</LightLinkMode>");
    }
    return edits;
}

// The slab under the spot light, an instance of the short box's mesh (0.6
// wide, 0.6 high) in the link mode `mode` (none given: NONE).
std::pair<std::string, std::string> slabUnderTheLamp(const std::string& mode)
{
    return {"</ZRScene>",
        "\t<Instance><Name>slab</Name>" + mode +
            "<Shape>shortBox</Shape><ObjectToWorld><r><c>1.6667</c><c>0</c><c>0</c><c>0</c></r>"
            "<r><c>0</c><c>0.05</c><c>0</c><c>1.5</c></r><r><c>0</c><c>0</c><c>1.6667</c><c>0</c></r>"
            "<r><c>0</c><c>0</c><c>0</c><c>1</c></r></ObjectToWorld></Instance>\n</ZRScene>"};
}

std::string spotLamp(const std::string& links)
{
    return "\t<LightSource>\n\t\t<Name>ceilingLight</Name><Type>SPOT</Type>"
           "<Color><r>4</r><g>4</g><b>4</b><a>1</a></Color><FalloffExponent>2</FalloffExponent>"
           "<DecayClampToOne>false</DecayClampToOne><SpotLightConeAngle>120</SpotLightConeAngle>"
           "<DiffusePhotons>50000</DiffusePhotons><PhotonIntensity>0.822467</PhotonIntensity>" +
        links +
        "<ObjectToWorld><r><c>1</c><c>0</c><c>0</c><c>0</c></r><r><c>0</c><c>1</c><c>0</c><c>1.9</c></r>"
        "<r><c>0</c><c>0</c><c>1</c><c>0</c></r><r><c>0</c><c>0</c><c>0</c><c>1</c></r></ObjectToWorld>\n"
        "\t</LightSource>\n";
}

std::string lampBlock();

apptest::RoomEdits linkEmissionOrScaleEdits(Light light)
{
    const std::string lamp = "<ShadowSamples>16</ShadowSamples>";
    apptest::RoomEdits edits;
    switch (light) {
    case Light::AreaLinkedInclusive:
        return {{lamp, LAMP_PHOTONS + std::string(LINKED_TO_BOXES)}};
    case Light::AreaLinkedExclusive:
        edits = everyInstanceTakesEveryLight();
        edits.emplace_back(lamp, LAMP_PHOTONS + std::string(LINKED_AWAY_FROM_ROOM));
        return edits;
    case Light::SpotLinkedInclusive:
        return {{lampBlock(), spotLamp(LINKED_TO_ALL_BUT_SLAB)}, slabUnderTheLamp("")};
    case Light::SpotLinkedExclusive:
        edits = everyInstanceTakesEveryLight();
        edits.emplace_back(lampBlock(), spotLamp(LINKED_AWAY_FROM_SLAB));
        edits.push_back(slabUnderTheLamp("<LightLinkMode>EXCLUSIVE</LightLinkMode>"));
        return edits;
    case Light::EmissiveBox:
        return {{lamp, LAMP_PHOTONS},
            {"\t<Camera>", "\t<Material><Name>glow</Name>"
                            "<Diffuse><Color><r>0.75</r><g>0.75</g><b>0.75</b><a>1</a></Color><Scale>1</Scale></Diffuse>"
                            "<Emissive><Color><r>1</r><g>1</g><b>1</b><a>1</a></Color><Scale>1</Scale></Emissive>"
                            "</Material>\n\t<Camera>"},
            {"<Shape>shortBox</Shape>",
                "<Shape>shortBox</Shape><MaterialOverrides><element>glow</element></MaterialOverrides>"}};
    case Light::DirectScaleHalf:
        return {{lamp, LAMP_PHOTONS + std::string("<DirectLightScale>0.5</DirectLightScale>")}};
    default:
        return {{lamp, LAMP_PHOTONS + std::string("<IndirectLightScale>0.5</IndirectLightScale>")}};
    }
}

const char* nameOf(Light light)
{
    if (const char* name = linkEmissionOrScaleName(light)) {
        return name;
    }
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
    if (linkEmissionOrScaleName(light)) {
        return linkEmissionOrScaleEdits(light);
    }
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
    const Matrix spot = {{{1, 0, 0, 0}, {0, 1, 0, 1.9}, {0, 0, 1, 0}}};
    const Matrix slab = {{{1.6667, 0, 0, 0}, {0, 0.05, 0, 1.5}, {0, 0, 1.6667, 0}}};
    const Matrix tray = {{{5, 0, 0, 0}, {0, 0, 0.1, 0.1}, {0, -5, 0, 5}}};
    constexpr int ROOM = 0, SHORT_BOX = 2, SLAB = 3;
    std::vector<roomtracer::Face> faces = roomtracer::exampleFaces();
    roomtracer::Light area{roomtracer::Light::Area, lamp, 4.0};
    switch (light) {
    case Light::PointPhotonsWithoutPower:
        return roomtracer::Tracer(faces, {{roomtracer::Light::Point, point, 4.0}}, Sky());
    case Light::Window:
        return roomtracer::Tracer(faces, {{roomtracer::Light::Window, lamp, 4.0}}, Sky());
    case Light::Sky:
        return roomtracer::Tracer(faces, {}, Sky::constant(0.5));
    case Light::EnvironmentLight:
        return roomtracer::Tracer(roomtracer::exampleFaces(tray), {}, Sky::environmentLight(0.5, 0.5));
    case Light::AreaLinkedInclusive:
    case Light::AreaLinkedExclusive:
        area.unlinked = {ROOM};
        break;
    case Light::SpotLinkedInclusive:
    case Light::SpotLinkedExclusive: {
        roomtracer::addBoxFaces(faces, slab, 0.3, 0.6, SLAB);
        roomtracer::Light spotLight{roomtracer::Light::Spot, spot, 4.0};
        spotLight.unlinked = {SLAB};
        spotLight.coneDegrees = 120.0;
        return roomtracer::Tracer(faces, {spotLight}, Sky());
    }
    case Light::EmissiveBox:
        for (roomtracer::Face& face : faces) {
            face.emission = face.instance == SHORT_BOX ? 1.0 : 0.0;
        }
        break;
    case Light::IndirectScaleHalf:
        area.indirectScale = 0.5;
        break;
    default:
        // The lamp alone, and at DirectLightScale 0.5, which no bounced
        // light holds.
        break;
    }
    return roomtracer::Tracer(faces, {area}, Sky());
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
    // The map holds every light of the link and scale setups; none holds
    // what the box emits.
    const bool mapHolds = light == Light::AreaWithPhotons ||
        (linkEmissionOrScaleName(light) && light != Light::EmissiveBox);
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

std::string lightRowName(const ::testing::TestParamInfo<Light>& info) {
    switch (info.param) {
    case Light::AreaWithPhotons:
        return "AreaLightWithPhotons";
    case Light::PointPhotonsWithoutPower:
        return "PointLightPhotonsWithoutPower";
    case Light::Window:
        return "WindowLight";
    case Light::Sky:
        return "Sky";
    case Light::EnvironmentLight:
        return "EnvironmentLight";
    case Light::AreaLinkedInclusive:
        return "AreaLightLinkedInclusive";
    case Light::AreaLinkedExclusive:
        return "AreaLightLinkedExclusive";
    case Light::SpotLinkedInclusive:
        return "SpotLightLinkedInclusive";
    case Light::SpotLinkedExclusive:
        return "SpotLightLinkedExclusive";
    case Light::EmissiveBox:
        return "EmissiveBox";
    case Light::DirectScaleHalf:
        return "DirectLightScaleHalf";
    case Light::IndirectScaleHalf:
        return "IndirectLightScaleHalf";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Lights, LightAccountTable,
    ::testing::Values(Light::AreaWithPhotons, Light::PointPhotonsWithoutPower, Light::Window, Light::Sky,
        Light::EnvironmentLight),
    lightRowName);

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

// Reused files. A path tracer cache or global photon map file written by
// one pairing (or over the room with its lamp linked or scaled otherwise)
// and reused by another bakes the reader's own light: from the file where
// it holds what the reader would put in it, and computed again for the run
// with a warning where it holds other light, the file left as it is (the
// run only reads it). The path tracer cache holds the
// direct light under a final gather or MonteCarlo and not as the primary
// integrator; a photon map holds the same under every pairing.
enum class FileKind { PathTracerCache, GlobalPhotonMap };

struct Pairing {
    uint32_t primary, secondary;
};

struct ReuseRow {
    FileKind file;
    Pairing writer;
    Light writerLight;
    Pairing reader;
    // The reader's own bias, as in its row of the table.
    double bias;
    bool computedAgain;
};

std::vector<ReuseRow> reuseRows()
{
    const Pairing gatherOverCache{T::FinalGather, T::PathTracer}, monteCarloOverCache{T::MonteCarlo, T::PathTracer},
        noneOverCache{T::None, T::PathTracer}, cacheAlone{T::PathTracer, T::None};
    const Pairing gatherOverMap{T::FinalGather, T::GlobalPhotonMap}, monteCarloOverMap{T::MonteCarlo, T::GlobalPhotonMap},
        noneOverMap{T::None, T::GlobalPhotonMap}, mapAlone{T::GlobalPhotonMap, T::None};
    struct Reader {
        Pairing pairing;
        double bias;
        bool direct;
    };
    const std::vector<Reader> caches = {{gatherOverCache, 0.25, true}, {monteCarloOverCache, 0.10, true},
        {noneOverCache, 0.25, false}, {cacheAlone, 0.25, false}};
    const std::vector<Reader> maps = {{monteCarloOverMap, 0.15, false}, {gatherOverMap, 0.25, false},
        {mapAlone, 0.25, false}, {noneOverMap, 0.25, false}};
    std::vector<ReuseRow> rows;
    for (const Reader& writer : caches) {
        for (const Reader& reader : caches) {
            rows.push_back({FileKind::PathTracerCache, writer.pairing, Light::AreaWithPhotons, reader.pairing,
                reader.bias, writer.direct != reader.direct});
        }
    }
    for (const Reader& writer : maps) {
        for (const Reader& reader : maps) {
            rows.push_back({FileKind::GlobalPhotonMap, writer.pairing, Light::AreaWithPhotons, reader.pairing,
                reader.bias, false});
        }
    }
    for (const Light other : {Light::IndirectScaleHalf, Light::AreaLinkedInclusive}) {
        rows.push_back({FileKind::PathTracerCache, gatherOverCache, other, gatherOverCache, 0.25, true});
        rows.push_back({FileKind::GlobalPhotonMap, mapAlone, other, mapAlone, 0.25, true});
    }
    return rows;
}

TEST(ReusedFiles, EachFileBakesItsReadersLightOrIsComputedAgainWithALine)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::string scene = apptest::writeRoom(dir, "room.xml", editsFor(Light::AreaWithPhotons));
    const apptest::RoomBake reference = apptest::bakeRoom(dir, scene, "reference", [&](ZRConfigBase& c) {
        c.giSettings.mcDepth.value = 16;
        c.giSettings.mcRays.value = REFERENCE_RAYS;
    }, SIZE);
    ASSERT_EQ(reference.status, 0) << reference.log;
    const auto settings = [](ZRConfigBase& c, const Pairing& pairing, FileKind file, uint32_t mode,
                              const std::string& path) {
        c.giSettings.primaryIntegrator.setValue(pairing.primary);
        c.giSettings.secondaryIntegrator.setValue(pairing.secondary);
        c.giSettings.mcRays.value = RAYS;
        c.giSettings.fgRays.value = 2 * RAYS;
        c.giSettings.fgUseCache.setValue(FinalGatherCacheType::Off);
        if (file == FileKind::PathTracerCache) {
            c.giSettings.ptUseFile.setValue(mode);
            c.giSettings.ptFile.value = path;
        } else {
            c.giSettings.globalPhotonMapUseFile.setValue(mode);
            c.giSettings.globalPhotonMapFile.value = path;
        }
    };
    int index = 0;
    for (const ReuseRow& row : reuseRows()) {
        const bool cache = row.file == FileKind::PathTracerCache;
        const std::string what = std::string(cache ? "cache" : "map") + " of " + nameOf(row.writer.primary) +
            " over " + nameOf(row.writer.secondary) + " (" + nameOf(row.writerLight) + ") reused by " +
            nameOf(row.reader.primary) + " over " + nameOf(row.reader.secondary);
        SCOPED_TRACE(what);
        const std::string name = "reuse" + std::to_string(index++);
        // Under the run's folder for GI files.
        const std::string file = name + (cache ? ".ptc" : ".pm");
        const std::string writerScene = row.writerLight == Light::AreaWithPhotons
            ? scene
            : apptest::writeRoom(dir, name + ".xml", editsFor(row.writerLight));
        const apptest::RoomBake written = apptest::bakeRoom(dir, writerScene, name + "w", [&](ZRConfigBase& c) {
            settings(c, row.writer, row.file, UseMapFileMode::Overwrite, file);
        }, SIZE);
        ASSERT_EQ(written.status, 0) << written.log;
        const std::string path = dir.file(std::string("out/GI/") + (cache ? "ptMaps/" : "photonMaps/") + file);
        const std::string bytes = zrtest::readFile(path);
        ASSERT_FALSE(bytes.empty()) << path;
        const apptest::RoomBake bake = apptest::bakeRoom(dir, scene, name, [&](ZRConfigBase& c) {
            settings(c, row.reader, row.file, UseMapFileMode::Reuse, file);
        }, SIZE);
        ASSERT_EQ(bake.status, 0) << bake.log;
        // A run that only reads the file leaves it as it is, also where it
        // computes the light again.
        EXPECT_TRUE(zrtest::readFile(path) == bytes);
        const double error =
            std::sqrt(bake.standardError * bake.standardError + reference.standardError * reference.standardError);
        const bool warned = hasWarning(bake.log, "holds other light than this run would put in it");
        const bool computed = bake.log.find(cache ? "Total traced paths" : "Emitting photons from light") !=
            std::string::npos;
        std::printf("%-100s %+7.1f %% (standard error %.1f %%)%s\n", what.c_str(),
            100.0 * (bake.mean / reference.mean - 1.0), 100.0 * error / reference.mean,
            warned ? ", computed again" : "");
        EXPECT_EQ(warned, row.computedAgain) << bake.log;
        EXPECT_EQ(computed, row.computedAgain) << bake.log;
        EXPECT_NEAR(bake.mean, reference.mean, row.bias * reference.mean + 4.0 * error);
    }
}

// A path tracer cache records the same light whichever action writes it:
// a point cloud bake's and an RNM pass's cache holds the direct light where
// a texture bake's would, so a cache written by one action and reused by
// another is read where it holds what the reader would put in it, and is
// computed again, as the reader's own, where it holds the direct light
// otherwise. PathTracer over PathTracer or over GlobalPhotonMap caches as
// PathTracer alone.
TEST(ReusedFiles, ACacheRecordsItsLightWhicheverActionWritesIt)
{
    enum Action { Texture, PointBake, Rnm };
    const char* const actions[] = {"texture bake", "point cloud bake", "RNM pass"};
    struct Bake {
        Action action;
        Pairing pairing;
    };
    const Pairing gatherOverCache{T::FinalGather, T::PathTracer}, monteCarloOverCache{T::MonteCarlo, T::PathTracer},
        noneOverCache{T::None, T::PathTracer}, cacheAlone{T::PathTracer, T::None};
    const struct {
        Bake writer, reader;
        bool computedAgain;
    } rows[] = {
        {{PointBake, gatherOverCache}, {Texture, noneOverCache}, true},
        {{PointBake, noneOverCache}, {Texture, cacheAlone}, false},
        {{Rnm, gatherOverCache}, {PointBake, monteCarloOverCache}, false},
        {{Rnm, cacheAlone}, {PointBake, gatherOverCache}, true},
        {{Texture, {T::PathTracer, T::PathTracer}}, {Rnm, cacheAlone}, false},
        {{Texture, {T::PathTracer, T::GlobalPhotonMap}}, {Texture, gatherOverCache}, true},
    };
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::string scene = apptest::writeRoom(dir, "room.xml", editsFor(Light::AreaWithPhotons));
    const auto bake = [&](const Bake& b, const std::string& name, uint32_t mode, const std::string& file) {
        const auto edit = [&](ZRConfigBase& c) {
            c.giSettings.primaryIntegrator.setValue(b.pairing.primary);
            c.giSettings.secondaryIntegrator.setValue(b.pairing.secondary);
            c.giSettings.mcRays.value = RAYS;
            c.giSettings.fgRays.value = 2 * RAYS;
            c.giSettings.fgUseCache.setValue(FinalGatherCacheType::Off);
            c.giSettings.ptUseFile.setValue(mode);
            c.giSettings.ptFile.value = file;
        };
        if (b.action == Texture) {
            const apptest::RoomBake m = apptest::bakeRoom(dir, scene, name, edit, SIZE);
            return std::make_pair(m.mean, m.log);
        }
        const OutputBake m = bakeOutput(dir, scene, name, b.action == Rnm ? Output::Rnm : Output::PointBake, edit);
        return std::make_pair(m.mean, m.log);
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("cache of a ") + actions[row.writer.action] + " of " +
            nameOf(row.writer.pairing.primary) + " over " + nameOf(row.writer.pairing.secondary) + " reused by a " +
            actions[row.reader.action] + " of " + nameOf(row.reader.pairing.primary) + " over " +
            nameOf(row.reader.pairing.secondary));
        const std::string name = "actions" + std::to_string(index++);
        bake(row.writer, name + "w", UseMapFileMode::Overwrite, name + ".ptc");
        const auto reused = bake(row.reader, name + "r", UseMapFileMode::Reuse, name + ".ptc");
        EXPECT_EQ(hasWarning(reused.second, "holds other light than this run would put in it"), row.computedAgain)
            << reused.second;
        if (row.computedAgain) {
            const auto own = bake(row.reader, name + "own", UseMapFileMode::Overwrite, name + "own.ptc");
            EXPECT_EQ(reused.first, own.first);
        }
    }
}

// shadowsIgnoreLightLinks changes a file's light only where a light is
// linked away from an instance: the spot light's photons stop at the slab
// it does not light, and the slab shadows it in the path tracer cache. A
// file written with it on and reused with it off holds other light there,
// and is computed again, baking what the reader bakes from a file of its
// own; with no light linked away it changes nothing, and the file is read.
TEST(ReusedFiles, ShadowsAcrossLightLinksAreRecordedWhereALightIsLinkedAway)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const struct {
        FileKind file;
        Pairing pairing;
    } files[] = {{FileKind::PathTracerCache, {T::FinalGather, T::PathTracer}},
        {FileKind::GlobalPhotonMap, {T::GlobalPhotonMap, T::None}}};
    int index = 0;
    for (const Light light : {Light::SpotLinkedInclusive, Light::AreaWithPhotons}) {
        const std::string scene = apptest::writeRoom(dir, "room" + std::to_string(index) + ".xml", editsFor(light));
        for (const auto& row : files) {
            const bool cache = row.file == FileKind::PathTracerCache;
            SCOPED_TRACE(std::string(cache ? "cache" : "map") + ", " + nameOf(light));
            const std::string name = "shadows" + std::to_string(index++);
            const auto bake = [&](const std::string& run, uint32_t mode, const std::string& file, bool ignore) {
                return apptest::bakeRoom(dir, scene, run, [&](ZRConfigBase& c) {
                    c.renderSettings.shadowsIgnoreLightLinks.value = ignore;
                    c.giSettings.primaryIntegrator.setValue(row.pairing.primary);
                    c.giSettings.secondaryIntegrator.setValue(row.pairing.secondary);
                    c.giSettings.fgRays.value = 16;
                    c.giSettings.fgUseCache.setValue(FinalGatherCacheType::Off);
                    c.giSettings.ptUseFile.setValue(cache ? mode : uint32_t(UseMapFileMode::Off));
                    c.giSettings.ptFile.value = file;
                    c.giSettings.globalPhotonMapUseFile.setValue(cache ? uint32_t(UseMapFileMode::Off) : mode);
                    c.giSettings.globalPhotonMapFile.value = file;
                }, SIZE);
            };
            const std::string file = name + (cache ? ".ptc" : ".pm");
            const apptest::RoomBake written = bake(name + "w", UseMapFileMode::Overwrite, file, true);
            const apptest::RoomBake own = bake(name + "own", UseMapFileMode::Overwrite, name + "own" + file, false);
            const apptest::RoomBake reused = bake(name + "r", UseMapFileMode::Reuse, file, false);
            ASSERT_EQ(written.status, 0) << written.log;
            ASSERT_EQ(own.status, 0) << own.log;
            ASSERT_EQ(reused.status, 0) << reused.log;
            const bool linked = light == Light::SpotLinkedInclusive;
            EXPECT_EQ(hasWarning(reused.log, "holds other light than this run would put in it: it holds its lights "
                                             "shadowed under shadowsIgnoreLightLinks true, this run under false"),
                linked)
                << reused.log;
            EXPECT_EQ(reused.mean, own.mean);
            EXPECT_EQ(written.mean != own.mean, linked);
        }
    }
}

// `edits` with the lamp sending caustic photons too, off a mirrored tall
// box.
apptest::RoomEdits withCaustics(apptest::RoomEdits edits)
{
    const std::string photonIntensity = "<PhotonIntensity>24.674</PhotonIntensity>";
    edits.emplace_back(photonIntensity, photonIntensity + "<SpecularPhotons>20000</SpecularPhotons>");
    edits.emplace_back("\t<Camera>",
        "\t<Material><Name>mirror</Name><Diffuse><Color><r>0.05</r><g>0.05</g><b>0.05</b><a>1</a></Color>"
        "<Scale>1</Scale></Diffuse><Specular><Color><r>0.9</r><g>0.9</g><b>0.9</b><a>1</a></Color>"
        "<Scale>1</Scale></Specular><Reflection><Scale>1</Scale></Reflection></Material>\n\t<Camera>");
    edits.emplace_back("<Shape>tallBox</Shape>",
        "<Shape>tallBox</Shape><MaterialOverrides><element>mirror</element></MaterialOverrides>");
    return edits;
}

// The caustics map, or the global map of `algorithm` as the primary
// integrator, kept in `file` as `mode` says.
void usePhotonMapFile(ZRConfigBase& c, bool caustics, uint32_t algorithm, uint32_t mode, const std::string& file)
{
    if (caustics) {
        c.giSettings.enableCaustics.value = true;
        c.giSettings.causticsPhotonMapUseFile.setValue(mode);
        c.giSettings.causticsPhotonMapFile.value = file;
        return;
    }
    c.giSettings.primaryIntegrator.setValue(T::GlobalPhotonMap);
    c.giSettings.globalPhotonMapAlgorithm.setValue(algorithm);
    c.giSettings.globalPhotonMapUseFile.setValue(mode);
    c.giSettings.globalPhotonMapFile.value = file;
}

// The final-gather cache of `cache` (Irradiance or RadianceSH) over the
// path tracer cache, kept in `file` as `mode` says.
void useGatherCacheFile(ZRConfigBase& c, uint32_t cache, uint32_t mode, const std::string& file)
{
    c.giSettings.primaryIntegrator.setValue(T::FinalGather);
    c.giSettings.secondaryIntegrator.setValue(T::PathTracer);
    c.giSettings.fgUseCache.setValue(cache);
    c.giSettings.fgUseFile.setValue(mode);
    c.giSettings.fgFile.value = file;
}

// The kinds of file a run reuses, and how each is set and told read.
enum FileKindOfRow { Cache, Grid, KD, Caustics, GatherIrradiance, GatherRadiance, KIND_COUNT };
const char* const KIND_NAMES[] = {"path tracer cache", "global photon map (Grid)", "global photon map (Standard)",
    "caustics photon map", "final-gather cache (Irradiance)", "final-gather cache (RadianceSH)"};

bool isGatherCache(int kind)
{
    return kind == GatherIrradiance || kind == GatherRadiance;
}

// The settings of a run that keeps a file of `kind` in `file`.
void useFileOfKind(ZRConfigBase& c, int kind, uint32_t mode, const std::string& file)
{
    if (kind == Cache) {
        c.giSettings.primaryIntegrator.setValue(T::FinalGather);
        c.giSettings.secondaryIntegrator.setValue(T::PathTracer);
        c.giSettings.fgUseCache.setValue(FinalGatherCacheType::Off);
        c.giSettings.ptUseFile.setValue(mode);
        c.giSettings.ptFile.value = file;
    } else if (isGatherCache(kind)) {
        useGatherCacheFile(c,
            kind == GatherIrradiance ? FinalGatherCacheType::Irradiance : FinalGatherCacheType::RadianceSH, mode,
            file);
    } else {
        c.giSettings.fgUseCache.setValue(FinalGatherCacheType::Off);
        const uint32_t algorithm = kind == KD ? PhotonMapType::Standard : PhotonMapType::Grid;
        usePhotonMapFile(c, kind == Caustics, algorithm, mode, file);
        if (kind != Caustics) {
            c.giSettings.secondaryIntegrator.setValue(T::None);
        }
    }
}

// Whether a run that reused a file of `kind` read it (rather than compute
// what it holds), from its log.
bool readTheFile(int kind, const std::string& log)
{
    if (isGatherCache(kind)) {
        return log.find("samples loaded from file") != std::string::npos;
    }
    return log.find(kind == Cache ? "Total traced paths" : "Emitting photons from light") == std::string::npos;
}

// What determines each light, and the sky's, the environment's and the
// emission's settings, are recorded: a file written over the room (its lamp
// sending diffuse and caustic photons, a glowing short box, a mirrored tall
// box, under a sky) and
// reused by a run that changed one of them is computed again, with the
// line, where the file holds that light, baking what the reader bakes from
// a file of its own; a file that holds none of it (a photon map holds no
// sky and no emission; PhotonIntensity is no light of a path tracer cache,
// nor of a final-gather cache over it) and a run that changed nothing, or
// only what changes no light (the lamp's shadow samples), read it, without
// a line. A final-gather cache reused under ReuseAndAppend is written over
// where it held other light: a later Reuse of the same light reads it.
TEST(ReusedFiles, EachLightAndTheSkyEnvironmentAndEmissionAreRecordedByWhatTheyGive)
{
    const std::string lampColour = "<Color><r>4</r><g>4</g><b>4</b><a>1</a></Color>";
    const std::string photonIntensity = "<PhotonIntensity>24.674</PhotonIntensity>";
    const std::string lampHeight = "<c>0</c><c>0</c><c>1</c><c>1.99</c>";
    const std::string shadowSamples = "<ShadowSamples>16</ShadowSamples>";
    const struct {
        const char* name;
        apptest::RoomEdits edits;
        void (*config)(ZRConfigBase&);
        const char* difference;
        // By kind: whether the file holds what changed.
        bool held[KIND_COUNT];
    } rows[] = {
        {"nothing", {}, [](ZRConfigBase&) {}, nullptr, {false, false, false, false, false, false}},
        {"the lamp's colour doubled", {{lampColour, "<Color><r>8</r><g>8</g><b>8</b><a>1</a></Color>"}},
            [](ZRConfigBase&) {}, "it holds light ceilingLight as it shone under other settings than in this run",
            {true, true, true, true, true, true}},
        {"the lamp moved", {{lampHeight, "<c>0</c><c>0</c><c>1</c><c>1.9</c>"}}, [](ZRConfigBase&) {},
            "it holds light ceilingLight as it shone under other settings than in this run",
            {true, true, true, true, true, true}},
        {"the lamp's shadow samples", {{shadowSamples, "<ShadowSamples>8</ShadowSamples>"}},
            [](ZRConfigBase&) {}, nullptr, {false, false, false, false, false, false}},
        {"PhotonIntensity doubled", {{photonIntensity, "<PhotonIntensity>49.348</PhotonIntensity>"}},
            [](ZRConfigBase&) {}, "it holds photons of light ceilingLight at another power than this run",
            {false, true, true, true, false, false}},
        {"emissiveScale 2", {}, [](ZRConfigBase& c) { c.giSettings.emissiveScale.value = 2.0f; },
            "it holds the light of what surfaces emit under other emission settings than this run",
            {true, false, false, false, true, true}},
        {"skyLightColor 1",
            {}, [](ZRConfigBase& c) { c.environmentSettings.skyLightColor.value = Color(1.0f, 1.0f, 1.0f, 1.0f); },
            "it holds the light of the environment under other sky or environment settings than this run",
            {true, false, false, false, true, true}},
        {"giEnvironmentIntensity 2", {},
            [](ZRConfigBase& c) { c.environmentSettings.giEnvironmentIntensity.value = 2.0f; },
            "it holds the light of the environment under other sky or environment settings than this run",
            {true, false, false, false, true, true}},
    };
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const apptest::RoomEdits base = withCaustics(editsFor(Light::EmissiveBox));
    const std::string written = apptest::writeRoom(dir, "room.xml", base);
    int index = 0;
    for (const auto& row : rows) {
        apptest::RoomEdits changed = base;
        changed.insert(changed.end(), row.edits.begin(), row.edits.end());
        const std::string reader = apptest::writeRoom(dir, "room" + std::to_string(index) + ".xml", changed);
        for (int kind = 0; kind < KIND_COUNT; ++kind) {
            SCOPED_TRACE(std::string(KIND_NAMES[kind]) + ", " + row.name);
            const std::string name = "setting" + std::to_string(index++);
            const auto bake = [&](const std::string& scene, const std::string& run, uint32_t mode,
                                  const std::string& file, bool change) {
                return apptest::bakeRoom(dir, scene, run, [&](ZRConfigBase& c) {
                    c.environmentSettings.giEnvironment.setValue(EnvironmentType::SkyLight);
                    c.environmentSettings.skyLightColor.value = Color(0.5f, 0.5f, 0.5f, 1.0f);
                    c.giSettings.mcRays.value = 16;
                    c.giSettings.fgRays.value = 16;
                    useFileOfKind(c, kind, mode, file);
                    if (change) {
                        row.config(c);
                    }
                }, SIZE);
            };
            const std::string file = name + (kind == Cache ? ".ptc" : isGatherCache(kind) ? ".fg" : ".pm");
            const apptest::RoomBake writer = bake(written, name + "w", UseMapFileMode::Overwrite, file, false);
            ASSERT_EQ(writer.status, 0) << writer.log;
            const apptest::RoomBake reused = bake(reader, name + "r", UseMapFileMode::Reuse, file, true);
            ASSERT_EQ(reused.status, 0) << reused.log;
            const bool warned = hasWarning(reused.log, "holds other light than this run would put in it");
            const bool held = row.held[kind];
            EXPECT_EQ(warned, held) << reused.log;
            EXPECT_EQ(readTheFile(kind, reused.log), !held) << reused.log;
            EXPECT_EQ(reused.log.find("does not record"), std::string::npos) << reused.log;
            if (!held) {
                continue;
            }
            EXPECT_TRUE(hasWarning(reused.log, row.difference)) << reused.log;
            EXPECT_TRUE(hasWarning(reused.log, "; it is computed again for this run, and the file is left as it is"))
                << reused.log;
            const apptest::RoomBake own =
                bake(reader, name + "own", UseMapFileMode::Overwrite, name + "own" + file, true);
            ASSERT_EQ(own.status, 0) << own.log;
            EXPECT_EQ(reused.mean, own.mean);
            if (!isGatherCache(kind)) {
                continue;
            }
            // Reused and appended to, the cache is computed again and
            // written over: the next run of the same light reads it.
            const apptest::RoomBake appended = bake(reader, name + "a", UseMapFileMode::ReuseAndAppend, file, true);
            ASSERT_EQ(appended.status, 0) << appended.log;
            EXPECT_TRUE(hasWarning(appended.log, row.difference)) << appended.log;
            EXPECT_FALSE(hasWarning(appended.log, "it is computed again for this run")) << appended.log;
            EXPECT_FALSE(readTheFile(kind, appended.log)) << appended.log;
            EXPECT_EQ(appended.mean, own.mean);
            const apptest::RoomBake again = bake(reader, name + "g", UseMapFileMode::Reuse, file, true);
            ASSERT_EQ(again.status, 0) << again.log;
            EXPECT_FALSE(hasWarning(again.log, "holds other light")) << again.log;
            EXPECT_TRUE(readTheFile(kind, again.log)) << again.log;
        }
    }
}

// A map of the Standard algorithm or a caustics map keeps its record beside
// it, bound to the map's bytes: reused, it is read without a line, also
// copied with its record to another file (a folder copied or restored),
// where a change of the light is still seen and the map computed again;
// with the record of another map beside it, it is computed again, as a map
// of other light; without a record beside it, it is read as it is, and the
// run warns once that it does not record its light.
TEST(ReusedFiles, APointCloudOfPhotonsKeepsItsRecordBesideIt)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const apptest::RoomEdits edits = withCaustics(editsFor(Light::AreaWithPhotons));
    const std::string scene = apptest::writeRoom(dir, "room.xml", edits);
    apptest::RoomEdits brighter = edits;
    brighter.emplace_back(
        "<Color><r>4</r><g>4</g><b>4</b><a>1</a></Color>", "<Color><r>8</r><g>8</g><b>8</b><a>1</a></Color>");
    const std::string doubled = apptest::writeRoom(dir, "doubled.xml", brighter);
    enum Beside { Kept, Removed, OtherMap, Copied };
    const struct {
        const char* name;
        bool caustics;
        Beside beside;
    } rows[] = {
        {"Standard map, its record beside it", false, Kept},
        {"Standard map, no record beside it", false, Removed},
        {"Standard map, the record of another map", false, OtherMap},
        {"Standard map copied with its record, the light changed", false, Copied},
        {"caustics map, its record beside it", true, Kept},
        {"caustics map, no record beside it", true, Removed},
        {"caustics map copied with its record, the light changed", true, Copied},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = "beside" + std::to_string(index++);
        const auto bake = [&](const std::string& room, const std::string& run, uint32_t mode, const std::string& file) {
            return apptest::bakeRoom(dir, room, run, [&](ZRConfigBase& c) {
                c.giSettings.mcRays.value = 16;
                usePhotonMapFile(c, row.caustics, PhotonMapType::Standard, mode, file);
            }, SIZE);
        };
        const std::string maps = "out/GI/photonMaps/";
        ASSERT_EQ(bake(scene, name + "w", UseMapFileMode::Overwrite, name + ".pm").status, 0);
        ASSERT_FALSE(zrtest::readFile(dir.file(maps + name + ".pm.light")).empty());
        std::string file = name + ".pm";
        if (row.beside == Removed) {
            ASSERT_EQ(unlink(dir.file(maps + file + ".light").c_str()), 0);
        } else if (row.beside == OtherMap) {
            ASSERT_EQ(bake(doubled, name + "o", UseMapFileMode::Overwrite, name + "o.pm").status, 0);
            dir.write(maps + file + ".light", zrtest::readFile(dir.file(maps + name + "o.pm.light")));
        } else if (row.beside == Copied) {
            // New files of the same bytes: another number and time.
            file = name + "c.pm";
            for (const char* end : {"", ".light"}) {
                dir.write(maps + file + end, zrtest::readFile(dir.file(maps + name + ".pm" + end)));
            }
        }
        const apptest::RoomBake reused =
            bake(row.beside == Copied ? doubled : scene, name + "r", UseMapFileMode::Reuse, file);
        ASSERT_EQ(reused.status, 0) << reused.log;
        const std::string what = row.caustics ? "Caustics photon map file " : "Photon map file ";
        const bool computed = row.beside == Copied || row.beside == OtherMap;
        EXPECT_EQ(reused.log.find("Emitting photons from light") != std::string::npos, computed) << reused.log;
        EXPECT_EQ(hasWarning(reused.log, "holds other light than this run would put in it"), computed)
            << reused.log;
        if (row.beside == OtherMap) {
            EXPECT_NE(reused.log.find("[WARNING]  " + what + maps + file +
                          " holds other light than this run would put in it: " + maps + file +
                          ".light beside it was written for another map; it is computed again for this run, and "
                          "the file is left as it is\n"),
                std::string::npos)
                << reused.log;
        }
        const bool unrecorded = row.beside == Removed;
        EXPECT_EQ(reused.log.find("does not record") != std::string::npos, unrecorded) << reused.log;
        const std::string line = "[WARNING]  " + what + maps + file + " does not record which light it holds (no " +
            maps + file + ".light beside it): it is taken to hold what this run would put in it\n";
        const size_t at = reused.log.find(line);
        EXPECT_EQ(at != std::string::npos, unrecorded) << reused.log;
        if (at != std::string::npos) {
            EXPECT_EQ(reused.log.find(line, at + 1), std::string::npos) << reused.log;
        }
    }
}

// The room lit by a point lamp at 1.5 sending photons, under a sky image
// (4 x 2 texels of grey, as a TGA file): `turned`, the lamp's frame turned
// a quarter about its upright axis, in place.
std::string pointLampUnderTheSky(bool turned)
{
    const std::string frame = turned ? "<r><c>0</c><c>0</c><c>1</c><c>0</c></r><r><c>0</c><c>1</c><c>0</c><c>1.5</c></r>"
                                       "<r><c>-1</c><c>0</c><c>0</c><c>0</c></r>"
                                     : "<r><c>1</c><c>0</c><c>0</c><c>0</c></r><r><c>0</c><c>1</c><c>0</c><c>1.5</c></r>"
                                       "<r><c>0</c><c>0</c><c>1</c><c>0</c></r>";
    return "\t<LightSource>\n\t\t<Name>ceilingLight</Name><Type>POINT</Type><ShadowSamples>16</ShadowSamples>"
           "<Color><r>4</r><g>4</g><b>4</b><a>1</a></Color><DiffusePhotons>20000</DiffusePhotons>"
           "<PhotonIntensity>3</PhotonIntensity><ObjectToWorld>" +
        frame + "<r><c>0</c><c>0</c><c>0</c><c>1</c></r></ObjectToWorld>\n\t</LightSource>\n";
}

std::string skyImage()
{
    return zrtest::greyTga(4, 2, 100);
}

// The sky image written again with the same bytes, as a new file, a day
// later than it was.
void copyOverItself(const zrtest::TempDir& dir, const std::string& name)
{
    const auto time = std::filesystem::last_write_time(dir.file(name));
    dir.write(name + ".copy", zrtest::readFile(dir.file(name)));
    std::filesystem::rename(dir.file(name + ".copy"), dir.file(name));
    std::filesystem::last_write_time(dir.file(name), time + std::chrono::hours(24));
}

// What changes no light is not recorded: a file of every kind, written
// under the point lamp and the sky image and reused after the lamp's
// ShadowSamples went from 16 to 32, MinShadowSamples was added, the lamp was
// turned in place, the image was copied over itself or named "./sky.tga",
// is read, without a line. Parts baked with the image copied over itself
// between them merge (-pmpt) into a cache a later run reads.
TEST(ReusedFiles, WhatChangesNoLightKeepsTheFiles)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    dir.write("sky.tga", skyImage());
    const apptest::RoomEdits base = {{lampBlock(), pointLampUnderTheSky(false)}};
    const std::string written = apptest::writeRoom(dir, "room.xml", base);
    const std::string shadowSamples = "<ShadowSamples>16</ShadowSamples>";
    const struct {
        const char* name;
        apptest::RoomEdits edits;
        const char* image;
        bool copied;
    } rows[] = {
        {"ShadowSamples 16 to 32", {{shadowSamples, "<ShadowSamples>32</ShadowSamples>"}}, "sky.tga", false},
        {"MinShadowSamples added", {{shadowSamples, shadowSamples + "<MinShadowSamples>4</MinShadowSamples>"}},
            "sky.tga", false},
        {"the lamp turned in place", {{pointLampUnderTheSky(false), pointLampUnderTheSky(true)}}, "sky.tga", false},
        {"the sky image copied over itself", {}, "sky.tga", true},
        {"the sky image named ./sky.tga", {}, "./sky.tga", false},
    };
    const auto settings = [](ZRConfigBase& c, int kind, uint32_t mode, const std::string& file,
                              const std::string& image) {
        c.environmentSettings.giEnvironment.setValue(EnvironmentType::IBL);
        c.environmentSettings.iblImageFile.value = image;
        c.giSettings.mcRays.value = 16;
        c.giSettings.fgRays.value = 16;
        useFileOfKind(c, kind, mode, file);
    };
    int index = 0;
    for (const auto& row : rows) {
        apptest::RoomEdits changed = base;
        changed.insert(changed.end(), row.edits.begin(), row.edits.end());
        const std::string reader = apptest::writeRoom(dir, "room" + std::to_string(index) + ".xml", changed);
        for (const int kind : {Cache, Grid, KD, GatherIrradiance, GatherRadiance}) {
            SCOPED_TRACE(std::string(KIND_NAMES[kind]) + ", " + row.name);
            const std::string file = "same" + std::to_string(index++);
            const apptest::RoomBake writer = apptest::bakeRoom(dir, written, file + "w", [&](ZRConfigBase& c) {
                settings(c, kind, UseMapFileMode::Overwrite, file, "sky.tga");
            }, SIZE);
            ASSERT_EQ(writer.status, 0) << writer.log;
            if (row.copied) {
                copyOverItself(dir, "sky.tga");
            }
            const apptest::RoomBake reused = apptest::bakeRoom(dir, reader, file + "r", [&](ZRConfigBase& c) {
                settings(c, kind, UseMapFileMode::Reuse, file, row.image);
            }, SIZE);
            ASSERT_EQ(reused.status, 0) << reused.log;
            EXPECT_FALSE(hasWarning(reused.log, "holds other light")) << reused.log;
            EXPECT_EQ(reused.log.find("does not record"), std::string::npos) << reused.log;
            EXPECT_TRUE(readTheFile(kind, reused.log)) << reused.log;
        }
    }

    // Parts, each its own cache, the image copied over itself between them.
    const auto part = [&](const std::string& run, uint32_t mode, const std::string& file) {
        return apptest::bakeRoom(dir, written, run, [&](ZRConfigBase& c) {
            settings(c, Cache, mode, file, "sky.tga");
            // A merge takes caches without precalculated irradiance.
            c.giSettings.ptPrecalcIrradiance.value = false;
        }, SIZE);
    };
    ASSERT_EQ(part("partA", UseMapFileMode::Overwrite, "partA.ptc").status, 0);
    copyOverItself(dir, "sky.tga");
    ASSERT_EQ(part("partB", UseMapFileMode::Overwrite, "partB.ptc").status, 0);
    const std::string caches = dir.file("out/GI/ptMaps/");
    const apptest::ProgramRun merge = apptest::runProgram(
        {"-pmpt", "0.01", "0.9", caches + "partA.ptc", caches + "partB.ptc", "-od", caches, "-o", "parts.ptc"},
        dir.path());
    ASSERT_EQ(merge.status, 0) << merge.output;
    EXPECT_FALSE(hasWarning(merge.output, "mixed light")) << merge.output;
    const apptest::RoomBake reused = part("parts", UseMapFileMode::Reuse, "parts.ptc");
    ASSERT_EQ(reused.status, 0) << reused.log;
    EXPECT_FALSE(hasWarning(reused.log, "holds other light")) << reused.log;
    EXPECT_EQ(reused.log.find("does not record"), std::string::npos) << reused.log;
    EXPECT_TRUE(readTheFile(Cache, reused.log)) << reused.log;
}

// A Standard map and its record, written over by a run of three times the
// photons' power that is killed at each step of their write: the next run
// of the first light, reusing the map, reads the first run's map (and bakes
// what a run reading it bakes) or computes the map again (and bakes what
// the first run baked); it never takes the new map for the old record's.
TEST(ReusedFiles, AMapAndItsRecordInterruptedAtEachStepAreReadRightOrComputedAgain)
{
#ifndef KILLATRENAME_SHIM
    GTEST_SKIP() << "the program cannot be ended at a rename here (a sanitizer build)";
#else
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const apptest::RoomEdits edits = editsFor(Light::AreaWithPhotons);
    const std::string scene = apptest::writeRoom(dir, "room.xml", edits);
    apptest::RoomEdits stronger = edits;
    stronger.emplace_back("<PhotonIntensity>24.674</PhotonIntensity>", "<PhotonIntensity>74.022</PhotonIntensity>");
    const std::string tripled = apptest::writeRoom(dir, "tripled.xml", stronger);
    const struct {
        const char* name;
        const char* killAt;
        // The new map is under the map's name.
        bool newMap;
    } rows[] = {
        {"before the map's rename", ".pm", false},
        {"after the map's rename", ".pm+", true},
        {"before the record's rename", ".pm.light", true},
        {"after the record's rename", ".pm.light+", true},
    };
    const auto bake = [&](const std::string& room, const std::string& run, uint32_t mode, const std::string& file,
                          const apptest::ChildSetup& setup) {
        return apptest::bakeRoom(dir, room, run, [&](ZRConfigBase& c) {
            c.giSettings.mcRays.value = 16;
            usePhotonMapFile(c, false, PhotonMapType::Standard, mode, file);
        }, SIZE, "tpIndirectIllumination", setup);
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = "pair" + std::to_string(index++) + ".pm";
        const apptest::RoomBake first = bake(scene, file + "w", UseMapFileMode::Overwrite, file, {});
        ASSERT_EQ(first.status, 0) << first.log;
        // What a run reading the first run's map bakes: from a copy of the
        // pair.
        const std::string maps = "out/GI/photonMaps/";
        for (const char* end : {"", ".light"}) {
            dir.write(maps + "copy-" + file + end, zrtest::readFile(dir.file(maps + file + end)));
        }
        const apptest::RoomBake read = bake(scene, file + "c", UseMapFileMode::Reuse, "copy-" + file, {});
        ASSERT_EQ(read.status, 0) << read.log;
        ASSERT_EQ(read.log.find("Emitting photons from light"), std::string::npos) << read.log;
        apptest::ChildSetup killed;
        killed.environment = {"LD_PRELOAD=" KILLATRENAME_SHIM, std::string("ZR_KILL_AT_RENAME=") + row.killAt};
        const apptest::RoomBake cut = bake(tripled, file + "k", UseMapFileMode::Overwrite, file, killed);
        ASSERT_EQ(cut.signal, SIGKILL) << cut.log;
        const apptest::RoomBake reused = bake(scene, file + "r", UseMapFileMode::Reuse, file, {});
        ASSERT_EQ(reused.status, 0) << reused.log;
        const bool computed = reused.log.find("Emitting photons from light") != std::string::npos;
        EXPECT_TRUE(computed || !row.newMap) << reused.log;
        EXPECT_EQ(reused.mean, computed ? first.mean : read.mean) << reused.log;
        EXPECT_EQ(reused.log.find("does not record"), std::string::npos) << reused.log;
    }
#endif
}

// A -pmpt merge of caches that hold different light records that it holds
// mixed light: a run that reuses it computes the cache again, saying so,
// and leaves the file as it is; a merge of caches of the same light is read.
TEST(ReusedFiles, AMergeOfCachesOfDifferentLightIsNoRunsOwn)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::string room = apptest::writeRoom(dir, "room.xml", editsFor(Light::AreaWithPhotons));
    apptest::RoomEdits brighter = editsFor(Light::AreaWithPhotons);
    brighter.emplace_back(
        "<Color><r>4</r><g>4</g><b>4</b><a>1</a></Color>", "<Color><r>8</r><g>8</g><b>8</b><a>1</a></Color>");
    const std::string doubled = apptest::writeRoom(dir, "doubled.xml", brighter);
    const auto bake = [&](const std::string& scene, const std::string& run, uint32_t mode, const std::string& file) {
        return apptest::bakeRoom(dir, scene, run, [&](ZRConfigBase& c) {
            c.giSettings.primaryIntegrator.setValue(T::FinalGather);
            c.giSettings.secondaryIntegrator.setValue(T::PathTracer);
            c.giSettings.fgRays.value = 16;
            c.giSettings.fgUseCache.setValue(FinalGatherCacheType::Off);
            c.giSettings.ptUseFile.setValue(mode);
            c.giSettings.ptFile.value = file;
            // A merge takes caches without precalculated irradiance.
            c.giSettings.ptPrecalcIrradiance.value = false;
        }, SIZE);
    };
    ASSERT_EQ(bake(room, "a", UseMapFileMode::Overwrite, "a.ptc").status, 0);
    ASSERT_EQ(bake(room, "b", UseMapFileMode::Overwrite, "b.ptc").status, 0);
    ASSERT_EQ(bake(doubled, "c", UseMapFileMode::Overwrite, "c.ptc").status, 0);
    const std::string caches = dir.file("out/GI/ptMaps/");
    const struct {
        const char* name;
        const char* second;
        bool mixed;
    } rows[] = {{"caches of the same light", "b.ptc", false}, {"caches of different light", "c.ptc", true}};
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string merged = "merged" + std::to_string(index++) + ".ptc";
        const apptest::ProgramRun merge = apptest::runProgram(
            {"-pmpt", "0.01", "0.9", caches + "a.ptc", caches + row.second, "-od", caches, "-o", merged},
            dir.path());
        ASSERT_EQ(merge.status, 0) << merge.output;
        EXPECT_EQ(hasWarning(merge.output, "the merged cache records that it holds mixed light"), row.mixed)
            << merge.output;
        const std::string bytes = zrtest::readFile(caches + merged);
        ASSERT_FALSE(bytes.empty());
        const apptest::RoomBake reused = bake(room, merged + "r", UseMapFileMode::Reuse, merged);
        ASSERT_EQ(reused.status, 0) << reused.log;
        EXPECT_EQ(hasWarning(reused.log, "holds other light than this run would put in it: it holds a merge of caches "
                                         "of different light; it is computed again for this run, and the file is "
                                         "left as it is"),
            row.mixed)
            << reused.log;
        EXPECT_EQ(reused.log.find("does not record"), std::string::npos) << reused.log;
        EXPECT_EQ(reused.log.find("Total traced paths") != std::string::npos, row.mixed) << reused.log;
        EXPECT_TRUE(zrtest::readFile(caches + merged) == bytes);
    }
}

// Each GI setting that changes what a file holds is recorded: a file written
// under the defaults and reused by a run that changed one is computed again,
// with the line naming the setting and both values, where the file holds
// it, and read without a line where the setting acts only at lookup (or the
// file holds nothing it changes); either way the run bakes what a run that
// computes the file afresh bakes. A final-gather cache built over the path
// tracer cache holds what that cache answered: a change of the path tracer
// cache's settings computes it again too.
TEST(ReusedFiles, EachGISettingThatChangesWhatAFileHoldsIsRecorded)
{
    const struct {
        const char* name;
        void (*config)(ZRConfigBase&);
        const char* difference;
        // For the path tracer cache, where it differs.
        const char* cacheDifference;
        // By kind: whether the row is baked, and whether the file holds
        // what changed.
        bool baked[KIND_COUNT];
        bool held[KIND_COUNT];
    } rows[] = {
        {"ptDepth 1", [](ZRConfigBase& c) { c.giSettings.ptDepth.value = 1; },
            "it holds light computed under ptDepth 5, this run under 1", nullptr,
            {true, true, false, false, true, true}, {true, false, false, false, true, true}},
        {"globalPhotonMapMaxDepth 1", [](ZRConfigBase& c) { c.giSettings.globalPhotonMapMaxDepth.value = 1; },
            "it holds light computed under globalPhotonMapMaxDepth 5, this run under 1", nullptr,
            {false, true, true, true, false, false}, {false, true, true, false, false, false}},
        {"secondaryIntensity 0.5", [](ZRConfigBase& c) { c.giSettings.secondaryIntensity.value = 0.5f; },
            "it holds light computed under secondaryIntensity 1, this run under 0.5", nullptr,
            {true, true, true, true, true, true}, {true, true, true, false, true, true}},
        {"diffuseBoost 2", [](ZRConfigBase& c) { c.giSettings.diffuseBoost.value = 2.0f; },
            "it holds light computed under diffuseBoost 1, this run under 2", nullptr,
            {true, true, true, true, true, true}, {true, true, true, true, true, true}},
        {"secondaryIntegrator MonteCarlo",
            [](ZRConfigBase& c) { c.giSettings.secondaryIntegrator.setValue(T::MonteCarlo); },
            "it holds light computed under secondaryIntegrator PathTracer, this run under MonteCarlo", nullptr,
            {false, false, false, false, true, true}, {false, false, false, false, true, true}},
        {"fgDepth 2", [](ZRConfigBase& c) { c.giSettings.fgDepth.value = 2; },
            "it holds light computed under fgDepth 1, this run under 2", nullptr,
            {true, false, false, false, true, true}, {true, false, false, false, true, true}},
        {"ptDiffuseIllum off", [](ZRConfigBase& c) { c.giSettings.ptDiffuseIllum.value = false; },
            "it holds light computed under ptDiffuseIllum true, this run under false", nullptr,
            {true, false, false, false, true, true}, {true, false, false, false, true, true}},
        {"ptCacheDirectLight off", [](ZRConfigBase& c) { c.giSettings.ptCacheDirectLight.value = false; },
            "it holds light computed under ptCacheDirectLight true, this run under false",
            "it holds direct light of the lights, which this run does not put in it",
            {true, false, false, false, true, true}, {true, false, false, false, true, true}},
        // The previews only draw what the prepasses compute. (A final
        // gather's samples land where its threads place them first, so the
        // gather caches' own bakes are not compared here.)
        {"ptPreview and fgPreview off",
            [](ZRConfigBase& c) {
                c.giSettings.ptPreview.value = false;
                c.giSettings.fgPreview.value = false;
            },
            "", nullptr, {true, false, false, false, false, false}, {false, false, false, false, false, false}},
    };
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::string room = apptest::writeRoom(dir, "room.xml", withCaustics(editsFor(Light::AreaWithPhotons)));
    int index = 0;
    for (const auto& row : rows) {
        for (int kind = 0; kind < KIND_COUNT; ++kind) {
            if (!row.baked[kind]) {
                continue;
            }
            SCOPED_TRACE(std::string(KIND_NAMES[kind]) + ", " + row.name);
            const std::string name = "gi" + std::to_string(index++);
            const auto bake = [&](const std::string& run, uint32_t mode, const std::string& file, bool change) {
                return apptest::bakeRoom(dir, room, run, [&](ZRConfigBase& c) {
                    c.giSettings.mcRays.value = 16;
                    c.giSettings.fgRays.value = 16;
                    useFileOfKind(c, kind, mode, file);
                    if (change) {
                        row.config(c);
                    }
                }, SIZE);
            };
            const std::string file = name + (kind == Cache ? ".ptc" : isGatherCache(kind) ? ".fg" : ".pm");
            const apptest::RoomBake writer = bake(name + "w", UseMapFileMode::Overwrite, file, false);
            ASSERT_EQ(writer.status, 0) << writer.log;
            const apptest::RoomBake reused = bake(name + "r", UseMapFileMode::Reuse, file, true);
            ASSERT_EQ(reused.status, 0) << reused.log;
            const bool held = row.held[kind];
            EXPECT_EQ(hasWarning(reused.log, "holds other light than this run would put in it"), held) << reused.log;
            EXPECT_EQ(readTheFile(kind, reused.log), !held) << reused.log;
            EXPECT_EQ(reused.log.find("does not record"), std::string::npos) << reused.log;
            if (held) {
                EXPECT_TRUE(hasWarning(reused.log,
                    kind == Cache && row.cacheDifference ? row.cacheDifference : row.difference))
                    << reused.log;
            }
            const apptest::RoomBake own = bake(name + "own", UseMapFileMode::Overwrite, name + "own" + file, true);
            ASSERT_EQ(own.status, 0) << own.log;
            if (held) {
                EXPECT_EQ(reused.mean, own.mean);
            } else {
                // A caustics map read bakes a few parts in a million off
                // the same map emitted, whatever changed; a setting the
                // file should have held moves the bake by percents.
                EXPECT_NEAR(reused.mean, own.mean, 1e-4 * own.mean);
            }
        }
    }
}

// A final-gather cache merged by -pmb or -pmbo from two parts of the same
// light keeps their record beside it, bound to the merge's bytes: a run
// under Reuse reads the merge without a line, and one under ReuseAndAppend
// adds its samples to the merge's.
TEST(ReusedFiles, AMergedFinalGatherCacheKeepsTheRecordOfItsParts)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::string room = apptest::writeRoom(dir, "room.xml", editsFor(Light::AreaWithPhotons));
    const auto bake = [&](const std::string& run, uint32_t mode, const std::string& file, int size) {
        return apptest::bakeRoom(dir, room, run, [&](ZRConfigBase& c) {
            c.giSettings.fgRays.value = 16;
            useGatherCacheFile(c, FinalGatherCacheType::Irradiance, mode, file);
        }, size);
    };
    // Two parts: the same light, samples of their own.
    ASSERT_EQ(bake("p1", UseMapFileMode::Overwrite, "p1.irr", SIZE).status, 0);
    ASSERT_EQ(bake("p2", UseMapFileMode::Overwrite, "p2.irr", SIZE / 2).status, 0);
    const std::string caches = dir.file("out/GI/fgMaps/");
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* merged;
    } rows[] = {
        {"-pmb", {"-pmb", "0.05", "p1.irr.irradiance", "p2.irr.irradiance", "-o", "m"}, "m_p1.irr"},
        // Last: each part is replaced by its merge.
        {"-pmbo", {"-pmbo", "0.05", "p1.irr.irradiance", "p2.irr.irradiance"}, "p1.irr"},
    };
    const auto size = [&](const std::string& file) { return zrtest::readFile(caches + file).size(); };
    const size_t part = size("p1.irr.irradiance");
    ASSERT_GT(part, 0u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const apptest::ProgramRun merge = apptest::runProgram(row.args, caches);
        ASSERT_EQ(merge.status, 0) << merge.output;
        EXPECT_EQ(merge.output.find("mixed light"), std::string::npos) << merge.output;
        const std::string file = std::string(row.merged) + ".irradiance";
        const std::string bytes = zrtest::readFile(caches + file);
        EXPECT_GT(bytes.size(), part);
        const apptest::RoomBake reused = bake(std::string(row.name) + "r", UseMapFileMode::Reuse, row.merged, SIZE);
        ASSERT_EQ(reused.status, 0) << reused.log;
        EXPECT_FALSE(hasWarning(reused.log, "holds other light")) << reused.log;
        EXPECT_EQ(reused.log.find("does not record"), std::string::npos) << reused.log;
        EXPECT_TRUE(readTheFile(GatherIrradiance, reused.log)) << reused.log;
        EXPECT_TRUE(zrtest::readFile(caches + file) == bytes);
        const apptest::RoomBake appended =
            bake(std::string(row.name) + "a", UseMapFileMode::ReuseAndAppend, row.merged, SIZE);
        ASSERT_EQ(appended.status, 0) << appended.log;
        EXPECT_FALSE(hasWarning(appended.log, "holds other light")) << appended.log;
        EXPECT_TRUE(readTheFile(GatherIrradiance, appended.log)) << appended.log;
        EXPECT_GE(size(file), bytes.size());
    }
}

// DirectLightScale scales a light's direct light alone: no pairing's bounced
// light moves with it, value for value, where a cache or map could hold it.
TEST(DirectLightScale, NoPairingsBouncedLightMovesWithIt)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::string unscaled = apptest::writeRoom(dir, "room.xml", editsFor(Light::AreaWithPhotons));
    const std::string scaled = apptest::writeRoom(dir, "half.xml", editsFor(Light::DirectScaleHalf));
    const Pairing pairings[] = {{T::FinalGather, T::PathTracer}, {T::MonteCarlo, T::PathTracer},
        {T::None, T::PathTracer}, {T::FinalGather, T::GlobalPhotonMap}, {T::MonteCarlo, T::GlobalPhotonMap},
        {T::GlobalPhotonMap, T::None}};
    int index = 0;
    for (const Pairing& pairing : pairings) {
        SCOPED_TRACE(std::string(nameOf(pairing.primary)) + " over " + nameOf(pairing.secondary));
        const auto settings = [&](ZRConfigBase& c) {
            c.giSettings.primaryIntegrator.setValue(pairing.primary);
            c.giSettings.secondaryIntegrator.setValue(pairing.secondary);
            c.giSettings.mcRays.value = RAYS;
            c.giSettings.fgRays.value = 2 * RAYS;
            c.giSettings.fgUseCache.setValue(FinalGatherCacheType::Off);
        };
        const std::string name = "scale" + std::to_string(index++);
        const apptest::RoomBake one = apptest::bakeRoom(dir, unscaled, name + "one", settings, SIZE);
        const apptest::RoomBake half = apptest::bakeRoom(dir, scaled, name + "half", settings, SIZE);
        ASSERT_EQ(one.status, 0) << one.log;
        ASSERT_EQ(half.status, 0) << half.log;
        EXPECT_NEAR(half.mean, one.mean, 1e-5 * one.mean);
    }
}

// A light of IndirectLightScale 0 has no bounced light: a photon map that
// stores none of its power leaves nothing of it out, no pairing says it
// does, and every pairing bakes no bounced light. A light whose photons
// carry no power (PhotonIntensity 0) still leaves its bounced light out of
// the map, with the line.
TEST(IndirectLightScale, ZeroLeavesNothingOutOfAPhotonMap)
{
    const std::string photons = "<ShadowSamples>16</ShadowSamples><DiffusePhotons>20000</DiffusePhotons>";
    const struct {
        const char* name;
        std::string lamp;
        bool leftOut;
    } lights[] = {
        {"IndirectLightScale 0", photons + "<PhotonIntensity>24.674</PhotonIntensity>"
                                          "<IndirectLightScale>0</IndirectLightScale>",
            false},
        {"photons of no power", photons + "<PhotonIntensity>0</PhotonIntensity>", true},
    };
    const struct {
        Pairing pairing;
        const char* line;
    } pairings[] = {
        {{T::GlobalPhotonMap, T::None}, PHOTON_MAP_PRIMARY},
        {{T::FinalGather, T::GlobalPhotonMap}, GATHER_OVER_MAP},
    };
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    int index = 0;
    for (const auto& light : lights) {
        const std::string scene = apptest::writeRoom(
            dir, "room" + std::to_string(index) + ".xml", {{"<ShadowSamples>16</ShadowSamples>", light.lamp}});
        for (const auto& row : pairings) {
            SCOPED_TRACE(std::string(light.name) + ", " + nameOf(row.pairing.primary) + " over " +
                nameOf(row.pairing.secondary));
            const apptest::RoomBake bake =
                apptest::bakeRoom(dir, scene, "zero" + std::to_string(index++), [&](ZRConfigBase& c) {
                    c.giSettings.primaryIntegrator.setValue(row.pairing.primary);
                    c.giSettings.secondaryIntegrator.setValue(row.pairing.secondary);
                    c.giSettings.fgRays.value = 16;
                    c.giSettings.fgUseCache.setValue(FinalGatherCacheType::Off);
                }, SIZE);
            ASSERT_EQ(bake.status, 0) << bake.log;
            EXPECT_EQ(hasWarning(bake.log, row.line), light.leftOut) << bake.log;
            EXPECT_EQ(hasWarning(bake.log, "GI: "), light.leftOut) << bake.log;
            if (!light.leftOut) {
                EXPECT_EQ(bake.mean, 0.0);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LinksEmissionScales, LightAccountTable,
    ::testing::Values(Light::AreaLinkedInclusive, Light::AreaLinkedExclusive, Light::SpotLinkedInclusive,
        Light::SpotLinkedExclusive, Light::EmissiveBox, Light::DirectScaleHalf, Light::IndirectScaleHalf),
    lightRowName);

// A lamp panel 0.6 x 0.6 x 0.03 (the short box's mesh, without a bottom:
// the room below sees the back of its top), diffuse 0.75 and Emissive 5,
// hung `gap` under the ceiling, and no lamp; its material two-sided (the
// default) or not.
struct Panel {
    double gap;
    bool twoSided;
    static constexpr double THICKNESS = 0.03;
    double base() const { return 2.0 - gap - THICKNESS; }

    apptest::RoomEdits edits() const
    {
        return {{lampBlock(), ""},
            {"\t<Camera>", std::string("\t<Material><Name>panel</Name><Twosided>") + (twoSided ? "true" : "false") +
                    "</Twosided><Diffuse><Color><r>0.75</r><g>0.75</g><b>0.75</b><a>1</a></Color>"
                    "<Scale>1</Scale></Diffuse>"
                    "<Emissive><Color><r>1</r><g>1</g><b>1</b><a>1</a></Color><Scale>5</Scale></Emissive>"
                    "</Material>\n\t<Camera>"},
            {"</ZRScene>",
                "\t<Instance><Name>panel</Name><Shape>shortBox</Shape>"
                "<MaterialOverrides><element>panel</element></MaterialOverrides><ObjectToWorld>"
                "<r><c>1</c><c>0</c><c>0</c><c>0</c></r><r><c>0</c><c>0.05</c><c>0</c><c>" +
                    std::to_string(base()) +
                    "</c></r><r><c>0</c><c>0</c><c>1</c><c>0</c></r><r><c>0</c><c>0</c><c>0</c><c>1</c></r>"
                    "</ObjectToWorld></Instance>\n</ZRScene>"}};
    }

    // The room with the panel as the independent tracer sees it: a one-sided
    // material's faces emit from their fronts alone.
    roomtracer::Tracer tracer() const
    {
        std::vector<roomtracer::Face> faces = roomtracer::exampleFaces();
        constexpr int PANEL = 3;
        roomtracer::addBoxFaces(faces, {{{1, 0, 0, 0}, {0, THICKNESS / 0.6, 0, base()}, {0, 0, 1, 0}}}, 0.3, 0.6,
            PANEL);
        for (roomtracer::Face& face : faces) {
            face.emission = face.instance == PANEL ? 5.0 : 0.0;
            face.frontOnly = !twoSided;
        }
        return roomtracer::Tracer(faces, {}, roomtracer::Sky());
    }
};

// Each face of `bake` against the tracer at its inner texels' centres,
// `paths` each: within `bias` plus four standard errors of both.
void checkPanelFaces(const Panel& panel, const apptest::RoomBake& bake, int paths, double bias)
{
    const std::vector<apptest::ChartMean> charts = apptest::chartMeans(bake);
    ASSERT_EQ(charts.size(), 15u) << "the light map is not laid out as the example's";
    const roomtracer::Tracer tracer = panel.tracer();
    roomtracer::Random random(20261218);
    const int side = charts[0].side;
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

// The default GI (the final gather and its irradiance cache over the path
// tracer cache) at the example's 256 x 256, one thread, over the two-sided
// panel 0.02 and 0.2 under the ceiling: each face within 20 % plus four
// standard errors of the independent tracer, as the pairings of the table
// above over the path tracer cache are held. The path tracer cache used to
// merge the ceiling's points with those of the panel's underside 0.02
// below, facing the same way: the underside read the light trapped over the
// panel, and the faces the panel lights baked +33 to +48 %.
TEST(EmitterNearASurface, DefaultGIKeepsAPanelUnderTheCeilingToItsOwnLight)
{
    for (const double gap : {0.02, 0.2}) {
        SCOPED_TRACE(testing::Message() << "panel " << gap << " under the ceiling");
        const Panel panel{gap, true};
        zrtest::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
        const std::string scene = apptest::writeRoom(dir, "room.xml", panel.edits());
        const apptest::RoomBake bake = apptest::bakeRoom(dir, scene, "panel", [](ZRConfigBase& c) {
            const ZRCComplexTypeInstantiator<GISettingsBase> defaults;
            c.giSettings.primaryIntegrator.setValue(defaults.primaryIntegrator.getValue());
            c.giSettings.secondaryIntegrator.setValue(defaults.secondaryIntegrator.getValue());
            c.giSettings.mcRays.value = defaults.mcRays.value;
        }, 256);
        ASSERT_EQ(bake.status, 0) << bake.log;
        checkPanelFaces(panel, bake, 48, 0.20);
    }
}

// One rule for an emitter's back in every integrator: a two-sided
// material's emitter emits on both sides, a one-sided one's from its front
// alone. The one-sided panel 0.2 under the ceiling shows the room below
// the back of its top: MonteCarlo alone (mcDepth 16, 64 x 64) comes within
// 3 % plus four standard errors of the tracer on every face, as the
// table's reference does. MonteCarlo used to let that back emit, where the
// final gather's hits find it black: the floor read twice the light.
TEST(EmitterNearASurface, AOneSidedEmittersBackSendsNoLight)
{
    const Panel panel{0.2, false};
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::string scene = apptest::writeRoom(dir, "room.xml", panel.edits());
    const apptest::RoomBake bake = apptest::bakeRoom(dir, scene, "panel", [](ZRConfigBase& c) {
        c.giSettings.mcDepth.value = 16;
    }, 64);
    ASSERT_EQ(bake.status, 0) << bake.log;
    checkPanelFaces(panel, bake, 256, 0.03);
}

} // namespace
} // namespace zr
