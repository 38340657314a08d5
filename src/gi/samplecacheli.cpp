/*
 * Covers shading points with cached gather samples, and connects that cache to the handler's
 * events and to its file on disk. Coverage tries a lookup first and gathers anew when it fails,
 * whether it starts from a prepass or from a gather callback. One description of the run's light
 * serves both file directions: saving stores it beside the samples, and loading compares it with
 * the stored one before any sample is read.
 */
#include "gi/samplecacheli.h"

#include "gi/cachesettings.h"
#include "gi/creationhooks.h"
#include "gi/gatherprerenderer.h"
#include "gi/gimanagerimpl.h"
#include "gi/maplightrecord.h"
#include "platform/filesystem.h"
#include "platform/inputfile.h"
#include "platform/log.h"
#include "pointcloud/pointcloudfile.h"
#include "scene/instance.h"
#include "scene/materialinterface.h"
#include "schema/gisettings.h"
#include "shading/gimanager.h"
#include "shading/passthreaddata.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"
#include "shading/surfaceshaderinterface.h"

#include <cerrno>

namespace zr {

void SampleCacheLi::coverPoint(ShaderContext& context, float* colour, uint32_t receiveFlag)
{
    const ShadingIntersection* hit = context.hit;
    // A point without a hit or an instance is skipped like one without the flag, and the colour is
    // left unwritten.
    if (!hit || !hit->instance || !(hit->instance->renderStats.mask & receiveFlag)) {
        return;
    }
    if (!lookupSample(context, colour)) {
        newSample(context, colour);
    }
}

// True means the point was covered by a cached or a new sample. False means it takes no part, and
// the colour has not been touched.
bool FinalGatherCallback::onGather(ShaderContext& request, float* colour)
{
    const ShadingIntersection* hit = request.hit;
    if (!hit || !hit->instance || !(hit->instance->renderStats.mask & RF_RECEIVE_GI)) {
        return false;
    }
    const GIManager* gi = request.passData ? request.passData->giManager : nullptr;
    // Without pass data or a manager there are no settings to consult, so the shader test is
    // skipped and the point is covered.
    if (gi && gi->settings.ignoreNonDiffuse.value) {
        const SurfaceShaderInterface* shader = hit->material ? hit->material->surfaceShader : nullptr;
        // With the test on, a missing material or surface shader counts as not diffuse.
        if (!shader || !shader->giEnabled) {
            return false;
        }
    }
    if (!owner->lookupSample(request, colour)) {
        owner->newSample(request, colour);
    }
    return true;
}

void registerCacheCallbacks(GatherEventHandler& handler, GatherEventHandler::GatherCallback* gather,
    GatherEventHandler::EventCallback* events, bool passEvents, bool fileEvents, uint32_t useFileMode)
{
    if (gather) {
        handler.registerGatherCallback(gather);
    }
    if (passEvents) {
        handler.registerEventCallback(events, GatherPassBegin);
        handler.registerEventCallback(events, GatherPassEnd);
        handler.registerEventCallback(events, GatherPassLevelDone);
    }
    if (!fileEvents) {
        return;
    }
    const uint32_t mode = useFileMode;
    // The two mode tests overlap on purpose: ReuseAndAppend passes both, so it loads at
    // RenderBegin and saves at RenderEnd, while Reuse passes just the second and never writes the
    // file. A mode named in neither test registers no file event.
    if (mode == UseMapFileMode::Overwrite || mode == UseMapFileMode::ReuseAndAppend ||
        mode == UseMapFileMode::PrecalcForAnimation) {
        handler.registerEventCallback(events, RenderEnd);
    }
    if (mode == UseMapFileMode::Reuse || mode == UseMapFileMode::ReuseAndAppend ||
        mode == UseMapFileMode::PrecalcForAnimation) {
        handler.registerEventCallback(events, RenderBegin);
    }
}

void unregisterCacheCallbacks(GatherEventHandler* handler, GatherEventHandler::GatherCallback* gather,
    GatherEventHandler::EventCallback* events)
{
    if (!handler) {
        return;
    }
    if (gather) {
        handler->unregister(gather);
    }
    // One call per callback object, although registration may have listed this one for up to five
    // events.
    if (events) {
        handler->unregister(events);
    }
}

CacheFileLight finalGatherCacheLight(const Scene* scene, const GIManagerImpl& manager, bool direct)
{
    const GISettingsBase& gi = manager.settings;
    CacheFileLight light;
    // Set even without a scene, unlike the record, which stays empty and unmarked in that case.
    light.onlyRead = gi.fgUseFile.getValue() == UseMapFileMode::Reuse;
    if (scene) {
        // A photon map's estimate at the gathers' hits holds its photons'
        // power.
        const bool photons = gi.enableGI.value &&
            (gi.secondaryIntegrator.getValue() == LightIntegratorType::GlobalPhotonMap || gi.enableCaustics.value);
        light.run = recordGatheredLight(*scene, gi, direct, photons, manager.shadowsIgnoreLightLinks);
        // Adds to the record assigned just above, so the order matters: the assignment would wipe
        // anything recorded earlier. Cache types other than RadianceSH are recorded as an
        // irradiance cache.
        recordHeldSettings(light.run, gi.fgUseCache.getValue() == FinalGatherCacheType::RadianceSH
                ? CachedFile::RadianceSHCache
                : CachedFile::IrradianceCache,
            gi);
        light.recorded = true;
    }
    return light;
}

bool loadCacheFile(const std::string& file, PointCloud& cloud, const char* setting, const CacheFileLight* light)
{
    // The checks run from here down without touching the cloud, so a file refused by one of them
    // leaves the cloud as it was.
    if (!cacheUnreplaced(file, setting)) {
        return false;
    }
    if (inputMissing(file)) {
        logMessage(LOG_INFO, 5, "Final gather cache %s does not exist yet: it is computed for this run", file.c_str());
        return false;
    }
    // A light made without a scene has nothing to compare, so the file is then loaded without this
    // check.
    if (light && light->recorded) {
        bool unreadable = false;
        const FileLightRecord record = readMapLightRecord(file, unreadable);
        // An unreadable record is logged as an error with its reason, apart from a readable one
        // that describes different light.
        if (unreadable) {
            logMessage(LOG_ERROR, 5, "Could not load %s '%s': %s", setting, file.c_str(), record.why.c_str());
            return false;
        }
        if (!fileHoldsRunsLight("Final gather cache file", file, record, light->run, light->onlyRead, true)) {
            return false;
        }
    }
    return loadPointCloud(file, cloud);
}

bool saveCacheFile(const std::string& file, PointCloud& cloud, const CacheFileLight& light)
{
    // Without a recorded light, an empty string is passed in place of the encoded record.
    return saveWithLightRecord(
        file, cloud, light.recorded ? keptLightRecord(encodeLightRecord(light.run), file) : std::string());
}

FrameCommand* createGatherFramePrepass(GatherPreRenderer*& preRenderer, PassThreadData* threadData,
    GatherEventHandler* handler, IntersectionExtraDataRegistry* registry, SampleGenerator* generator, bool preview,
    const std::string& title, const std::string& name)
{
    // Tested before the pre-renderer is made, so nothing is allocated when no prepass can be
    // created. The new object is handed back through the reference and is not freed here.
    if (!renderFrameCommandHook) {
        return nullptr;
    }
    if (!preRenderer) {
        preRenderer = new GatherPreRenderer(registry, threadData->renderExtraData, handler, preview);
    }
    return renderFrameCommandHook(threadData, preRenderer, handler, generator, title, name);
}

} // namespace zr
