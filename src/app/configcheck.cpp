#include "app/configcheck.h"

#include "app/commandline.h"
#include "app/exitstatus.h"
#include "app/outputnames.h"
#include "bake/hlvertextransferrender.h"
#include "photon/photonfile.h"
#include "platform/filesystem.h"
#include "platform/inputfile.h"
#include "platform/log.h"
#include "pointcloud/pointcloudfile.h"
#include "pointcloud/pointsample.h"
#include "ptcache/pathtracercache.h"
#include "scene/lightset.h"
#include "scene/lightsource.h"
#include "scene/scene.h"
#include "schema/environmentsettings.h"
#include "schema/lightpassentry.h"

#include <cerrno>
#include <cstdio>
#include <map>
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

// The kinds of GI cache a setting names, each taking only its own files:
// a damaged file of the kind is computed again and may be written over;
// any other file under a cache's name (a scene, another cache, a bake's
// cloud) must not be.
enum class CacheKind { PhotonMap, DynamicPhotonMap, PathTracerCache, IrradianceCache, RadianceCache };

const char* cacheKindName(CacheKind kind)
{
    switch (kind) {
    case CacheKind::PhotonMap:
        return "a photon map";
    case CacheKind::DynamicPhotonMap:
        return "a dynamic photon map";
    case CacheKind::PathTracerCache:
        return "a path tracer cache";
    case CacheKind::IrradianceCache:
        return "an irradiance cache";
    case CacheKind::RadianceCache:
        return "a radiance cache";
    }
    return "a cache";
}

// The samples of the point clouds a kind is kept in; -1 for a kind with a
// file format of its own.
int64_t cacheSampleTypeId(CacheKind kind)
{
    switch (kind) {
    case CacheKind::PhotonMap:
        return POINT_SAMPLE_PHOTON;
    case CacheKind::IrradianceCache:
        return POINT_SAMPLE_IRRADIANCE;
    case CacheKind::RadianceCache:
        return POINT_SAMPLE_RADIANCE;
    default:
        return -1;
    }
}

struct InputFile {
    bool enabled;
    std::string name;
    const char* description;
    // A GI cache, which the run may write again when it does not load: its
    // kind, and whether a missing file is one yet to be written.
    bool cache = false;
    CacheKind kind = CacheKind::PhotonMap;
    bool mayBeMissing = false;
    // For a cache read for reuse: what makes it when it is missing (its
    // setting and mode, and how to write it first).
    std::string missing = std::string();
};

// What a cache read for reuse under `setting` in `mode` is told when its
// file is missing: it is read, not computed, so an earlier run writes it
// first; `also` adds another way, "" for none.
std::string whenMissing(const char* setting, uint32_t mode, const char* also = "")
{
    return std::string("; ") + setting + " " + (mode == UseMapFileMode::Reuse ? "Reuse" : "ReuseAndAppend")
           + " reads a cache an earlier run wrote: write it first with " + setting + " Overwrite" + also;
}

// A cache whose name came to hold another file, a link or nothing since the
// run checked it: its loader finds no file to open, and it is computed
// again as a cache that does not load.
void logReplacedCache(const InputFile& file)
{
    cacheUnreplaced(file.name, file.description);
}

// Whether the file begins as a file of the kind; a point cloud must name
// the kind's samples in its header unless the header is cut short before
// them (damage). Logs the refusal.
bool isCacheOfKind(const InputFile& file)
{
    std::string head(64, '\0');
    if (FILE* opened = FileSystemUtilities::instance()->openFile(file.name, false, true)) {
        head.resize(std::fread(&head[0], 1, head.size(), opened));
        std::fclose(opened);
    } else {
        head.clear();
    }
    bool taken = false;
    if (file.kind == CacheKind::PathTracerCache) {
        taken = beginsPathTracerCacheFile(head);
    } else if (file.kind == CacheKind::DynamicPhotonMap) {
        taken = beginsDynamicPhotonMapFile(head);
    } else if (file.kind == CacheKind::PhotonMap && beginsPhotonGridFile(head)) {
        // The Grid algorithm's photon map.
        taken = true;
    } else {
        const PointCloudFileStart start = readPointCloudFileStart(file.name);
        if (start.verdict == PointCloudFileStart::LONG_PROLOG) {
            logMessage(LOG_ERROR, 6,
                "Unable to reuse %s '%s': it shows no root element within its first %zu bytes; it is left as it is",
                file.description, file.name.c_str(), POINT_CLOUD_PROLOG_LIMIT);
            return false;
        }
        taken = start.verdict == PointCloudFileStart::CLOUD
                && (start.typeId < 0 || start.typeId == cacheSampleTypeId(file.kind));
    }
    if (!taken && inputReplaced(file.name)) {
        // Not the file the run checked: it is read as no cache at all.
        logReplacedCache(file);
        return true;
    }
    if (!taken) {
        logMessage(LOG_ERROR, 6, "Unable to reuse %s '%s': it is not %s file; it is left as it is", file.description,
            file.name.c_str(), cacheKindName(file.kind));
    }
    return taken;
}

// Calls visit(target, shape) for every BakeShape of the texture bake's targets.
template <typename Visit>
void forEachBakeShape(const ZRConfigBase& configuration, Visit visit)
{
    const ZRCTypeVector& targets = configuration.textureBakeSettings.targets;
    for (unsigned t = 0; t < targets.size(); ++t) {
        const auto* target = dynamic_cast<const BakeTextureTargetBase*>(targets.at(int(t)));
        for (unsigned s = 0; target && s < target->targetSurfaces.size(); ++s) {
            if (const auto* shape = dynamic_cast<const BakeShapeBase*>(target->targetSurfaces.at(int(s)))) {
                visit(*target, *shape);
            }
        }
    }
}

// The names a light pass finds its surfaces by: those of the bake's
// BakeShapes or surface transfer targets; a vertex transfer texture goes by
// one name for all its surfaces.
std::set<std::string> bakeSurfaceNames(uint32_t action, const ZRConfigBase& configuration)
{
    std::set<std::string> names;
    if (action == TEXTURE_BAKE) {
        forEachBakeShape(configuration, [&](const BakeTextureTargetBase&, const BakeShapeBase& shape) {
            names.insert(shape.name.value);
        });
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

// Calls `report` (the entry counted from 1, the name) once for each name of
// an entry's list `names` that `known` lacks.
template <typename Report>
void forEachUnknownName(const ZRCTypeVector& entries, ZRCTypedVector<std::string> LightPassEntryBase::*names,
    const std::set<std::string>& known, Report report)
{
    for (unsigned e = 0; e < entries.size(); ++e) {
        const auto* entry = dynamic_cast<const LightPassEntryBase*>(entries.at(int(e)));
        if (!entry) {
            continue;
        }
        const ZRCTypeVector& list = entry->*names;
        std::set<std::string> reported;
        for (unsigned n = 0; n < list.size(); ++n) {
            const auto* name = dynamic_cast<const ZRCType<std::string>*>(list.at(int(n)));
            if (name && !known.count(name->value) && reported.insert(name->value).second) {
                report(e + 1, name->value);
            }
        }
    }
}

// Which of the objects sharing a name a user of the name reaches: lookups
// by name take the first in list order, the scene's light links the last
// one registered, a light pass and fullyBakedLights every light of it.
enum class Pick { First, Last, Each };

struct NameUse {
    std::string user;
    Pick pick;
};

// What of the run refers to objects by name: for each name, the first
// user found of each pick.
using NameUses = std::map<std::string, std::vector<NameUse>>;

void addUse(NameUses& uses, const std::string& name, const std::string& user, Pick pick)
{
    std::vector<NameUse>& list = uses[name];
    for (const NameUse& use : list) {
        if (use.pick == pick) {
            return;
        }
    }
    list.push_back({user, pick});
}

void addUses(NameUses& uses, const ZRCTypeVector& names, const std::string& user, Pick pick)
{
    for (unsigned n = 0; n < names.size(); ++n) {
        if (const auto* name = dynamic_cast<const ZRCType<std::string>*>(names.at(int(n)))) {
            addUse(uses, name->value, user, pick);
        }
    }
}

// The instances the action's targets name, by their settings' words.
void addTargetUses(uint32_t action, const ZRConfigBase& configuration, NameUses& uses)
{
    if (action == TEXTURE_BAKE) {
        forEachBakeShape(configuration, [&](const BakeTextureTargetBase& target, const BakeShapeBase& shape) {
            addUse(uses, shape.target.value, "the BakeShape of target \"" + target.textureName.value + "\"",
                Pick::First);
        });
    } else if (action == SURFACE_TRANSFER || action == VERTEX_TRANSFER || action == UV_PACK) {
        const ZRCTypeVector& textures = configuration.surfaceTransferSettings.targets;
        for (unsigned t = 0; t < textures.size(); ++t) {
            const auto* texture = dynamic_cast<const SurfaceTransferTextureBase*>(textures.at(int(t)));
            for (unsigned s = 0; texture && s < texture->targetSurfaces.size(); ++s) {
                const auto* surface = dynamic_cast<const SurfaceTransferTargetBase*>(texture->targetSurfaces.at(int(s)));
                if (!surface) {
                    continue;
                }
                const std::string user = "a SurfaceTransferTarget of \"" + texture->textureName.value + "\"";
                addUse(uses, surface->target.value, user, Pick::First);
                addUses(uses, surface->sourceSurfaces, user + " (sourceSurfaces)", Pick::First);
                addUses(uses, surface->envelopeSurfaces, user + " (envelopeSurfaces)", Pick::First);
            }
        }
    } else if (action == VERTEX_BAKE) {
        addUses(uses, configuration.vertexBakeSettings.targetSurfaces, "the VertexBakeSettings' targetSurfaces",
            Pick::First);
    } else if (action == POINTCLOUD_BAKE) {
        const ZRCTypeVector& targets = configuration.pointCloudBakeSettings.targets;
        for (unsigned t = 0; t < targets.size(); ++t) {
            const auto* target = dynamic_cast<const PCBakeTargetBase*>(targets.at(int(t)));
            if (target && target->sourceType.getValue() == PCSourceEnum::Shape) {
                addUse(uses, target->input.value, "the input of PCBakeTarget \"" + target->outputFile.value + "\"",
                    Pick::First);
            }
        }
    }
}

} // namespace

std::vector<std::string> targetInstanceNames(uint32_t action, const ZRConfigBase& configuration)
{
    NameUses uses;
    addTargetUses(action, configuration, uses);
    std::vector<std::string> names;
    for (const auto& use : uses) {
        names.push_back(use.first);
    }
    return names;
}

namespace {

// The lights the action's passes and point targets name.
void addLightUses(uint32_t action, const ZRConfigBase& configuration, NameUses& uses)
{
    if (const ZRCTypeVector* entries = lightPassEntries(action, configuration)) {
        for (unsigned e = 0; e < entries->size(); ++e) {
            if (const auto* entry = dynamic_cast<const LightPassEntryBase*>(entries->at(int(e)))) {
                addUses(uses, entry->lights, "light pass " + std::to_string(e + 1), Pick::Each);
            }
        }
    }
    const FullAndIndirectIlluminationSettingsBase* combined = nullptr;
    if (action == TEXTURE_BAKE || action == SURFACE_TRANSFER) {
        const RenderComponentsBase& components = configuration.textureBakeSettings.renderComponents;
        combined = components.fullAndIndirectIllumination.value ? &components.fullAndIndirectIlluminationSettings
                                                                 : nullptr;
    } else if (action == VERTEX_BAKE || action == VERTEX_TRANSFER) {
        const VertexBakeComponentsBase& components = configuration.vertexBakeSettings.vertexBakeComponents;
        combined = components.fullAndIndirectIllumination.value ? &components.fullAndIndirectIlluminationSettings
                                                                 : nullptr;
    } else if (action == POINTCLOUD_BAKE) {
        const PointCloudBakeComponentsBase& components = configuration.pointCloudBakeSettings.pointCloudBakeComponents;
        combined = components.fullAndIndirectIllumination.value ? &components.fullAndIndirectIlluminationSettings
                                                                 : nullptr;
        const ZRCTypeVector& targets = configuration.pointCloudBakeSettings.targets;
        for (unsigned t = 0; t < targets.size(); ++t) {
            const auto* target = dynamic_cast<const PCBakeTargetBase*>(targets.at(int(t)));
            if (target && target->lightLinks.enabled.value) {
                addUses(uses, target->lightLinks.lights,
                    "the LightLinks of PCBakeTarget \"" + target->outputFile.value + "\"", Pick::First);
            }
        }
    }
    if (combined) {
        addUses(uses, combined->fullyBakedLights, "fullyBakedLights", Pick::Each);
    }
}

// "the first, of <file>" and the like: which of `sharing` the use reaches.
std::string describePick(const NameUse& use, const std::vector<const NamedSource*>& sharing)
{
    switch (use.pick) {
    case Pick::First:
        return use.user + " uses the first, of " + sharing.front()->file;
    case Pick::Last:
        return use.user + " reach the last, of " + sharing.back()->file;
    default:
        return use.user + " takes each of them";
    }
}

// Logs one warning for every name that more than one of `sources` has,
// naming the files and, where something of the run names it, which of
// them that reaches.
void warnSharedNames(const std::vector<NamedSource>& sources, const NameUses& uses, const char* kind)
{
    std::map<std::string, std::vector<const NamedSource*>> byName;
    for (const NamedSource& source : sources) {
        byName[source.name].push_back(&source);
    }
    for (const auto& entry : byName) {
        // Objects left unnamed are found by no name at all.
        if (entry.second.size() < 2 || entry.first.empty()) {
            continue;
        }
        std::string files;
        for (const NamedSource* source : entry.second) {
            files += (files.empty() ? "" : ", ") + source->file;
        }
        std::string reached;
        const auto use = uses.find(entry.first);
        if (use == uses.end()) {
            reached = "the scene holds each of them, and nothing of the run names it";
        } else {
            for (const NameUse& one : use->second) {
                reached += (reached.empty() ? "" : "; ") + describePick(one, entry.second);
            }
            reached += "; give each its own name to reach another";
        }
        logMessage(LOG_WARNING, 6, "%zu %ss are named \"%s\" (in %s): %s", entry.second.size(), kind,
            entry.first.c_str(), files.c_str(), reached.c_str());
    }
}

} // namespace

void warnSharedNames(uint32_t action, const ZRConfigBase& configuration, const Scene& scene)
{
    NameUses instanceUses;
    addTargetUses(action, configuration, instanceUses);
    for (const std::string& name : scene.linkedInstanceNames) {
        addUse(instanceUses, name, "a light's light links", Pick::Last);
    }
    NameUses lightUses;
    addLightUses(action, configuration, lightUses);
    for (const std::string& name : scene.linkedLightNames) {
        addUse(lightUses, name, "an instance's light links", Pick::Last);
    }
    warnSharedNames(scene.instanceSources, instanceUses, "instance");
    warnSharedNames(scene.lightSources, lightUses, "light");
}

void warnUnmatchedLightPassTargets(uint32_t action, const ZRConfigBase& configuration)
{
    const ZRCTypeVector* list = lightPassEntries(action, configuration);
    if (!list) {
        return;
    }
    const char* named = action == TEXTURE_BAKE ? "BakeShape" : "surface transfer target";
    forEachUnknownName(*list, &LightPassEntryBase::affectedTargets, bakeSurfaceNames(action, configuration),
        [named](unsigned entry, const std::string& target) {
            logMessage(LOG_WARNING, 6,
                "Light pass %u affects target \"%s\", but no %s of the bake has that name: the pass bakes "
                "nothing for it",
                entry, target.c_str(), named);
        });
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
    forEachUnknownName(*list, &LightPassEntryBase::lights, lights, [](unsigned entry, const std::string& light) {
        logMessage(LOG_WARNING, 6, "Light pass %u names light \"%s\", which the scene does not have", entry,
            light.c_str());
    });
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
    // PrecalcForAnimation reads the final-gather cache too and writes it
    // back appended; an animation's first frame finds none.
    const uint32_t fgMode = gi.fgUseFile.getValue();
    const bool finalGatherReads = giOn && usesIntegrator(configuration, LightIntegratorType::FinalGather)
                                  && (reuses(fgMode) || fgMode == UseMapFileMode::PrecalcForAnimation);
    const bool fgMayBeMissing = fgMode == UseMapFileMode::PrecalcForAnimation;
    const RenderComponentsBase& textureComponents = configuration.textureBakeSettings.renderComponents;
    const PointCloudBakeComponentsBase& pointCloudComponents =
        configuration.pointCloudBakeSettings.pointCloudBakeComponents;

    const char* const orAnimation = ", or bake under fgUseFile PrecalcForAnimation, which computes it where it is "
                                    "missing";
    const InputFile files[] = {
        {!env.iblImageFile.value.empty() && iblUsed, env.iblImageFile.value, "ibl environment file"},
        {reuses(gi.causticsPhotonMapUseFile.getValue()), gi.causticsPhotonMapFile.value, "caustics photon map file",
         true, CacheKind::PhotonMap, false,
         whenMissing("causticsPhotonMapUseFile", gi.causticsPhotonMapUseFile.getValue())},
        {giOn && usesIntegrator(configuration, LightIntegratorType::DynamicPhotonMap)
             && reuses(gi.dynamicPhotonMapUseFile.getValue()),
         gi.dynamicPhotonMapFile.value, "dynamic photon map file", true, CacheKind::DynamicPhotonMap, false,
         whenMissing("dynamicPhotonMapUseFile", gi.dynamicPhotonMapUseFile.getValue())},
        {giOn && usesIntegrator(configuration, LightIntegratorType::GlobalPhotonMap)
             && reuses(gi.globalPhotonMapUseFile.getValue()),
         gi.globalPhotonMapFile.value, "global photon map file", true, CacheKind::PhotonMap, false,
         whenMissing("globalPhotonMapUseFile", gi.globalPhotonMapUseFile.getValue())},
        {finalGatherReads && gi.fgUseCache.getValue() == FinalGatherCacheType::Irradiance,
         gi.fgFile.value + ".irradiance", "fg irradiance file", true, CacheKind::IrradianceCache, fgMayBeMissing,
         whenMissing("fgUseFile", fgMode, orAnimation)},
        {finalGatherReads && gi.fgUseCache.getValue() == FinalGatherCacheType::RadianceSH, gi.fgFile.value,
         "fg radiance file", true, CacheKind::RadianceCache, fgMayBeMissing,
         whenMissing("fgUseFile", fgMode, orAnimation)},
        {giOn && usesIntegrator(configuration, LightIntegratorType::PathTracer) && reuses(gi.ptUseFile.getValue()),
         gi.ptFile.value, "pt file", true, CacheKind::PathTracerCache, false,
         whenMissing("ptUseFile", gi.ptUseFile.getValue())},
        {action == POINTCLOUD_BAKE && pointCloudComponents.lua.value, pointCloudComponents.luaSettings.scriptFile.value,
         "point cloud bake lua file"},
        {(action == TEXTURE_BAKE || action == SURFACE_TRANSFER) && textureComponents.lua.value,
         textureComponents.luaSettings.scriptFile.value, "texture bake lua settings"},
        {(action == VERTEX_BAKE || action == VERTEX_TRANSFER) && vertexComponents.lua.value,
         vertexComponents.luaSettings.scriptFile.value, "vertex bake lua settings"},
    };

    // Caches read for reuse that are not there yet are all named before the
    // run ends: a first bake that reuses several learns of each at once.
    // A merge of path tracer caches reads only the files it is given: the
    // configuration's caches and their use modes are those of the bakes it
    // serves (the final bake's Reuse of the merge's own output, say).
    const bool readsCaches = action != MERGE_PATHTRACER_CACHES;
    FileSystemUtilities* fs = FileSystemUtilities::instance();
    bool cacheMissing = false;
    for (const InputFile& file : files) {
        if (!file.enabled || (file.cache && !readsCaches)) {
            continue;
        }
        errno = 0;
        if (!fs->fileExists(file.name)) {
            const int error = errno;
            if (file.mayBeMissing && error == ENOENT) {
                continue;
            }
            if (file.cache && error == INPUT_REPLACED) {
                logReplacedCache(file);
                continue;
            }
            // The status is the error number: the line names it.
            if (error != 0) {
                const std::string remedy = error == ENOENT ? file.missing : std::string();
                logMessage(LOG_ERROR, 6, "Unable to read %s '%s': %s%s", file.description, file.name.c_str(),
                    describeOpenFailure(file.name, error).c_str(), remedy.c_str());
            } else {
                logMessage(LOG_ERROR, 6, "Unable to read %s '%s'.", file.description, file.name.c_str());
            }
            if (file.cache && error == ENOENT) {
                cacheMissing = true;
                continue;
            }
            return failureCodeOf(error);
        }
        if (file.cache && !isCacheOfKind(file)) {
            return 0x20000000u;
        }
    }
    return cacheMissing ? failureCodeOf(ENOENT) : 0;
}

} // namespace zr
