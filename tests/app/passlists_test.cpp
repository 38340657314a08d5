#include "app/passlists.h"

#include "config/instantiator.h"
#include "passes/renderpass.h"
#include "platform/extradata.h"
#include "scene/gathereventhandler.h"
#include "scene/scene.h"
#include "schema/configroot.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zr {
namespace {

using Config = ZRCComplexTypeInstantiator<ZRConfigBase>;

struct PassListCase {
    const char* name;
    std::function<void(Config&)> setup;
    bool built;
    std::vector<std::string> keys;
    // The logged text, empty for none.
    std::string log;
};

TEST(PassLists, TextureBakePassesFollowTheComponents)
{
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
        {"normals fed by a depth pass of their own",
         [](Config& c) {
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
             ZRCComplexTypeInstantiator<LightPassEntryBase> entry;
             c.textureBakeSettings.renderComponents.lightPass.add(&entry);
         },
         true, {"LightPass"}, ""},
        {"a scripted pass is refused, keeping the passes before it",
         [](Config& c) {
             RenderComponentsBase& r = c.textureBakeSettings.renderComponents;
             r.illumination.value = true;
             r.lua.value = true;
             r.fullShading.value = true;
         },
         false, {"tpIllumination"}, "[ERROR]    Lua pass is not available yet\n"},
    };
    for (const PassListCase& test : cases) {
        SCOPED_TRACE(test.name);
        Config config;
        test.setup(config);
        Scene scene;
        IntersectionExtraDataRegistry registry;
        GatherEventHandler gatherEvents;
        RenderPassMap passes;
        zrtest::StdoutCapture out;
        const bool built = buildTextureBakePasses(config.textureBakeSettings.renderComponents, passes, scene,
            registry, config, false, gatherEvents);
        EXPECT_EQ(out.text(), test.log);
        EXPECT_EQ(built, test.built);
        std::vector<std::string> keys;
        for (const auto& entry : passes) {
            keys.push_back(entry.first);
            EXPECT_EQ(entry.second->name, entry.first);
        }
        EXPECT_EQ(keys, test.keys);
        clearRenderPasses(passes);
    }
}

TEST(PassLists, DistanceFieldSettingsChangeOnlyWithALightPass)
{
    for (const bool withLightPass : {false, true}) {
        SCOPED_TRACE(withLightPass);
        Config config;
        RenderComponentsBase& components = config.textureBakeSettings.renderComponents;
        components.fullShading.value = true;
        components.lightPassSettings.signedDistanceField.value = true;
        if (withLightPass) {
            ZRCComplexTypeInstantiator<LightPassEntryBase> entry;
            components.lightPass.add(&entry);
        }
        config.frameSettings.depthChannel.value = false;
        config.frameSettings.motionChannel.value = true;
        const uint32_t samplingMode = config.aaSettings.samplingMode.getValue();
        Scene scene;
        IntersectionExtraDataRegistry registry;
        GatherEventHandler gatherEvents;
        RenderPassMap passes;
        EXPECT_TRUE(buildTextureBakePasses(components, passes, scene, registry, config, false, gatherEvents));
        EXPECT_EQ(config.aaSettings.samplingMode.getValue(), withLightPass ? 7u : samplingMode);
        EXPECT_EQ(config.frameSettings.depthChannel.value, withLightPass);
        EXPECT_EQ(config.frameSettings.motionChannel.value, !withLightPass);
        clearRenderPasses(passes);
    }
}

} // namespace
} // namespace zr
