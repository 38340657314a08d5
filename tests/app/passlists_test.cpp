/*
 * Builds the lists of render passes for texture, vertex and point cloud bakes from configs made in
 * memory, and checks which passes come out, what is logged and whether the build reports success.
 * Each build gets a fresh config, extra data registry and pass map, so nothing carries over
 * between cases. The order is the same throughout: change the config, build, compare, and empty
 * the map with clearRenderPasses while the objects the build was given still exist. Nothing is
 * rendered.
 */
#include "app/passlists.h"

#include "config/instantiator.h"
#include "scene/extradata.h"
#include "scene/scene.h"
#include "schema/configroot.h"
#include "shading/gathereventhandler.h"
#include "shading/renderpass.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zr {
namespace {

using Config = ZRCComplexTypeInstantiator<ZRConfigBase>;

struct PassListCase {
    const char* name;
    // Runs on a fresh config, so a case names only the settings it changes.
    std::function<void(Config&)> setup;
    // Independent of the keys: a build that fails may still leave passes in the map.
    bool built;
    // In the order the map iterates, which for these cases is name order and not the order in
    // which passes are built.
    std::vector<std::string> keys;
    // The logged text, empty for none.
    std::string log;
};

TEST(PassLists, TextureBakePassesFollowTheComponents)
{
    // Declared before the cases because their lambdas hold it by reference and run later, in the
    // loop.
    zrtest::TempDir scripts;
    scripts.write("bake.lua", "function setup() end\nfunction bake() return {0, 0, 0, 0} end\n");
    // Has setup() but no bake(), so the script loads and runs its set-up and fails only when the
    // bake function is looked up.
    scripts.write("nobake.lua", "function setup() end\n");
    const PassListCase cases[] = {
        {"nothing switched on", [](Config&) {}, false, {}, ""},
        {"only full shading", [](Config& c) { c.textureBakeSettings.renderComponents.fullShading.value = true; },
         true, {"beauty"}, ""},
        {"illumination and two built-in passes",
         [](Config& c) {
             RenderComponentsBase& r = c.textureBakeSettings.renderComponents;
             r.illumination.value = true;
             r.albedo.value = true;
             r.sss.value = true;
         },
         true, {"tpAlbedo", "tpIllumination", "tpSss"}, ""},
        {"illumination and the combined pass, each under its own name",
         [](Config& c) {
             // The two components must not merge into one pass or replace each other. The first
             // key is spelled with a small "and".
             RenderComponentsBase& r = c.textureBakeSettings.renderComponents;
             r.illumination.value = true;
             r.fullAndIndirectIllumination.value = true;
         },
         true, {"tpFullandIndirectIllumination", "tpIllumination"}, ""},
        {"normals fed by a depth pass of their own",
         [](Config& c) {
             // The depth pass named in the case does not appear among the expected keys; the map
             // lists tpNormals alone.
             c.textureBakeSettings.renderComponents.normals.value = true;
             c.surfaceTransferSettings.stencilBake.value = false;
             c.surfaceTransferSettings.displacementAlpha.value = true;
         },
         true, {"tpNormals"}, ""},
        {"normals with a stencil",
         [](Config& c) {
             c.textureBakeSettings.renderComponents.normals.value = true;
             c.surfaceTransferSettings.stencilBake.value = true;
         },
         true, {"tpNormals"}, ""},
        {"a light pass",
         [](Config& c) {
             // The entry keeps its default name, which is where the key "LightPass" comes from.
             ZRCComplexTypeInstantiator<LightPassEntryBase> entry;
             c.textureBakeSettings.renderComponents.lightPass.add(&entry);
         },
         true, {"LightPass"}, ""},
        {"a scripted pass",
         [&scripts](Config& c) {
             RenderComponentsBase& r = c.textureBakeSettings.renderComponents;
             r.lua.value = true;
             r.luaSettings.scriptFile.value = scripts.file("bake.lua");
         },
         true, {"tpLua"}, "[INFO]     Lua pass: executing setup\n"},
        {"a scripted pass failing its set-up stays and ends the list, keeping the passes before it",
         [&scripts](Config& c) {
             RenderComponentsBase& r = c.textureBakeSettings.renderComponents;
             r.illumination.value = true;
             r.lua.value = true;
             r.luaSettings.scriptFile.value = scripts.file("nobake.lua");
             // Full shading is on, yet "beauty" is missing from the expected keys: it would be
             // built after the scripted pass, and the list ends there. The illumination pass built
             // before stays.
             r.fullShading.value = true;
         },
         false, {"tpIllumination", "tpLua"},
         "[INFO]     Lua pass: executing setup\n"
         "[ERROR]    Lua pass: function bake() not found (must be present for custom bake).\n"},
    };
    for (const PassListCase& test : cases) {
        SCOPED_TRACE(test.name);
        Config config;
        test.setup(config);
        Scene scene;
        IntersectionExtraDataRegistry registry;
        GatherEventHandler gatherEvents;
        RenderPassMap passes;
        // Starts after the set-up, so the text compared is that of the build alone. The comparison
        // is exact, and an additional message fails the case as well.
        zrtest::StdoutCapture out;
        const bool built = buildTextureBakePasses(config.textureBakeSettings.renderComponents, passes, scene,
            registry, config, false, gatherEvents, nullptr);
        EXPECT_EQ(out.text(), test.log);
        EXPECT_EQ(built, test.built);
        std::vector<std::string> keys;
        for (const auto& entry : passes) {
            keys.push_back(entry.first);
            // A pass is reachable by its key and also carries a name; the two have to agree.
            EXPECT_EQ(entry.second->name, entry.first);
        }
        EXPECT_EQ(keys, test.keys);
        // Needed after a failed build too, since the map can still hold passes then, as in the
        // last case.
        clearRenderPasses(passes);
    }
}

// A pass whose extra data cannot be defined would store nothing: the build
// fails as a pass that cannot be set up does.
TEST(PassLists, AnExtraDataDefinitionThatFailsFailsTheBuild)
{
    const struct {
        const char* name;
        // The three builders take different arguments, so each is wrapped to the same form. Scene,
        // event handler and passes stay inside the wrapper because only the result matters here.
        std::function<bool(Config&, IntersectionExtraDataRegistry&)> build;
    } cases[] = {
        {"texture bake",
         [](Config& c, IntersectionExtraDataRegistry& registry) {
             c.textureBakeSettings.renderComponents.illumination.value = true;
             Scene scene;
             GatherEventHandler gatherEvents;
             RenderPassMap passes;
             const bool built = buildTextureBakePasses(c.textureBakeSettings.renderComponents, passes, scene,
                 registry, c, false, gatherEvents, nullptr);
             // The result is kept in a variable so that the passes can be cleared before the
             // locals they were built with go away.
             clearRenderPasses(passes);
             return built;
         }},
        {"vertex bake",
         [](Config& c, IntersectionExtraDataRegistry& registry) {
             c.vertexBakeSettings.vertexBakeComponents.illumination.value = true;
             Scene scene;
             GatherEventHandler gatherEvents;
             RenderPassMap passes;
             // Takes the whole config and finds the vertex bake components itself, unlike the
             // other two builders, which are handed theirs.
             const bool built = buildVertexBakePasses(c, passes, scene, registry, gatherEvents, nullptr);
             clearRenderPasses(passes);
             return built;
         }},
        {"point cloud bake",
         [](Config& c, IntersectionExtraDataRegistry& registry) {
             c.pointCloudBakeSettings.pointCloudBakeComponents.illumination.value = true;
             RenderPassMap passes;
             // This builder needs neither a scene nor an event handler.
             const bool built = buildPointCloudBakePasses(c.pointCloudBakeSettings.pointCloudBakeComponents, passes,
                 registry, c, nullptr);
             clearRenderPasses(passes);
             return built;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        IntersectionExtraDataRegistry registry;
        // Takes the name in advance with size 8. The illumination pass of each bake defines it
        // with size 4, and the registry refuses a second definition of another size.
        registry.define("bakeUVSetIndex", 8);
        zrtest::StdoutCapture out;
        EXPECT_FALSE(c.build(config, registry));
        // The whole log is compared, so the conflict has to be reported exactly once and nothing
        // may follow it.
        EXPECT_EQ(out.text(), "[ERROR]    Intersection Extra Data bakeUVSetIndex has already been defined with "
                              "different size (old size 8, new size 4)\n");
    }
}

TEST(PassLists, DistanceFieldSettingsChangeOnlyWithALightPass)
{
    // The distance field is switched on in both rounds; only the light pass entry differs, so a
    // changed setting can be put down to that entry.
    for (const bool withLightPass : {false, true}) {
        SCOPED_TRACE(withLightPass);
        Config config;
        RenderComponentsBase& components = config.textureBakeSettings.renderComponents;
        // Gives the round without a light pass something to build, as a build with nothing
        // switched on returns false.
        components.fullShading.value = true;
        components.lightPassSettings.signedDistanceField.value = true;
        if (withLightPass) {
            ZRCComplexTypeInstantiator<LightPassEntryBase> entry;
            components.lightPass.add(&entry);
        }
        // Depth starts off and motion on, the opposite of what the distance field sets, so that a
        // change in either can be seen.
        config.frameSettings.depthChannel.value = false;
        config.frameSettings.motionChannel.value = true;
        // Read before the build, which may change the config it is given.
        const uint32_t samplingMode = config.aaSettings.samplingMode.getValue();
        Scene scene;
        IntersectionExtraDataRegistry registry;
        GatherEventHandler gatherEvents;
        RenderPassMap passes;
        EXPECT_TRUE(buildTextureBakePasses(components, passes, scene, registry, config, false, gatherEvents, nullptr));
        // Without a light pass the mode has to be the one read before the build, whatever the
        // default is.
        EXPECT_EQ(config.aaSettings.samplingMode.getValue(), withLightPass ? 7u : samplingMode);
        EXPECT_EQ(config.frameSettings.depthChannel.value, withLightPass);
        EXPECT_EQ(config.frameSettings.motionChannel.value, !withLightPass);
        clearRenderPasses(passes);
    }
}

} // namespace
} // namespace zr
