// The scene loader: fills a Scene from XML scene files and temporary mesh
// files, with the materials, environment, cameras, lights and light links
// they describe, and the fallback camera, ambient and image-based lights
// and ray tracing bias the configuration asks for.
#pragma once

#include <string>
#include <vector>

namespace zr {

class AASettingsBase;
class ADSSettingsBase;
class AOSettingsBase;
class EnvironmentSettingsBase;
class FrameSettingsBase;
class GatherEventHandler;
class GISettingsBase;
class PointCloudBakeSettingsBase;
class QMXMaterialConverter;
class RenderIOInterface;
class RenderSettingsBase;
class Scene;
class SurfaceTransferSettingsBase;
class TextureBakeSettingsBase;
class TextureFactory;
class VertexBakeSettingsBase;
class XMLMaterialCompact;

class SceneLoaderInterface {
public:
    virtual ~SceneLoaderInterface() = default;
    virtual bool load(const std::vector<std::string>& files, Scene& scene, RenderSettingsBase& renderSettings,
        const FrameSettingsBase& frameSettings, const GISettingsBase& giSettings,
        const EnvironmentSettingsBase& environmentSettings, const AASettingsBase& aaSettings,
        const ADSSettingsBase& adsSettings, const TextureBakeSettingsBase& textureBakeSettings,
        const VertexBakeSettingsBase& vertexBakeSettings, const SurfaceTransferSettingsBase& surfaceTransferSettings,
        const PointCloudBakeSettingsBase& pointCloudBakeSettings, RenderIOInterface* progress,
        std::string& errorText) = 0;
};

class QMXLoader : public SceneLoaderInterface {
public:
    // Keeps the references; owns none of them.
    QMXLoader(const AOSettingsBase& aoSettings, const VertexBakeSettingsBase& vertexBakeSettings,
        TextureFactory* textureFactory, const PointCloudBakeSettingsBase& pointCloudBakeSettings,
        GatherEventHandler* gatherEventHandler);
    // Deletes the material converter the load made (the scene only points
    // to it): release the scene first, or together with the loader.
    ~QMXLoader() override;
    QMXLoader(const QMXLoader&) = delete;
    QMXLoader& operator=(const QMXLoader&) = delete;

    // True when the scene is complete; false, logged and with the reason in
    // `errorText` ("Cannot load <file>: <reason>" for a mesh file), when it
    // failed, the scene then holding what was added so far. Writes "bias" when it is 0. The GI, AA, ADS, surface
    // transfer and point cloud records and `progress` are not read.
    bool load(const std::vector<std::string>& files, Scene& scene, RenderSettingsBase& renderSettings,
        const FrameSettingsBase& frameSettings, const GISettingsBase& giSettings,
        const EnvironmentSettingsBase& environmentSettings, const AASettingsBase& aaSettings,
        const ADSSettingsBase& adsSettings, const TextureBakeSettingsBase& textureBakeSettings,
        const VertexBakeSettingsBase& vertexBakeSettings, const SurfaceTransferSettingsBase& surfaceTransferSettings,
        const PointCloudBakeSettingsBase& pointCloudBakeSettings, RenderIOInterface* progress,
        std::string& errorText) override;

    // Registers a Phong material for the element unless its name is bound.
    void createMaterial(const XMLMaterialCompact* element, QMXMaterialConverter& converter, float inputGamma);

    const AOSettingsBase& aoSettings;
    const VertexBakeSettingsBase& vertexBakeSettings;
    TextureFactory* textureFactory;
    const PointCloudBakeSettingsBase& pointCloudBakeSettings;
    GatherEventHandler* gatherEventHandler;
    // Made by load; owned.
    QMXMaterialConverter* converter = nullptr;
};

} // namespace zr
