// Light passes find the surfaces they bake by the BakeShapes' names: a
// target that no BakeShape of the bake is named after warns once, naming
// the pass and the target, where it used to bake black without a word.
#include "examplebake.h"
#include "programrunner.h"

#include "frame/frame.h"
#include "schema/lightpassentry.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zr {
namespace {

// A light map pass of the example's ceiling light over `targets`, in the
// texture bake's components or, for a vertex transfer, the vertex bake's.
void addLightPass(ZRConfigBase& c, const std::vector<std::string>& targets, bool vertex = false)
{
    ZRCComplexTypeInstantiator<LightPassEntryBase> entry;
    const ZRCType<std::string> light("element", "ceilingLight");
    entry.lights.add(&light);
    for (const std::string& name : targets) {
        const ZRCType<std::string> target("element", name);
        entry.affectedTargets.add(&target);
    }
    entry.bakeType.setValue(LightPassType::LightMap);
    if (vertex) {
        c.vertexBakeSettings.vertexBakeComponents.lightPass.add(&entry);
    } else {
        c.textureBakeSettings.renderComponents.lightPass.add(&entry);
    }
}

// The most of R over the light pass's image.
float brightest(Frame& image)
{
    LayerT<float>* layer = image.getFloatLayer("R");
    EXPECT_TRUE(layer);
    if (!layer) {
        return 0.0f;
    }
    const Resolution size = image.getResolution();
    std::vector<float> values(size_t(size.width) * size.height);
    layer->readRegion(Region(size), values.data(), -1);
    float most = 0.0f;
    for (float v : values) {
        most = std::max(most, v);
    }
    return most;
}

TEST(LightPassTargets, ATargetNoBakeShapeIsNamedAfterWarnsOnce)
{
    const std::string roomWarning = "[WARNING]  Light pass 1 affects target \"room\", but no BakeShape of the bake "
                                    "has that name: the pass bakes nothing for it\n";
    const std::string wallWarning = "[WARNING]  Light pass 2 affects target \"wall\", but no BakeShape of the bake "
                                    "has that name: the pass bakes nothing for it\n";
    struct Row {
        const char* name;
        // Whether the example's room BakeShape is named "room".
        bool named;
        std::vector<std::vector<std::string>> passes;
        std::vector<std::string> warnings;
        bool lit;
    };
    const Row rows[] = {
        {"BakeShapes without names", false, {{"room"}}, {roomWarning}, false},
        {"the room's BakeShape named", true, {{"room"}}, {}, true},
        {"a second pass naming a target twice that none has", true, {{"room"}, {"wall", "wall"}}, {wallWarning},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zrtest::TempDir dir;
        ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
        const std::string config = apptest::writeExampleBake(dir, "cfg.xml", [&](ZRConfigBase& c) {
            c.giSettings.enableGI.value = false;
            c.frameSettings.resolution.value = Vec2<int>(64, 64);
            if (row.named) {
                auto* target = static_cast<BakeTextureTargetBase*>(c.textureBakeSettings.targets.at(0));
                static_cast<BakeShapeBase*>(target->targetSurfaces.at(0))->name.value = "room";
            }
            for (const std::vector<std::string>& targets : row.passes) {
                addLightPass(c, targets);
            }
        });
        std::vector<std::string> args = apptest::exampleSceneFiles();
        args.insert(args.end(), {"-b", "-x", config, "-od", "out", "-o", "lp", "-d"});
        const apptest::ProgramRun run = apptest::runProgram(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(zrtest::occurrences(run.output, "Light pass "), row.warnings.size()) << run.output;
        for (const std::string& warning : row.warnings) {
            EXPECT_EQ(zrtest::occurrences(run.output, warning), 1u) << run.output;
        }
        const auto image = apptest::readExrLayers(dir.file("out/lp_lightmap_LightPass.exr"));
        ASSERT_TRUE(image);
        EXPECT_EQ(brightest(*image) > 0.0f, row.lit);
    }
}

// The transfers name their surfaces by the surface transfer targets' names;
// a vertex transfer target goes by its first surface's.
TEST(LightPassTargets, TransfersGoBySurfaceTransferTargetNames)
{
    const char* const warning = "[WARNING]  Light pass 1 affects target \"room\", but no surface transfer target "
                                "of the bake has that name: the pass bakes nothing for it\n";
    struct Row {
        const char* action;
        // The name of the atlas's first surface, the room.
        std::string name;
        bool warns;
    };
    const Row rows[] = {
        {"-s", "", true},
        {"-s", "room", false},
        {"-vt", "", true},
        {"-vt", "room", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.action) + " '" + row.name + "'");
        zrtest::TempDir dir;
        ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
        const std::string config = apptest::writeExampleBake(dir, "cfg.xml", [&](ZRConfigBase& c) {
            c.giSettings.enableGI.value = false;
            apptest::addPackedAtlas(c);
            auto* texture = static_cast<SurfaceTransferTextureBase*>(c.surfaceTransferSettings.targets.at(0));
            static_cast<SurfaceTransferTargetBase*>(texture->targetSurfaces.at(0))->name.value = row.name;
            c.vertexBakeSettings.vertexBakeComponents.illumination.value = true;
            addLightPass(c, {"room"}, std::string(row.action) == "-vt");
        });
        std::vector<std::string> args = apptest::exampleSceneFiles();
        args.insert(args.end(), {row.action, "-x", config, "-od", "out", "-o", "lp", "-d"});
        const apptest::ProgramRun run = apptest::runProgram(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(zrtest::occurrences(run.output, warning), row.warns ? 1u : 0u) << run.output;
    }
}

} // namespace
} // namespace zr
