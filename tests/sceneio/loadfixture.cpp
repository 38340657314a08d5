/*
 * Runs one scene load on a default configuration that callers adjust through the accessors before
 * run. run makes the given directory current while it loads, then keeps the result, the log and
 * the error text for the tests to inspect.
 */
#include "loadfixture.h"

#include "config/instantiator.h"
#include "schema/configroot.h"
#include "sceneio/qmxloader.h"
#include "testsupport.h"
#include "texture/texturefactory.h"

namespace sceneiotest {

struct Load::Parts {
    zr::ZRCComplexTypeInstantiator<zr::ZRConfigBase> config;
    zr::TextureFactory textures;
};

Load::Load() : scene(createTestScene()), parts(new Parts)
{
    parts->config.frameSettings.renderThreads.value = 2;
}

Load::~Load()
{
    destroyTestScene(scene);
    // The loader was built on the textures and settings in parts, so it goes before them; left to
    // its member destructor it would outlive them.
    loader.reset();
    delete parts;
}

zr::FrameSettingsBase& Load::frame()
{
    return parts->config.frameSettings;
}

zr::RenderSettingsBase& Load::render()
{
    return parts->config.renderSettings;
}

zr::EnvironmentSettingsBase& Load::environment()
{
    return parts->config.environmentSettings;
}

zr::TextureBakeSettingsBase& Load::textureBake()
{
    return parts->config.textureBakeSettings;
}

bool Load::run(const std::string& directory, const std::vector<std::string>& files)
{
    zr::ZRConfigBase& c = parts->config;
    zrtest::ScopedCwd cwd(directory);
    loader.reset(new zr::QMXLoader(c.aoSettings, c.vertexBakeSettings, &parts->textures, c.pointCloudBakeSettings,
        nullptr));
    zrtest::StdoutCapture out;
    ok = loader->load(files, *scene, c.renderSettings, c.frameSettings, c.giSettings, c.environmentSettings,
        c.aaSettings, c.adsSettings, c.textureBakeSettings, c.vertexBakeSettings, c.surfaceTransferSettings,
        c.pointCloudBakeSettings, nullptr, errorText);
    log = out.text();
    return ok;
}

} // namespace sceneiotest
