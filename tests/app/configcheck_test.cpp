#include "app/commandline.h"
#include "app/configcheck.h"

#include "config/instantiator.h"
#include "examplebake.h"
#include "schema/recordcatalogue.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace zr {
namespace {

using Config = ZRCComplexTypeInstantiator<ZRConfigBase>;

void addTextureTarget(Config& c, const std::string& name, bool override, int w, int h)
{
    ZRCComplexTypeInstantiator<BakeTextureTargetBase> target;
    target.textureName.value = name;
    target.hasResolutionOverride.value = override;
    target.resolutionOverride.value = Vec2<int>(w, h);
    c.textureBakeSettings.targets.add(&target);
}

struct CheckCase {
    const char* name;
    uint32_t action;
    std::function<void(Config&, const zrtest::TempDir&)> setup;
    uint32_t code;
    // The logged line, empty for none.
    std::string message;
};

TEST(ConfigCheck, RejectsWhatWouldFailLate)
{
    const CheckCase cases[] = {
        {"defaults pass", TEXTURE_BAKE, nullptr, 0, ""},
        {"light passes with a vertex bake", VERTEX_BAKE,
         [](Config& c, const zrtest::TempDir&) {
             ZRCComplexTypeInstantiator<LightPassEntryBase> entry;
             c.vertexBakeSettings.vertexBakeComponents.lightPass.add(&entry);
         },
         0x20000004,
         "[ERROR]    Light passes are not supported together with vertex bakes. Use vertex transfer instead!\n"},
        {"light passes with a vertex transfer", VERTEX_TRANSFER,
         [](Config& c, const zrtest::TempDir&) {
             ZRCComplexTypeInstantiator<LightPassEntryBase> entry;
             c.vertexBakeSettings.vertexBakeComponents.lightPass.add(&entry);
         },
         0, ""},
        {"first target without width", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir&) {
             c.frameSettings.renderType.setValue(RenderType::TextureBake);
             addTextureTarget(c, "t", true, 0, 512);
             addTextureTarget(c, "u", true, 512, 512);
         },
         0x20000008, "[ERROR]    BakeTextureTarget 't' with invalid dimension 0x512.\n\n"},
        {"only the first target is tested", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir&) {
             c.frameSettings.renderType.setValue(RenderType::TextureBake);
             addTextureTarget(c, "t", false, 0, 0);
             addTextureTarget(c, "u", true, 0, 512);
         },
         0, ""},
        {"the resolution scale truncates to zero", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir&) {
             c.frameSettings.renderType.setValue(RenderType::TextureBake);
             c.textureBakeSettings.resolutionScale.value = 0.5f;
             addTextureTarget(c, "t", true, 1, 1);
         },
         0x20000008, "[ERROR]    BakeTextureTarget 't' with invalid dimension 0x0.\n\n"},
        {"a 512 x 512 override at scale 0.5 has no pixels", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir&) {
             c.frameSettings.renderType.setValue(RenderType::TextureBake);
             c.textureBakeSettings.resolutionScale.value = 0.5f;
             addTextureTarget(c, "t", true, 512, 512);
         },
         0x20000008, "[ERROR]    BakeTextureTarget 't' with invalid dimension 0x0.\n\n"},
        {"a scale of 1.5 keeps the override", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir&) {
             c.frameSettings.renderType.setValue(RenderType::TextureBake);
             c.textureBakeSettings.resolutionScale.value = 1.5f;
             addTextureTarget(c, "t", true, 1, 1);
         },
         0, ""},
        {"the frame resolution without override", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir&) {
             c.frameSettings.renderType.setValue(RenderType::TextureBake);
             c.frameSettings.resolution.value = Vec2<int>(640, 0);
             addTextureTarget(c, "t", false, 0, 0);
         },
         0x20000008, "[ERROR]    BakeTextureTarget 't' with invalid dimension 640x0.\n\n"},
        {"a surface transfer texture", SURFACE_TRANSFER,
         [](Config& c, const zrtest::TempDir&) {
             c.frameSettings.renderType.setValue(RenderType::SurfaceTransfer);
             ZRCComplexTypeInstantiator<SurfaceTransferTextureBase> texture;
             texture.textureName.value = "st";
             texture.hasResolutionOverride.value = true;
             texture.resolutionOverride.value = Vec2<int>(256, 0);
             c.surfaceTransferSettings.targets.add(&texture);
         },
         0x20000008, "[ERROR]    SurfaceTransferTexture 'st' with invalid dimension 256x0.\n\n"},
        {"a missing irradiance cache", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance,
                 UseMapFileMode::Reuse, d.file("floor.fg"));
             d.write("floor.fg", "the radiance file is not the one asked for");
         },
         ENOENT, "[ERROR]    Unable to read fg irradiance file '%/floor.fg.irradiance'.\n"},
        {"a present irradiance cache", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance,
                 UseMapFileMode::Reuse, d.file("floor.fg"));
             d.write("floor.fg.irradiance", std::string("\x01\0\0\0ZR Point Cloud", 18));
         },
         0, ""},
        {"a present irradiance cache that is no point cloud", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::Irradiance,
                 UseMapFileMode::Reuse, d.file("floor.fg"));
             d.write("floor.fg.irradiance", "cache");
         },
         0x20000000, "[ERROR]    Unable to reuse fg irradiance file '%/floor.fg.irradiance': it is not a point cloud "
         "file; it is left as it is\n"},
        {"a missing radiance cache", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                 UseMapFileMode::Reuse, d.file("floor.fg"));
         },
         ENOENT, "[ERROR]    Unable to read fg radiance file '%/floor.fg'.\n"},
        {"GI caches are not tested with GI off", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             apptest::useFinalGatherCache(c, FinalGatherCacheType::RadianceSH,
                 UseMapFileMode::Reuse, d.file("floor.fg"));
             c.giSettings.enableGI.value = false;
         },
         0, ""},
        {"the caustics map does not depend on GI", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             c.giSettings.enableGI.value = false;
             c.giSettings.causticsPhotonMapUseFile.setValue(UseMapFileMode::ReuseAndAppend);
             c.giSettings.causticsPhotonMapFile.value = d.file("c.pm");
         },
         ENOENT, "[ERROR]    Unable to read caustics photon map file '%/c.pm'.\n"},
        {"a directory cannot be read", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             c.giSettings.enableGI.value = true;
             c.giSettings.secondaryIntegrator.setValue(LightIntegratorType::PathTracer);
             c.giSettings.ptUseFile.setValue(UseMapFileMode::Reuse);
             c.giSettings.ptFile.value = d.path();
         },
         EISDIR, "[ERROR]    Unable to read pt file '%'.\n"},
        {"the IBL image is tested only when used", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) { c.environmentSettings.iblImageFile.value = d.file("sky.hdr"); },
         0, ""},
        {"the IBL image used for eye rays", TEXTURE_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             c.environmentSettings.iblImageFile.value = d.file("sky.hdr");
             c.environmentSettings.rtEnvironment.setValue(EnvironmentType::IBL);
             c.environmentSettings.rtEnvironmentEye.value = true;
         },
         ENOENT, "[ERROR]    Unable to read ibl environment file '%/sky.hdr'.\n"},
        {"a texture bake script with a vertex bake", VERTEX_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             c.textureBakeSettings.renderComponents.lua.value = true;
             c.textureBakeSettings.renderComponents.luaSettings.scriptFile.value = d.file("t.lua");
         },
         0, ""},
        {"a vertex bake script", VERTEX_TRANSFER,
         [](Config& c, const zrtest::TempDir& d) {
             c.vertexBakeSettings.vertexBakeComponents.lua.value = true;
             c.vertexBakeSettings.vertexBakeComponents.luaSettings.scriptFile.value = d.file("v.lua");
         },
         ENOENT, "[ERROR]    Unable to read vertex bake lua settings '%/v.lua'.\n"},
        {"a point cloud bake script", POINTCLOUD_BAKE,
         [](Config& c, const zrtest::TempDir& d) {
             c.pointCloudBakeSettings.pointCloudBakeComponents.lua.value = true;
             c.pointCloudBakeSettings.pointCloudBakeComponents.luaSettings.scriptFile.value = d.file("p.lua");
         },
         ENOENT, "[ERROR]    Unable to read point cloud bake lua file '%/p.lua'.\n"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        Config configuration;
        if (c.setup) {
            c.setup(configuration, dir);
        }
        zrtest::StdoutCapture capture;
        EXPECT_EQ(checkConfiguration(c.action, configuration), c.code);
        std::string expected = c.message;
        const size_t at = expected.find('%');
        if (at != std::string::npos) {
            expected.replace(at, 1, dir.path());
        }
        EXPECT_EQ(capture.text(), expected);
    }
}

TEST(ConfigCheck, UsesIntegratorLooksAtBothSlots)
{
    Config configuration;
    configuration.giSettings.primaryIntegrator.setValue(LightIntegratorType::FinalGather);
    configuration.giSettings.secondaryIntegrator.setValue(LightIntegratorType::GlobalPhotonMap);
    EXPECT_TRUE(usesIntegrator(configuration, LightIntegratorType::FinalGather));
    EXPECT_TRUE(usesIntegrator(configuration, LightIntegratorType::GlobalPhotonMap));
    EXPECT_FALSE(usesIntegrator(configuration, LightIntegratorType::PathTracer));
}

} // namespace
} // namespace zr
