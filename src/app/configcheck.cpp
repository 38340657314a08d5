#include "app/configcheck.h"

#include "app/commandline.h"
#include "app/outputnames.h"
#include "bake/hlvertextransferrender.h"
#include "photon/photonfile.h"
#include "platform/filesystem.h"
#include "platform/log.h"
#include "pointcloud/pointcloudfile.h"
#include "ptcache/pathtracercache.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/scene.h"
#include "schema/environmentsettings.h"
#include "schema/lightpassentry.h"

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>

namespace zr {

namespace {

bool reuses(uint32_t mode)
{
    return mode == UseMapFileMode::Reuse || mode == UseMapFileMode::ReuseAndAppend;
}

// The size of the first target's image: the frame resolution, or its
// override scaled as the driver will size it.
template <typename Target>
Vec2<int> firstTargetSize(const ZRConfigBase& configuration, const Target& target)
{
    if (target.hasResolutionOverride.value) {
        return scaledTargetResolution(target.resolutionOverride.value,
            configuration.textureBakeSettings.resolutionScale.value);
    }
    return configuration.frameSettings.resolution.value;
}

template <typename Target>
bool checkFirstTarget(const ZRConfigBase& configuration, const ZRCTypeVector& targets, const char* format)
{
    if (targets.empty()) {
        return true;
    }
    const auto* target = dynamic_cast<const Target*>(targets.at(0));
    if (!target) {
        return true;
    }
    const Vec2<int> size = firstTargetSize(configuration, *target);
    if (size.x == 0 || size.y == 0) {
        logMessage(LOG_ERROR, 6, format, target->textureName.value.c_str(), size.x, size.y);
        return false;
    }
    return true;
}

// Whether the bytes begin one of the program's GI cache files: any of them,
// whole or damaged, of an old version or of another photon map algorithm,
// may be computed again and written over a photon map or path tracer cache;
// any other file under a cache's name (a scene, say) must not be.
bool beginsGICacheFile(const std::string& head)
{
    return beginsPathTracerCacheFile(head) || beginsPhotonGridFile(head) || beginsDynamicPhotonMapFile(head)
           || beginsPointCloudFile(head);
}

struct InputFile {
    bool enabled;
    std::string name;
    const char* description;
    // For a GI cache the run may write again when it does not load: what
    // kind of file it must be, and how such a file begins.
    const char* kind = nullptr;
    bool (*begins)(const std::string& head) = nullptr;
};

// Whether the file begins as `begins` wants it to.
bool beginsAs(const std::string& path, bool (*begins)(const std::string& head))
{
    FILE* file = FileSystemUtilities::instance()->openFile(path, false, true);
    if (!file) {
        return false;
    }
    std::string head(4096, '\0');
    head.resize(std::fread(&head[0], 1, head.size(), file));
    std::fclose(file);
    return begins(head);
}

// The names a light pass finds its surfaces by: those of the bake's
// BakeShapes or surface transfer targets; a vertex transfer texture goes by
// one name for all its surfaces.
std::set<std::string> bakeSurfaceNames(uint32_t action, const ZRConfigBase& configuration)
{
    std::set<std::string> names;
    if (action == TEXTURE_BAKE) {
        const ZRCTypeVector& targets = configuration.textureBakeSettings.targets;
        for (unsigned t = 0; t < targets.size(); ++t) {
            const auto* target = dynamic_cast<const BakeTextureTargetBase*>(targets.at(int(t)));
            for (unsigned s = 0; target && s < target->targetSurfaces.size(); ++s) {
                if (const auto* shape = dynamic_cast<const BakeShapeBase*>(target->targetSurfaces.at(int(s)))) {
                    names.insert(shape->name.value);
                }
            }
        }
        return names;
    }
    const ZRCTypeVector& textures = configuration.surfaceTransferSettings.targets;
    for (unsigned t = 0; t < textures.size(); ++t) {
        const auto* texture = dynamic_cast<const SurfaceTransferTextureBase*>(textures.at(int(t)));
        if (!texture) {
            continue;
        }
        if (action == VERTEX_TRANSFER) {
            if (!texture->targetSurfaces.empty()) {
                names.insert(vertexTransferTargetName(*texture));
            }
            continue;
        }
        const ZRCTypeVector& surfaces = texture->targetSurfaces;
        for (unsigned s = 0; s < surfaces.size(); ++s) {
            if (const auto* surface = dynamic_cast<const SurfaceTransferTargetBase*>(surfaces.at(int(s)))) {
                names.insert(surface->name.value);
            }
        }
    }
    return names;
}

// The light pass entries the action bakes, null for an action without them.
const ZRCTypeVector* lightPassEntries(uint32_t action, const ZRConfigBase& configuration)
{
    if (action != TEXTURE_BAKE && action != SURFACE_TRANSFER && action != VERTEX_TRANSFER) {
        return nullptr;
    }
    const ZRCTypeVector& entries = action == VERTEX_TRANSFER
                                       ? configuration.vertexBakeSettings.vertexBakeComponents.lightPass
                                       : configuration.textureBakeSettings.renderComponents.lightPass;
    return entries.empty() ? nullptr : &entries;
}

} // namespace

void warnUnmatchedLightPassTargets(uint32_t action, const ZRConfigBase& configuration)
{
    const ZRCTypeVector* list = lightPassEntries(action, configuration);
    if (!list) {
        return;
    }
    const ZRCTypeVector& entries = *list;
    const std::set<std::string> names = bakeSurfaceNames(action, configuration);
    const char* named = action == TEXTURE_BAKE ? "BakeShape" : "surface transfer target";
    for (unsigned e = 0; e < entries.size(); ++e) {
        const auto* entry = dynamic_cast<const LightPassEntryBase*>(entries.at(int(e)));
        if (!entry) {
            continue;
        }
        std::set<std::string> warned;
        for (unsigned t = 0; t < entry->affectedTargets.size(); ++t) {
            const auto* target = dynamic_cast<const ZRCType<std::string>*>(entry->affectedTargets.at(int(t)));
            if (target && !names.count(target->value) && warned.insert(target->value).second) {
                logMessage(LOG_WARNING, 6,
                    "Light pass %u affects target \"%s\", but no %s of the bake has that name: the pass bakes "
                    "nothing for it",
                    e + 1, target->value.c_str(), named);
            }
        }
    }
}

void warnUnmatchedLightPassLights(uint32_t action, const ZRConfigBase& configuration, const Scene& scene)
{
    const ZRCTypeVector* list = lightPassEntries(action, configuration);
    if (!list) {
        return;
    }
    std::set<std::string> lights;
    if (const LightSet* sceneLights = scene.getLightSet()) {
        LightSetIterator it;
        it.beginAll(*sceneLights);
        while (const LightSource* light = it.next()) {
            lights.insert(light->getName());
        }
    }
    for (unsigned e = 0; e < list->size(); ++e) {
        const auto* entry = dynamic_cast<const LightPassEntryBase*>(list->at(int(e)));
        if (!entry) {
            continue;
        }
        std::set<std::string> warned;
        for (unsigned l = 0; l < entry->lights.size(); ++l) {
            const auto* light = dynamic_cast<const ZRCType<std::string>*>(entry->lights.at(int(l)));
            if (light && !lights.count(light->value) && warned.insert(light->value).second) {
                logMessage(LOG_WARNING, 6, "Light pass %u names light \"%s\", which the scene does not have", e + 1,
                    light->value.c_str());
            }
        }
    }
}

bool usesIntegrator(const ZRConfigBase& configuration, LightIntegratorType::Value type)
{
    const GISettingsBase& gi = configuration.giSettings;
    return gi.primaryIntegrator.getValue() == type || gi.secondaryIntegrator.getValue() == type;
}

uint32_t checkConfiguration(uint32_t action, const ZRConfigBase& configuration)
{
    const VertexBakeComponentsBase& vertexComponents = configuration.vertexBakeSettings.vertexBakeComponents;
    if (!vertexComponents.lightPass.empty() && action == VERTEX_BAKE) {
        logMessage(LOG_ERROR, 6, "Light passes are not supported together with vertex bakes. Use vertex transfer instead!");
        return 0x20000004;
    }

    const uint32_t renderType = configuration.frameSettings.renderType.getValue();
    if (renderType == RenderType::TextureBake
        && !checkFirstTarget<BakeTextureTargetBase>(configuration, configuration.textureBakeSettings.targets,
                                                    "BakeTextureTarget '%s' with invalid dimension %dx%d.\n")) {
        return 0x20000008;
    }
    if (renderType == RenderType::SurfaceTransfer
        && !checkFirstTarget<SurfaceTransferTextureBase>(configuration, configuration.surfaceTransferSettings.targets,
                                                         "SurfaceTransferTexture '%s' with invalid dimension %dx%d.\n")) {
        return 0x20000008;
    }

    const EnvironmentSettingsBase& env = configuration.environmentSettings;
    const GISettingsBase& gi = configuration.giSettings;
    const bool giOn = gi.enableGI.value;
    const bool iblUsed = env.iblEmitLight.value
                         || (env.rtEnvironment.getValue() == EnvironmentType::IBL
                             && (env.rtEnvironmentEye.value || env.rtEnvironmentRefl.value || env.rtEnvironmentRefr.value))
                         || env.giEnvironment.getValue() == EnvironmentType::IBL;
    const bool finalGatherReuse = giOn && usesIntegrator(configuration, LightIntegratorType::FinalGather)
                                  && reuses(gi.fgUseFile.getValue());
    const RenderComponentsBase& textureComponents = configuration.textureBakeSettings.renderComponents;
    const PointCloudBakeComponentsBase& pointCloudComponents =
        configuration.pointCloudBakeSettings.pointCloudBakeComponents;

    const InputFile files[] = {
        {!env.iblImageFile.value.empty() && iblUsed, env.iblImageFile.value, "ibl environment file"},
        {reuses(gi.causticsPhotonMapUseFile.getValue()), gi.causticsPhotonMapFile.value, "caustics photon map file",
         "photon map", beginsGICacheFile},
        {giOn && usesIntegrator(configuration, LightIntegratorType::DynamicPhotonMap)
             && reuses(gi.dynamicPhotonMapUseFile.getValue()),
         gi.dynamicPhotonMapFile.value, "dynamic photon map file", "dynamic photon map", beginsGICacheFile},
        {giOn && usesIntegrator(configuration, LightIntegratorType::GlobalPhotonMap)
             && reuses(gi.globalPhotonMapUseFile.getValue()),
         gi.globalPhotonMapFile.value, "global photon map file", "photon map", beginsGICacheFile},
        {finalGatherReuse && gi.fgUseCache.getValue() == FinalGatherCacheType::Irradiance,
         gi.fgFile.value + ".irradiance", "fg irradiance file", "point cloud", beginsPointCloudFile},
        {finalGatherReuse && gi.fgUseCache.getValue() == FinalGatherCacheType::RadianceSH, gi.fgFile.value,
         "fg radiance file", "point cloud", beginsPointCloudFile},
        {giOn && usesIntegrator(configuration, LightIntegratorType::PathTracer) && reuses(gi.ptUseFile.getValue()),
         gi.ptFile.value, "pt file", "path tracer cache", beginsGICacheFile},
        {action == POINTCLOUD_BAKE && pointCloudComponents.lua.value, pointCloudComponents.luaSettings.scriptFile.value,
         "point cloud bake lua file"},
        {(action == TEXTURE_BAKE || action == SURFACE_TRANSFER) && textureComponents.lua.value,
         textureComponents.luaSettings.scriptFile.value, "texture bake lua settings"},
        {(action == VERTEX_BAKE || action == VERTEX_TRANSFER) && vertexComponents.lua.value,
         vertexComponents.luaSettings.scriptFile.value, "vertex bake lua settings"},
    };

    FileSystemUtilities* fs = FileSystemUtilities::instance();
    for (const InputFile& file : files) {
        if (!file.enabled) {
            continue;
        }
        errno = 0;
        if (!fs->fileExists(file.name)) {
            const int error = errno;
            logMessage(LOG_ERROR, 6, "Unable to read %s '%s'.", file.description, file.name.c_str());
            return error != 0 ? static_cast<uint32_t>(error) : 0x20000000u;
        }
        if (file.begins && !beginsAs(file.name, file.begins)) {
            logMessage(LOG_ERROR, 6, "Unable to reuse %s '%s': it is not a %s file; it is left as it is",
                file.description, file.name.c_str(), file.kind);
            return 0x20000000u;
        }
    }
    return 0;
}

} // namespace zr
