// Targets of one bake share the final gather's irradiance cache: the records
// one target's gathers leave stay for the targets after it. Baked in every
// order, each target of the example room (a prop 0.12 across on its floor,
// the two boxes, the room) bakes as it bakes alone, under a sky, a spot
// light and the example's lamp; and so does each when a cache file written
// by such a bake is reused.
#include "roombake.h"

#include "schema/gisettings.h"
#include "schema/texturebakesettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zr {
namespace {

constexpr int SIZE = 64;

enum class Light { Sky, Spot, Lamp };

const char* nameOf(Light light)
{
    switch (light) {
    case Light::Sky:
        return "Sky";
    case Light::Spot:
        return "Spot";
    default:
        return "Lamp";
    }
}

std::string lampBlock()
{
    const std::string room = zrtest::readFile(THEQUARN_EXAMPLES_DIR "/room.xml");
    const size_t from = room.find("\t<LightSource>");
    const std::string end = "\t</LightSource>\n";
    const size_t to = room.find(end, from);
    return from == std::string::npos || to == std::string::npos ? std::string()
                                                                : room.substr(from, to + end.size() - from);
}

// The short box drawn at 0.2 (0.12 across and high) on the floor in front
// of the example's short box.
std::pair<std::string, std::string> propOnTheFloor()
{
    return {"</ZRScene>",
        "\t<Instance><Name>prop</Name><Shape>shortBox</Shape><ObjectToWorld>"
        "<r><c>0.2</c><c>0</c><c>0</c><c>0.25</c></r><r><c>0</c><c>0.2</c><c>0</c><c>0</c></r>"
        "<r><c>0</c><c>0</c><c>0.2</c><c>0.78</c></r><r><c>0</c><c>0</c><c>0</c><c>1</c></r></ObjectToWorld>"
        "</Instance>\n</ZRScene>"};
}

apptest::RoomEdits editsFor(Light light)
{
    switch (light) {
    case Light::Sky:
        return {{lampBlock(), ""}, propOnTheFloor()};
    case Light::Spot:
        // Aimed down from under the ceiling past the tall box, so that the
        // box's shadow lies on the floor behind it.
        return {{lampBlock(),
                    "\t<LightSource><Name>spot</Name><Type>SPOT</Type>"
                    "<Color><r>3</r><g>3</g><b>3</b><a>1</a></Color><FalloffExponent>2</FalloffExponent>"
                    "<DecayClampToOne>false</DecayClampToOne><SpotLightConeAngle>100</SpotLightConeAngle>"
                    "<ObjectToWorld><r><c>1</c><c>0</c><c>0</c><c>0.2</c></r><r><c>0</c><c>1</c><c>0</c><c>1.9</c></r>"
                    "<r><c>0</c><c>0</c><c>1</c><c>0.3</c></r><r><c>0</c><c>0</c><c>0</c><c>1</c></r></ObjectToWorld>"
                    "</LightSource>\n"},
            propOnTheFloor()};
    default:
        return {propOnTheFloor()};
    }
}

// The targets: each texture is named after its target.
const std::map<std::string, std::vector<std::string>>& targetSurfaces()
{
    static const std::map<std::string, std::vector<std::string>> surfaces = {
        {"props", {"prop"}}, {"boxes", {"tallBox", "shortBox"}}, {"room", {"room"}}};
    return surfaces;
}

// How far a target's map lies from the same target's map baked alone: the
// relative difference of its mean over the texels both cover, and the
// largest of its 8 x 8 blocks that both cover whole.
struct MapDifference {
    double mean = 0.0, worstBlock = 0.0;
    int blocks = 0;
};

MapDifference differenceFrom(const apptest::RoomBake& alone, const apptest::RoomBake& bake)
{
    MapDifference m;
    if (alone.width == 0 || alone.width != bake.width || alone.height != bake.height) {
        m.mean = m.worstBlock = 1e9;
        return m;
    }
    constexpr uint32_t B = 8;
    double sumAlone = 0.0, sum = 0.0;
    for (uint32_t by = 0; by + B <= alone.height; by += B) {
        for (uint32_t bx = 0; bx + B <= alone.width; bx += B) {
            double a = 0.0, b = 0.0;
            bool whole = true;
            for (uint32_t y = by; y < by + B; ++y) {
                for (uint32_t x = bx; x < bx + B; ++x) {
                    const size_t i = size_t(y) * alone.width + x;
                    if (alone.alpha[i] > 0.99f && bake.alpha[i] > 0.99f) {
                        a += alone.red[i];
                        b += bake.red[i];
                    } else {
                        whole = false;
                    }
                }
            }
            sumAlone += a;
            sum += b;
            if (whole && a > 0.0) {
                ++m.blocks;
                m.worstBlock = std::max(m.worstBlock, std::fabs(b / a - 1.0));
            }
        }
    }
    m.mean = sumAlone > 0.0 ? std::fabs(sum / sumAlone - 1.0) : 1e9;
    return m;
}

// The final gather alone (its cache's records, the lights' direct light at
// its gathers' hits): what one target's records leave for the next shows
// undiluted by a secondary integrator's own answers.
void finalGatherAlone(ZRConfigBase& c)
{
    c.giSettings.primaryIntegrator.setValue(LightIntegratorType::FinalGather);
    c.giSettings.secondaryIntegrator.setValue(LightIntegratorType::None);
}

// Bakes the targets in their order into
// dir/out/<name>_<target>_tpIndirectIllumination.exr, the GI as `edit`
// says; each target's map.
std::map<std::string, apptest::RoomBake> bakeTargets(const zrtest::TempDir& dir, const std::string& scene,
    Light light, const std::string& name, const std::vector<std::string>& order,
    const std::function<void(ZRConfigBase&)>& edit = finalGatherAlone)
{
    const std::string config = apptest::writeExampleBake(dir, name + ".xml", [&](ZRConfigBase& c) {
        c.frameSettings.resolution.value = Vec2<int>(SIZE, SIZE);
        c.frameSettings.autoThreads.value = false;
        c.frameSettings.renderThreads.value = 1;
        c.textureBakeSettings.renderComponents.illumination.value = false;
        c.textureBakeSettings.renderComponents.indirectIllumination.value = true;
        if (light == Light::Sky) {
            c.environmentSettings.giEnvironment.setValue(EnvironmentType::SkyLight);
            c.environmentSettings.skyLightColor.value = Color(1.0f, 1.0f, 1.0f, 1.0f);
        }
        c.textureBakeSettings.targets.clear();
        for (const std::string& t : order) {
            ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
            target.textureName.value = t;
            for (const std::string& surface : targetSurfaces().at(t)) {
                ZRCComplexTypeInstantiator<BakeShapeBase> shape;
                shape.target.value = surface;
                target.targetSurfaces.add(&shape);
            }
            c.textureBakeSettings.targets.add(&target);
        }
        edit(c);
    });
    std::vector<std::string> args = apptest::exampleSceneFiles();
    args[0] = scene;
    args.insert(args.end(), {"-b", "-x", config, "-od", "out", "-o", name, "-q", "-d"});
    const apptest::ProgramRun run = apptest::runProgram(args, dir.path());
    EXPECT_EQ(run.status, 0) << run.output;
    std::map<std::string, apptest::RoomBake> bakes;
    for (const std::string& t : order) {
        apptest::RoomBake& bake = bakes[t];
        bake.status = run.status;
        bake.log = run.output;
        const std::string path = dir.file("out/" + name + "_" + t + "_tpIndirectIllumination.exr");
        if (run.status != 0 || !std::filesystem::exists(path)) {
            continue;
        }
        const std::unique_ptr<Frame> image = apptest::readExrLayers(path, {"R", "A"});
        if (!image) {
            continue;
        }
        const Resolution resolution = image->getResolution();
        bake.width = resolution.width;
        bake.height = resolution.height;
        bake.red.resize(size_t(bake.width) * bake.height);
        bake.alpha.resize(bake.red.size());
        image->getFloatLayer("R")->readRegion(Region(resolution), bake.red.data(), -1);
        image->getFloatLayer("A")->readRegion(Region(resolution), bake.alpha.data(), -1);
    }
    return bakes;
}

// Within noise of the same target alone: the records differ only where the
// gathers' random numbers ran differently. Spoiled, a target was off by
// 10-130 % over its map and by several times in places.
constexpr double MEAN_TOLERANCE = 0.02;
constexpr double BLOCK_TOLERANCE = 0.15;

void expectAsAlone(const apptest::RoomBake& alone, const apptest::RoomBake& bake, const std::string& what)
{
    const MapDifference d = differenceFrom(alone, bake);
    std::printf("%s: mean off by %.2f %%, worst of %d blocks by %.1f %%\n", what.c_str(), 100.0 * d.mean, d.blocks,
        100.0 * d.worstBlock);
    EXPECT_GT(d.blocks, 4) << what;
    EXPECT_LE(d.mean, MEAN_TOLERANCE) << what;
    EXPECT_LE(d.worstBlock, BLOCK_TOLERANCE) << what;
}

class TargetOrderTable : public ::testing::TestWithParam<Light> {};

TEST_P(TargetOrderTable, EachTargetBakesAsAloneWhateverTheTargetsBeforeIt)
{
    const Light light = GetParam();
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::string scene = apptest::writeRoom(dir, "room.xml", editsFor(light));
    std::map<std::string, apptest::RoomBake> alone;
    for (const auto& entry : targetSurfaces()) {
        alone[entry.first] = bakeTargets(dir, scene, light, "alone_" + entry.first, {entry.first})[entry.first];
        ASSERT_EQ(alone[entry.first].status, 0) << alone[entry.first].log;
    }
    const std::vector<std::vector<std::string>> orders = {
        {"props", "boxes", "room"}, {"boxes", "room", "props"}, {"room", "props", "boxes"}};
    for (size_t o = 0; o < orders.size(); ++o) {
        const std::vector<std::string>& order = orders[o];
        std::map<std::string, apptest::RoomBake> bakes =
            bakeTargets(dir, scene, light, "order" + std::to_string(o), order);
        for (const std::string& t : order) {
            expectAsAlone(alone[t], bakes[t],
                std::string(nameOf(light)) + ", targets " + order[0] + ", " + order[1] + ", " + order[2] + ": " + t);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lights, TargetOrderTable, ::testing::Values(Light::Sky, Light::Spot, Light::Lamp),
    [](const ::testing::TestParamInfo<Light>& info) { return std::string(nameOf(info.param)); });

// The prop under the lamp with the default GI (final gather over the path
// tracer cache): baked alone it is within 5 % of a cache-free MonteCarlo
// bake, and with the boxes and the room as further targets, in any order,
// it bakes as alone. A prepass that started its paths from the prop's
// texels alone left the room about it sparse: alone it read 16 % dark,
// with the room 15 % lighter than alone.
TEST(TargetOrder, APropUnderTheDefaultGIBakesAsMonteCarloAloneOrWithTheRoom)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::string scene = apptest::writeRoom(dir, "room.xml", editsFor(Light::Lamp));
    const auto defaultGI = [](ZRConfigBase& c) {
        c.giSettings.primaryIntegrator.setValue(LightIntegratorType::FinalGather);
        c.giSettings.secondaryIntegrator.setValue(LightIntegratorType::PathTracer);
    };
    // The prop's texels alone: 1,024 rays a gather (64 read it 6 % dark).
    const auto monteCarlo = [](ZRConfigBase& c) {
        c.giSettings.primaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
        c.giSettings.secondaryIntegrator.setValue(LightIntegratorType::MonteCarlo);
        c.giSettings.mcRays.value = 1024;
        c.giSettings.mcDepth.value = 6;
    };
    const apptest::RoomBake reference = bakeTargets(dir, scene, Light::Lamp, "reference", {"props"}, monteCarlo)["props"];
    const apptest::RoomBake alone = bakeTargets(dir, scene, Light::Lamp, "alone", {"props"}, defaultGI)["props"];
    ASSERT_EQ(reference.status, 0) << reference.log;
    ASSERT_EQ(alone.status, 0) << alone.log;
    const MapDifference d = differenceFrom(reference, alone);
    std::printf("Lamp, default GI, the prop alone against MonteCarlo: mean off by %.2f %%\n", 100.0 * d.mean);
    EXPECT_GT(d.blocks, 4);
    EXPECT_LE(d.mean, 0.05);
    const std::vector<std::vector<std::string>> orders = {
        {"props", "boxes", "room"}, {"boxes", "room", "props"}, {"room", "props", "boxes"}};
    for (size_t o = 0; o < orders.size(); ++o) {
        const std::vector<std::string>& order = orders[o];
        const apptest::RoomBake bake =
            bakeTargets(dir, scene, Light::Lamp, "default" + std::to_string(o), order, defaultGI)["props"];
        expectAsAlone(alone, bake, "Lamp, default GI, targets " + order[0] + ", " + order[1] + ", " + order[2] + ": props");
    }
}

// The final-gather cache file written by a bake of the props before the
// room holds each target's records as that target made them: reused by a
// bake of one target, or of all three again, each bakes as a fresh bake of
// it alone.
TEST(TargetOrder, ACacheFileOfManyTargetsBakesEachAsAloneWhenReused)
{
    zrtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    const std::string scene = apptest::writeRoom(dir, "room.xml", editsFor(Light::Lamp));
    const auto withFile = [](uint32_t mode) {
        return [mode](ZRConfigBase& c) {
            finalGatherAlone(c);
            c.giSettings.fgUseFile.setValue(mode);
            c.giSettings.fgFile.value = "targets";
        };
    };
    const std::vector<std::string> all = {"props", "boxes", "room"};
    ASSERT_EQ(bakeTargets(dir, scene, Light::Lamp, "written", all, withFile(UseMapFileMode::Overwrite))["room"].status,
        0);
    ASSERT_TRUE(std::filesystem::exists(dir.file("out/GI/fgMaps/targets.irradiance")));
    std::map<std::string, apptest::RoomBake> reused =
        bakeTargets(dir, scene, Light::Lamp, "reused", all, withFile(UseMapFileMode::Reuse));
    for (const std::string& t : {"boxes", "room"}) {
        const apptest::RoomBake alone = bakeTargets(dir, scene, Light::Lamp, "alone_" + t, {t})[t];
        ASSERT_EQ(alone.status, 0) << alone.log;
        expectAsAlone(alone, reused[t], "the file reused by all three targets: " + t);
        const apptest::RoomBake reusedAlone =
            bakeTargets(dir, scene, Light::Lamp, "reused_" + t, {t}, withFile(UseMapFileMode::Reuse))[t];
        EXPECT_NE(reusedAlone.log.find("samples reused for this frame"), std::string::npos) << reusedAlone.log;
        expectAsAlone(alone, reusedAlone, "the file reused by " + t + " alone");
    }
}

} // namespace
} // namespace zr
