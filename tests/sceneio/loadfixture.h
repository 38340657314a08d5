// A whole scene load for the scene input tests: a default configuration,
// a texture factory, a loader and a scene, with the log captured. (The
// configuration root lives in loadfixture.cpp: its headers and the scene's
// both declare a LightLinkMode.)
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zr {
class EnvironmentSettingsBase;
class FrameSettingsBase;
class QMXLoader;
class RenderSettingsBase;
class Scene;
class TextureBakeSettingsBase;
class TextureFactory;
} // namespace zr

namespace sceneiotest {

class Load {
public:
    Load();
    // Releases the scene before the loader and its converter.
    ~Load();

    // Loads `files` (relative to `directory`, the working directory
    // meanwhile).
    bool run(const std::string& directory, const std::vector<std::string>& files);
    bool logHas(const std::string& text) const { return log.find(text) != std::string::npos; }

    zr::FrameSettingsBase& frame();
    zr::RenderSettingsBase& render();
    zr::EnvironmentSettingsBase& environment();
    zr::TextureBakeSettingsBase& textureBake();

    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

    // Owned.
    zr::Scene* scene;
    std::unique_ptr<zr::QMXLoader> loader;
    bool ok = false;
    std::string log;
    std::string errorText;

private:
    struct Parts;
    Parts* parts;
};

// In loadscene.cpp, away from the configuration root.
zr::Scene* createTestScene();
void destroyTestScene(zr::Scene* scene);

} // namespace sceneiotest
