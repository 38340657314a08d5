/*
 * Turns the GI settings into integrators and answers lighting queries with them. Construction
 * corrects a private copy of the settings, builds the secondary integrator before the primary,
 * which may read it, and fills tables indexed by ray type with an integrator, its sampling options
 * and per-shape overrides. A query picks its row from the ray and looks for an override of the hit
 * shape; irradiance and radiance SH also add the caustics map. Prepass and emission calls go over
 * the same integrators in a fixed order: caustics, secondary, primary.
 */
#include "gi/gimanagerimpl.h"

#include "config/assignvisitor.h"
#include "config/instantiator.h"
#include "gi/aoprepass.h"
#include "gi/bruteforceli.h"
#include "gi/directlightli.h"
#include "gi/gimaterial.h"
#include "gi/indirectdiffuselight.h"
#include "gi/irradiancecacheli.h"
#include "gi/irradiancecacheliold.h"
#include "gi/lightaccount.h"
#include "gi/montecarloli.h"
#include "gi/radiancecacheli.h"
#include "gi/radiancecacheliold.h"
#include "gi/samplingoptions.h"
#include "gi/shapegioverrides.h"
#include "platform/inputfile.h"
#include "platform/log.h"
#include "platform/renderstats.h"
#include "scene/boundingbox.h"
#include "scene/instance.h"
#include "scene/lightset.h"
#include "scene/ray.h"
#include "scene/scene.h"
#include "scene/shape.h"
#include "shading/shadercontext.h"
#include "shading/shadingintersection.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace zr {

namespace {

// Null when the context has no hit or no instance. The override maps hold no null key, since
// getShapeGIOverrides returns null for a null shape, so looking up such a result falls back to the
// general options.
const Shape* hitShape(const ShaderContext& context)
{
    return context.hit && context.hit->instance ? context.hit->instance->shape : nullptr;
}

} // namespace

// The tables start out null, and a row that stays null has no integrator for its rays.
// createIntegrators runs inside the constructor, so the photon map and path tracer hooks have to
// be set by then, or those types fall back to direct light.
GIManagerImpl::GIManagerImpl(Scene* scene_, const GISettingsBase& giSettings, GatherEventHandler* handler,
    bool shadowsIgnoreLightLinks_)
    : scene(scene_), rayTypeIntegrators(ROUTE_ROW_COUNT, nullptr), rayTypeOptions(ROUTE_ROW_COUNT, nullptr),
      rayTypeOverrides(ROUTE_ROW_COUNT, nullptr), primaryTypes(INTEGRATOR_TYPE_COUNT, false),
      secondaryTypes(INTEGRATOR_TYPE_COUNT, false), gatherEventHandler(handler),
      shadowsIgnoreLightLinks(shadowsIgnoreLightLinks_)
{
    ZRCAssignVisitor assign(&giSettings);
    settings.accept(assign);
    createIntegrators();
}

GIManagerImpl::~GIManagerImpl()
{
    // A shared integrator or record is deleted once.
    delete primaryIntegrator;
    if (secondaryIntegrator && secondaryIntegrator != primaryIntegrator) {
        delete secondaryIntegrator;
    }
    delete primaryOptions;
    if (secondaryOptions && secondaryOptions != primaryOptions) {
        delete secondaryOptions;
    }
    delete causticsIntegrator;
    delete causticsOptions;
    if (prepassLightSet) {
        deleteLightSet(prepassLightSet);
    }
    if (renderLightSet) {
        deleteLightSet(renderLightSet);
    }
    // The light is listed in the sets above but belongs to the manager, so it is deleted once,
    // after the sets that point to it.
    delete giLight;
    for (auto& entry : primaryOverrides) {
        delete entry.second;
    }
    for (auto& entry : secondaryOverrides) {
        delete entry.second;
    }
    for (auto& entry : causticsOverrides) {
        delete entry.second;
    }
}

// The result is the shape's own meta data, so the caller must not delete it. Null means that the
// shape follows the general settings; data of another type is reported and then treated the same
// way.
const ShapeGIOverridesBase* GIManagerImpl::getShapeGIOverrides(const Shape* shape)
{
    if (!shape) {
        return nullptr;
    }
    ZRCTypeBase* data = shape->getMetaData("ShapeGIOverrides");
    if (!data) {
        return nullptr;
    }
    const auto* overrides = dynamic_cast<const ZRCComplexTypeInstantiator<ShapeGIOverridesBase>*>(data);
    if (!overrides) {
        logMessage(LOG_ERROR, 5, "ShapeGIOverrides meta data in shape %s has incorrect type",
            shape->getName().c_str());
        return nullptr;
    }
    return overrides;
}

// Runs before anything is built, because the creators and option makers read the corrected values.
// The secondary type is settled before it is recorded in secondaryTypes and before the photon map
// and light leak rules look at it.
void GIManagerImpl::correctSettings()
{
    GISettingsBase& s = settings;
    if (s.primaryIntegrator.getValue() == LightIntegratorType::None &&
        s.secondaryIntegrator.getValue() == LightIntegratorType::None) {
        s.enableGI.value = false;
    }
    // A final gather is never secondary.
    if (s.secondaryIntegrator.getValue() == LightIntegratorType::FinalGather) {
        s.secondaryIntegrator.setValue(LightIntegratorType::None);
    }

    float maxLength = s.fgMaxRayLength.value;
    // Zero or less asks for a length taken from the scene: the diagonal of the box around the
    // instances picked by the two GI flags, 13 for a box of 3 by 4 by 12. It is the default for
    // the ambient occlusion distance; fgMaxRayLength itself keeps its value.
    if (maxLength <= 0.0f) {
        BoundingBox box;
        if (scene) {
            scene->getInstanceBounds(RenderStats(RF_CAST_GI | RF_RECEIVE_GI), box);
        }
        // An empty box has an infinite diagonal.
        const float dx = box.max.x - box.min.x;
        const float dy = box.max.y - box.min.y;
        const float dz = box.max.z - box.min.z;
        maxLength = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    if (s.fgAOMaxDistance.value <= 0.0f) {
        s.fgAOMaxDistance.value = maxLength;
    }
    s.fgAOInfluence.value = std::min(std::max(s.fgAOInfluence.value, 0.0f), 1.0f);
    if (s.fgFalloffExponent.value <= 0.0f) {
        s.fgFalloffExponent.value = 1e-5f;
    }

    const uint32_t primary = s.primaryIntegrator.getValue();
    const uint32_t secondary = s.secondaryIntegrator.getValue();
    if (primary < INTEGRATOR_TYPE_COUNT) {
        primaryTypes[primary] = true;
    }
    if (secondary < INTEGRATOR_TYPE_COUNT) {
        secondaryTypes[secondary] = true;
    }

    // The photon counts are derived from the accuracies and overwrite what the count settings
    // held. An accuracy of 1.5 gives 150 caustics photons and 450 global ones; a fraction is cut
    // off. createShapeOverrides and createCausticsOverrides repeat these factors and must change
    // with them.
    s.causticsPhotonMapPhotons.value = int(s.causticsPhotonMapAccuracy.value * 100.0f);
    s.globalPhotonMapPhotons.value = int(s.globalPhotonMapAccuracy.value * 300.0f);
    s.dynamicPhotonMapPhotons.value = int(s.dynamicPhotonMapAccuracy.value * 300.0f);

    // A photon map never stands in for the lights' direct light: window and
    // environment lights send no photons, and a light's photons carry its
    // direct light only at the one PhotonIntensity that matches it. So the
    // global map keeps photons from their first bounce on, whatever
    // globalPhotonMapCacheDirectLight says. Wherever it is read (as the
    // primary integrator, or completing a final gather's or MonteCarlo's
    // hits) it is read as bounced light beside a direct light added apart,
    // so a depth of 0 set by hand would count the direct light of the
    // lights that send photons twice.
    if (!s.globalPhotonMapOverrideMinDepth.value) {
        s.globalPhotonMapMinDepth.value = 1;
    }
    const bool globalMapRead =
        primary == LightIntegratorType::GlobalPhotonMap || secondary == LightIntegratorType::GlobalPhotonMap;
    if (globalMapRead && s.globalPhotonMapMinDepth.value < 1) {
        logMessage(LOG_WARNING, 5,
            "GI setting globalPhotonMapMinDepth = %d, using 1: the global photon map is read as bounced light, and "
            "the direct light is added apart",
            s.globalPhotonMapMinDepth.value);
        s.globalPhotonMapMinDepth.value = 1;
    }
    // The dynamic map is held to bounced light only under MonteCarlo: a depth of 0 becomes 1, and
    // 3 stays 3. Under other primaries its setting stands.
    if (primary == LightIntegratorType::MonteCarlo && secondary == LightIntegratorType::DynamicPhotonMap) {
        s.dynamicPhotonMapMinDepth.value = std::max(s.dynamicPhotonMapMinDepth.value, 1);
    }

    // Leak reduction is kept only for a final gather over the path tracer cache or the global
    // photon map, and then fgDepth is at least 3: 1 becomes 3, 5 stays. For other pairs it is
    // turned off.
    if (s.fgLightLeakReduction.value) {
        if (primary == LightIntegratorType::FinalGather &&
            (secondary == LightIntegratorType::PathTracer || secondary == LightIntegratorType::GlobalPhotonMap)) {
            s.fgDepth.value = std::max(s.fgDepth.value, 3u);
        } else {
            s.fgLightLeakReduction.value = false;
        }
    }
}

// The order matters. Settings are corrected first; the secondary integrator follows, because
// createFinalGather and createMonteCarlo hand it to the primary they build; the tables are filled
// when both exist; the light account comes last, as it takes the finished secondary.
bool GIManagerImpl::createIntegrators()
{
    correctSettings();
    const GISettingsBase& s = settings;
    const uint32_t primary = s.primaryIntegrator.getValue();
    const uint32_t secondary = s.secondaryIntegrator.getValue();
    if (s.enableGI.value) {
        secondaryIntegrator = createOfType(secondary, secondaryOptions);
        // Equal types share one integrator but get two option records with the same values. For
        // None on both sides the record is shared as well. The destructor compares the pointers to
        // tell these cases apart.
        if (primary == secondary) {
            primaryIntegrator = secondaryIntegrator;
            primaryOptions = primary == LightIntegratorType::None ? secondaryOptions : makeOptionsOfType(primary);
        } else if (primary == LightIntegratorType::None) {
            primaryIntegrator = secondaryIntegrator;
            primaryOptions = secondaryOptions;
        } else {
            primaryIntegrator = createOfType(primary, primaryOptions);
        }
        fillRayTypeTables();
    }
    // Reached when GI is off. One direct light integrator then serves both roles and fills all the
    // table rows, including those that rayTypeSide leaves out.
    if (!primaryIntegrator) {
        primaryIntegrator = secondaryIntegrator = createDirectLight();
        primaryOptions = secondaryOptions = makeDirectLightOptions();
        std::fill(rayTypeIntegrators.begin(), rayTypeIntegrators.end(), primaryIntegrator);
        std::fill(rayTypeOptions.begin(), rayTypeOptions.end(), primaryOptions);
    }
    // Caustics do not depend on enableGI, so the map can also be added to plain direct light.
    if (s.enableCaustics.value) {
        causticsIntegrator = createCausticsPhotonMap();
        causticsOptions = new PhotonMap::SamplingOptions();
        causticsOptions->radius = s.causticsPhotonMapRadius.value;
        causticsOptions->photons = s.causticsPhotonMapPhotons.value;
    }
    createLightSets();
    if (s.enableGI.value && scene) {
        createShapeOverrides(primary, primaryOverrides);
        createShapeOverrides(secondary, secondaryOverrides);
        // The rows point at the two member maps and do not own them. A row without a side keeps a
        // null pointer, which integratorAt reads as no overrides.
        for (uint32_t t = 0; t < ROUTE_ROW_COUNT; ++t) {
            const RaySide side = rayTypeSide(t);
            if (side != RaySide::None) {
                rayTypeOverrides[t] = side == RaySide::Secondary ? &secondaryOverrides : &primaryOverrides;
            }
        }
    }
    if (s.enableCaustics.value && scene) {
        createCausticsOverrides();
    }
    settleLightAccount();
    return true;
}

// With GI off the account gets null, although the direct light fallback has filled
// secondaryIntegrator.
void GIManagerImpl::settleLightAccount()
{
    lightAccount.settle(scene, settings.enableGI.value ? secondaryIntegrator : nullptr);
}

// Chooses which integrator answers a kind of ray. Primary, reflection, refraction and glossy rays
// follow their own setting, where 0 means the primary integrator. Gather and photon rays depend on
// the primary type: with FinalGather as primary a gather ray goes to the primary side, with
// PathTracer as primary to the secondary side. None leaves the row unrouted.
GIManagerImpl::RaySide GIManagerImpl::rayTypeSide(uint32_t row) const
{
    const GISettingsBase& s = settings;
    auto side = [](bool secondary) { return secondary ? RaySide::Secondary : RaySide::Primary; };
    switch (row) {
    case RAY_PRIMARY:
        return side(s.eyeRayIntegrator.value != 0);
    case RAY_REFLECTION:
        return side(s.reflRayIntegrator.value != 0);
    case RAY_REFRACTION:
        return side(s.refrRayIntegrator.value != 0);
    case RAY_GLOSSY_REFLECTION:
        return side(s.glossyRayIntegrator.value != 0);
    case RAY_FINAL_GATHER:
        return side(s.primaryIntegrator.getValue() != LightIntegratorType::FinalGather);
    case RAY_PHOTON:
        return side(s.primaryIntegrator.getValue() != LightIntegratorType::GlobalPhotonMap);
    case GATHER_HIT_ROW:
        // What the primary integrator holds there, the final gather's own
        // hits as the outputs' gathers: under another primary the secondary
        // alone would leave out what the primary adds (the path tracer cache
        // as the primary holds no direct light, MonteCarlo's paths go on
        // past the secondary's first hit). Without a primary the secondary
        // is read as the primary, with its shapes' options.
        return side(s.primaryIntegrator.getValue() == LightIntegratorType::None);
    default:
        return RaySide::None;
    }
}

// Copies pointers, so both integrators and both records must exist by now.
void GIManagerImpl::fillRayTypeTables()
{
    for (uint32_t t = 0; t < ROUTE_ROW_COUNT; ++t) {
        const RaySide side = rayTypeSide(t);
        if (side != RaySide::None) {
            const bool secondary = side == RaySide::Secondary;
            rayTypeIntegrators[t] = secondary ? secondaryIntegrator : primaryIntegrator;
            rayTypeOptions[t] = secondary ? secondaryOptions : primaryOptions;
        }
    }
}

// The scene's light set is copied twice, so the indirect light is not added to the original. The
// prepass copy gets it in each case, the render copy only when the scene's flag is off. Without a
// scene or a light set both stay null, and GatherPreRenderer then uses the master's lights.
void GIManagerImpl::createLightSets()
{
    giLight = new IndirectDiffuseLight(this);
    if (!scene || !scene->getLightSet()) {
        return;
    }
    prepassLightSet = new LightSet(*scene->getLightSet());
    renderLightSet = new LightSet(*scene->getLightSet());
    prepassLightSet->addLight(giLight);
    if (!scene->getFlag()) {
        renderLightSet->addLight(giLight);
    }
}

// Builds option records for shapes that override the integrator of one role. Each begins as the
// general options and then takes the shape's values, so a field without a per-shape setting keeps
// the general one. Types without a case here, such as DynamicPhotonMap, get no overrides. The map
// owns the records it accepts.
void GIManagerImpl::createShapeOverrides(uint32_t type, OptionsMap& overrides)
{
    for (uint32_t i = 0; i < scene->getShapeCount(); ++i) {
        const Shape* shape = scene->getShape(i);
        const ShapeGIOverridesBase* o = getShapeGIOverrides(shape);
        if (!o) {
            continue;
        }
        LightIntegrator::SamplingOptions* options = nullptr;
        switch (type) {
        case LightIntegratorType::GlobalPhotonMap:
            if (o->globalPhotonMapOverride.value) {
                PhotonMap::SamplingOptions* photon = makeGlobalPhotonMapOptions();
                photon->photons = int32_t(o->globalPhotonMapAccuracy.value * 300.0f);
                photon->radius = o->globalPhotonMapRadius.value;
                options = photon;
            }
            break;
        case LightIntegratorType::FinalGather:
            if (o->finalGatherOverride.value) {
                // The cast is unchecked and holds because makeFinalGatherOptions builds exactly
                // this type; the path tracer and MonteCarlo cases lean on their makers in the same
                // way.
                auto* gather = static_cast<FinalGatherSamplingOptions*>(makeFinalGatherOptions());
                gather->rays = o->fgRays.value;
                gather->interpolationPoints = int32_t(o->fgInterpolationPoints.value);
                gather->estimatePoints = int32_t(o->fgEstimatePoints.value);
                gather->contrastThreshold = o->fgContrastThreshold.value;
                gather->accuracy = o->fgAccuracy.value;
                gather->smooth = o->fgSmooth.value;
                options = gather;
            }
            break;
        case LightIntegratorType::PathTracer:
            if (o->pathTracerOverride.value) {
                auto* path = static_cast<PathTracerSamplingOptions*>(makePathTracerOptions());
                path->filterType = o->ptFilterType.getValue();
                path->filterSize = o->ptFilterSize.value;
                options = path;
            }
            break;
        case LightIntegratorType::MonteCarlo:
            if (o->monteCarloOverride.value) {
                auto* paths = static_cast<BruteForceSamplingOptions*>(makeMonteCarloOptions());
                paths->rays = uint32_t(o->mcRays.value);
                options = paths;
            }
            break;
        default:
            break;
        }
        if (options) {
            // A shape listed twice keeps its first record.
            if (!overrides.emplace(shape, options).second) {
                delete options;
            }
        }
    }
}

// Unlike the records of createShapeOverrides, these start from a default record and not from the
// general options; photons and radius both come from the shape.
void GIManagerImpl::createCausticsOverrides()
{
    for (uint32_t i = 0; i < scene->getShapeCount(); ++i) {
        const Shape* shape = scene->getShape(i);
        const ShapeGIOverridesBase* o = getShapeGIOverrides(shape);
        if (!o || !o->causticsOverride.value) {
            continue;
        }
        auto* options = new PhotonMap::SamplingOptions();
        options->photons = int32_t(o->causticsPhotonMapAccuracy.value * 100.0f);
        options->radius = o->causticsPhotonMapRadius.value;
        if (!causticsOverrides.emplace(shape, options).second) {
            delete options;
        }
    }
}

// The caller owns both the integrator and the record written to options. The record follows the
// requested type even when a missing hook makes the integrator a direct light one. None and
// unknown types end in the default case, as direct light.
LightIntegrator* GIManagerImpl::createOfType(uint32_t type, LightIntegrator::SamplingOptions*& options)
{
    options = makeOptionsOfType(type);
    switch (type) {
    case LightIntegratorType::GlobalPhotonMap:
        return createGlobalPhotonMap();
    case LightIntegratorType::DynamicPhotonMap:
        return createDynamicPhotonMap();
    case LightIntegratorType::PathTracer:
        return createPathTracerCache();
    case LightIntegratorType::FinalGather:
        return createFinalGather();
    case LightIntegratorType::MonteCarlo:
        return createMonteCarlo();
    default:
        return createDirectLight();
    }
}

// Makes a new record on each call, owned by the caller. The cases have to match those of
// createOfType, so that an integrator gets the record made for its type.
LightIntegrator::SamplingOptions* GIManagerImpl::makeOptionsOfType(uint32_t type) const
{
    switch (type) {
    case LightIntegratorType::GlobalPhotonMap:
        return makeGlobalPhotonMapOptions();
    case LightIntegratorType::DynamicPhotonMap:
        return makeDynamicPhotonMapOptions();
    case LightIntegratorType::PathTracer:
        return makePathTracerOptions();
    case LightIntegratorType::FinalGather:
        return makeFinalGatherOptions();
    case LightIntegratorType::MonteCarlo:
        return makeMonteCarloOptions();
    default:
        return makeDirectLightOptions();
    }
}

// prepare receives a manager that is still being built: its settings are corrected, but the light
// sets and the light account come later.
LightIntegrator* GIManagerImpl::prepared(LightIntegrator* integrator)
{
    integrator->prepare(scene, this);
    return integrator;
}

// A missing hook is logged as an error but does not stop the render; direct light stands in.
LightIntegrator* GIManagerImpl::unavailable(const char* typeName)
{
    logMessage(LOG_ERROR, 5, "Light integrator %s is not available", typeName);
    return createDirectLight();
}

// The hook makes the map, and prepare runs on it before a file is loaded into it. Only the Reuse
// mode reads a file here. The role also picks the setting's name handed to the file checks, while
// typeName serves the error text when there is no hook.
LightIntegrator* GIManagerImpl::createPhotonMap(PhotonMapRole role, const char* typeName, uint32_t useFile,
    const std::string& file)
{
    if (!photonMapHook) {
        return unavailable(typeName);
    }
    LightIntegrator* map = prepared(photonMapHook(*this, role));
    if (useFile == UseMapFileMode::Reuse) {
        const char* setting = role == PhotonMapRole::Global   ? "global photon map file"
                              : role == PhotonMapRole::Caustics ? "caustics photon map file"
                                                                : "dynamic photon map file";
        // The hook's result need not be a PhotonMap; the cast then gives null and the file is left
        // alone.
        auto* photons = dynamic_cast<PhotonMap*>(map);
        // A file that cannot be read is the map's to report. The file's
        // fate is settled here, before any work: a map that loaded is only
        // read, and one that did not is emitted and written, or, where the
        // run may not write the file, emitted for the run alone.
        if (photons && cacheUnreplaced(file, setting)) {
            if (photons->load(file)) {
                photons->noteFileLoaded();
            } else if (!photons->leavesFileAsItIs() && cacheLeftAsItIs(file, setting)) {
                photons->leaveFileAsItIs();
            }
        }
    }
    return map;
}

LightIntegrator* GIManagerImpl::createGlobalPhotonMap()
{
    return createPhotonMap(PhotonMapRole::Global, "GlobalPhotonMap", settings.globalPhotonMapUseFile.getValue(),
        settings.globalPhotonMapFile.value);
}

LightIntegrator* GIManagerImpl::createDynamicPhotonMap()
{
    return createPhotonMap(PhotonMapRole::Dynamic, "DynamicPhotonMap", settings.dynamicPhotonMapUseFile.getValue(),
        settings.dynamicPhotonMapFile.value);
}

LightIntegrator* GIManagerImpl::createCausticsPhotonMap()
{
    return createPhotonMap(PhotonMapRole::Caustics, "CausticsPhotonMap",
        settings.causticsPhotonMapUseFile.getValue(), settings.causticsPhotonMapFile.value);
}

LightIntegrator* GIManagerImpl::createPathTracerCache()
{
    if (!pathTracerCacheHook) {
        return unavailable("PathTracer");
    }
    return prepared(pathTracerCacheHook(*this));
}

// Each variant takes the secondary integrator, which therefore has to exist already.
// correctSettings removes FinalGather as a secondary type, so this builds primaries only. The
// legacy switch picks between the old and new cache classes and has no effect with the cache off.
LightIntegrator* GIManagerImpl::createFinalGather()
{
    const bool legacy = settings.fgUseLegacy.value;
    switch (settings.fgUseCache.getValue()) {
    case FinalGatherCacheType::Off:
        return prepared(new BruteForceLi(secondaryIntegrator));
    case FinalGatherCacheType::Irradiance:
        if (legacy) {
            return prepared(new IrradianceCacheLiOld(gatherEventHandler, secondaryIntegrator, true, true));
        }
        return prepared(new IrradianceCacheLi(gatherEventHandler, secondaryIntegrator));
    default:
        if (legacy) {
            return prepared(new RadianceCacheLiOld(gatherEventHandler, secondaryIntegrator));
        }
        return prepared(new RadianceCacheLi(gatherEventHandler, secondaryIntegrator));
    }
}

// Only photon maps and the path tracer cache are passed on; other secondaries give null. When
// MonteCarlo is itself the secondary type it gets null too, so it does not read a
// secondaryIntegrator that is still being made.
LightIntegrator* GIManagerImpl::createMonteCarlo()
{
    const uint32_t secondary = settings.secondaryIntegrator.getValue();
    const bool overSecondary = secondary == LightIntegratorType::GlobalPhotonMap ||
        secondary == LightIntegratorType::PathTracer || secondary == LightIntegratorType::DynamicPhotonMap;
    return prepared(new MonteCarloLi(overSecondary ? secondaryIntegrator : nullptr));
}

LightIntegrator* GIManagerImpl::createDirectLight()
{
    return prepared(new DirectLightLi());
}

// The photon count is the one correctSettings derived from the accuracy, so that has to run first.
// A radius of zero or less is passed on as it is.
PhotonMap::SamplingOptions* GIManagerImpl::makeGlobalPhotonMapOptions() const
{
    auto* options = new PhotonMap::SamplingOptions();
    options->radius = settings.globalPhotonMapRadius.value;
    options->photons = settings.globalPhotonMapPhotons.value;
    return options;
}

PhotonMap::SamplingOptions* GIManagerImpl::makeDynamicPhotonMapOptions() const
{
    auto* options = new PhotonMap::SamplingOptions();
    options->radius = settings.dynamicPhotonMapRadius.value;
    options->photons = settings.dynamicPhotonMapPhotons.value;
    return options;
}

LightIntegrator::SamplingOptions* GIManagerImpl::makePathTracerOptions() const
{
    auto* options = new PathTracerSamplingOptions();
    options->filterType = settings.ptFilterType.getValue();
    options->filterSize = settings.ptFilterSize.value;
    return options;
}

LightIntegrator::SamplingOptions* GIManagerImpl::makeFinalGatherOptions() const
{
    auto* options = new FinalGatherSamplingOptions();
    options->rays = settings.fgRays.value;
    options->interpolationPoints = settings.fgInterpolationPoints.value;
    options->estimatePoints = int32_t(settings.fgEstimatePoints.value);
    options->contrastThreshold = settings.fgContrastThreshold.value;
    options->accuracy = settings.fgAccuracy.value;
    options->smooth = settings.fgSmooth.value;
    return options;
}

LightIntegrator::SamplingOptions* GIManagerImpl::makeMonteCarloOptions() const
{
    auto* options = new BruteForceSamplingOptions();
    options->rays = uint32_t(settings.mcRays.value);
    return options;
}

// Nothing is copied from the settings; the base record only gives the tables something other than
// null to hold.
LightIntegrator::SamplingOptions* GIManagerImpl::makeDirectLightOptions() const
{
    return new LightIntegrator::SamplingOptions();
}

// A context without a ray, or with a type outside the ray types, is sent to ROUTE_ROW_COUNT, just
// past the table's end, where integratorAt answers null. Passing the type on unchanged could land
// it on the extra gather row.
LightIntegrator* GIManagerImpl::integratorFor(const ShaderContext& context,
    const LightIntegrator::SamplingOptions*& options) const
{
    const uint32_t type = context.ray ? context.ray->type : RAY_TYPE_COUNT;
    return integratorAt(type < RAY_TYPE_COUNT ? type : ROUTE_ROW_COUNT, context, options);
}

// A record for the hit shape wins over the row's general one. When the result is null, options is
// null too. Both pointers stay owned by the manager.
LightIntegrator* GIManagerImpl::integratorAt(uint32_t row, const ShaderContext& context,
    const LightIntegrator::SamplingOptions*& options) const
{
    options = nullptr;
    if (row >= rayTypeIntegrators.size() || !rayTypeIntegrators[row]) {
        return nullptr;
    }
    options = rayTypeOptions[row];
    if (const OptionsMap* overrides = rayTypeOverrides[row]) {
        const auto it = overrides->find(hitShape(context));
        if (it != overrides->end()) {
            options = it->second;
        }
    }
    return rayTypeIntegrators[row];
}

const PhotonMap::SamplingOptions* GIManagerImpl::causticsOptionsFor(const ShaderContext& context) const
{
    const auto it = causticsOverrides.find(hitShape(context));
    return it != causticsOverrides.end() ? it->second : causticsOptions;
}

// Adds up the integrator routed for this ray and the caustics map. The caustics go through local
// variables, so they cannot overwrite the light already in out. A ray without an integrator still
// gets the caustics, or black.
void GIManagerImpl::getIrradiance(ShaderContext& context, Color& out)
{
    out = Color::BLACK;
    const LightIntegrator::SamplingOptions* options;
    if (LightIntegrator* integrator = integratorFor(context, options)) {
        integrator->getIrradiance(context, options, out.r, out.g, out.b);
    }
    if (causticsIntegrator) {
        float r = 0.0f, g = 0.0f, b = 0.0f;
        causticsIntegrator->getIrradiance(context, causticsOptionsFor(context), r, g, b);
        out.r += r;
        out.g += g;
        out.b += b;
    }
}

// Gather rays use GATHER_HIT_ROW and getGatherRadiance, since the row of RAY_FINAL_GATHER can name
// the other integrator: with PathTracer as primary it points to the secondary, while
// GATHER_HIT_ROW points to the primary.
void GIManagerImpl::getDiffuseRadiance(ShaderContext& context, Color& out)
{
    out = Color::BLACK;
    const bool gatherHit = context.ray && context.ray->type == RAY_FINAL_GATHER;
    const LightIntegrator::SamplingOptions* options;
    if (gatherHit) {
        if (LightIntegrator* integrator = integratorAt(GATHER_HIT_ROW, context, options)) {
            integrator->getGatherRadiance(context, options, out.r, out.g, out.b);
        }
    } else if (LightIntegrator* integrator = integratorFor(context, options)) {
        integrator->getDiffuseRadiance(context, options, out.r, out.g, out.b);
    }
}

// The band count is capped at 32767 before it becomes signed, so 70000 turns into 32767 and a huge
// value cannot go negative. The buffers are cleared up front and thus read as zero when no
// integrator is routed.
void GIManagerImpl::getDynamicSH(ShaderContext& context, float* red, float* green, float* blue, uint32_t bands)
{
    const int32_t n = int32_t(std::min<uint32_t>(bands, 0x7FFFu));
    LightIntegrator::clearSHBuffers(red, green, blue, n);
    const LightIntegrator::SamplingOptions* options;
    if (LightIntegrator* integrator = integratorFor(context, options)) {
        integrator->getDynamicSH(context, options, red, green, blue, n);
    }
}

void GIManagerImpl::getRadianceSH(ShaderContext& context, float* red, float* green, float* blue, uint32_t bands)
{
    const int32_t n = int32_t(std::min<uint32_t>(bands, 0x7FFFu));
    LightIntegrator::clearSHBuffers(red, green, blue, n);
    const LightIntegrator::SamplingOptions* options;
    if (LightIntegrator* integrator = integratorFor(context, options)) {
        integrator->getRadianceSH(context, options, red, green, blue, n);
    }
    // Both integrators get the same buffers, so the caustics map has to add to them and not clear
    // them.
    if (causticsIntegrator) {
        causticsIntegrator->getRadianceSH(context, causticsOptionsFor(context), red, green, blue, n);
    }
}

void GIManagerImpl::adjustGIMaterialColors(const ShadingSampleInterface& sample, Color& diffuse,
    Color& specular) const
{
    // The namespace is needed: without it the name would find this member function, which hides
    // the free one.
    zr::adjustGIMaterialColors(settings, sample, diffuse, specular);
}

// Lists the integrators with a prepass of this kind in running order, the secondary before a
// primary that may read it. A shared integrator is listed once, and a null entry at the end stands
// for the ambient occlusion pass. If caustics have no prepass, secondary and primary differ and
// both have one, and occlusion is on, the list is secondary, primary, null and the count 3.
// entries needs room for four. The indices of the create and finalize methods refer to this list.
uint32_t GIManagerImpl::prepassList(PrepassKind kind, LightIntegrator* entries[MAX_PREPASSES]) const
{
    auto has = [kind](LightIntegrator* integrator) {
        if (!integrator) {
            return false;
        }
        switch (kind) {
        case PrepassKind::Vertex:
            return integrator->hasVertexPrepass();
        case PrepassKind::PointCloud:
            return integrator->hasPointCloudPrepass();
        default:
            return integrator->hasFramePrepass();
        }
    };
    uint32_t count = 0;
    if (has(causticsIntegrator)) {
        entries[count++] = causticsIntegrator;
    }
    if (has(secondaryIntegrator)) {
        entries[count++] = secondaryIntegrator;
    }
    if (primaryIntegrator != secondaryIntegrator && has(primaryIntegrator)) {
        entries[count++] = primaryIntegrator;
    }
    if (isAOPrepassEnabled()) {
        entries[count++] = nullptr;
    }
    return count;
}

// Only the count is used. The create and finalize calls build the list anew, so the integrators
// and the occlusion setting must not change in between, or the indices would shift.
uint32_t GIManagerImpl::getNumVertexPrepasses() const
{
    LightIntegrator* entries[MAX_PREPASSES];
    return prepassList(PrepassKind::Vertex, entries);
}

uint32_t GIManagerImpl::getNumPointCloudPrepasses() const
{
    LightIntegrator* entries[MAX_PREPASSES];
    return prepassList(PrepassKind::PointCloud, entries);
}

uint32_t GIManagerImpl::getNumFramePrepasses() const
{
    LightIntegrator* entries[MAX_PREPASSES];
    return prepassList(PrepassKind::Frame, entries);
}

// Returns null past the end of the list. A null entry within it is the occlusion pass, which has
// its own factory; the point cloud and frame versions below work the same way.
CommandInterface* GIManagerImpl::createVertexPrepass(uint32_t index, PassThreadData* threadData,
    IntersectionExtraDataRegistry* registry, VertexSampleSet* sampleSet, VertexSampleGenerator* generator,
    VertexBakeSettingsBase* vertexSettings)
{
    LightIntegrator* entries[MAX_PREPASSES];
    if (index >= prepassList(PrepassKind::Vertex, entries)) {
        return nullptr;
    }
    if (!entries[index]) {
        return createAOVertexPrepass(threadData, scene, gatherEventHandler, registry, sampleSet, generator,
            vertexSettings);
    }
    return entries[index]->createVertexPrepass(threadData, scene, gatherEventHandler, registry, sampleSet,
        generator, vertexSettings);
}

CommandInterface* GIManagerImpl::createPointCloudPrepass(uint32_t index, PassThreadData* threadData,
    IntersectionExtraDataRegistry* registry, BakeWorkQueue* queue, PointCloudBakeSettingsBase* bakeSettings,
    PointCloudBakeSettingsBase* settingsCopy)
{
    LightIntegrator* entries[MAX_PREPASSES];
    if (index >= prepassList(PrepassKind::PointCloud, entries)) {
        return nullptr;
    }
    if (!entries[index]) {
        return createAOPointCloudPrepass(threadData, scene, gatherEventHandler, registry, queue, bakeSettings,
            settingsCopy);
    }
    return entries[index]->createPointCloudPrepass(threadData, scene, gatherEventHandler, registry, queue,
        bakeSettings, settingsCopy);
}

FrameCommand* GIManagerImpl::createFramePrepass(uint32_t index, PassThreadData* threadData,
    IntersectionExtraDataRegistry* registry, SampleGenerator* generator)
{
    LightIntegrator* entries[MAX_PREPASSES];
    if (index >= prepassList(PrepassKind::Frame, entries)) {
        return nullptr;
    }
    if (!entries[index]) {
        return createAOFramePrepass(threadData, scene, gatherEventHandler, registry, generator);
    }
    return entries[index]->createFramePrepass(threadData, scene, gatherEventHandler, registry, generator);
}

// Null can mean an index past the end, the occlusion entry or an integrator with nothing to
// finalize, so a loop over prepasses must run to the count and not stop at the first null. kind
// has to match the one used to create the prepass, as an index can mean another integrator in
// another list.
CommandInterface* GIManagerImpl::createFinalize(PrepassKind kind, uint32_t index, PassThreadData* threadData) const
{
    LightIntegrator* entries[MAX_PREPASSES];
    if (index >= prepassList(kind, entries) || !entries[index] || !entries[index]->needsFinalize()) {
        return nullptr;
    }
    return entries[index]->createFinalizeCommand(threadData);
}

CommandInterface* GIManagerImpl::createVertexFinalize(uint32_t index, PassThreadData* threadData)
{
    return createFinalize(PrepassKind::Vertex, index, threadData);
}

CommandInterface* GIManagerImpl::createPointCloudFinalize(uint32_t index, PassThreadData* threadData)
{
    return createFinalize(PrepassKind::PointCloud, index, threadData);
}

CommandInterface* GIManagerImpl::createFrameFinalize(uint32_t index, PassThreadData* threadData)
{
    return createFinalize(PrepassKind::Frame, index, threadData);
}

// Keeps the order of prepassList, and asks a shared integrator once. An integrator that returns
// null queues nothing. Commands go behind what the queue already holds.
void GIManagerImpl::addEmissionCommands(PassThreadData* threadData, IntersectionExtraDataRegistry* registry,
    std::deque<CommandInterface*>& queue)
{
    LightIntegrator* const order[3] = {causticsIntegrator, secondaryIntegrator,
        primaryIntegrator != secondaryIntegrator ? primaryIntegrator : nullptr};
    for (LightIntegrator* integrator : order) {
        if (!integrator) {
            continue;
        }
        if (CommandInterface* command =
                integrator->createEmissionCommand(threadData, scene, gatherEventHandler, registry)) {
            queue.push_back(command);
        }
    }
}

// An integrator shared by both roles is reported in both pairs: 500 points appear as 500 and 500,
// so adding the pairs would count them twice.
void GIManagerImpl::getIntegratorStatistics(uint32_t& primaryPoints, uint32_t& primarySize,
    uint32_t& secondaryPoints, uint32_t& secondarySize) const
{
    primaryPoints = primarySize = secondaryPoints = secondarySize = 0;
    if (primaryIntegrator) {
        primaryIntegrator->getStatistics(primaryPoints, primarySize);
    }
    if (secondaryIntegrator) {
        secondaryIntegrator->getStatistics(secondaryPoints, secondarySize);
    }
}

// Logs once per manager; later calls return at the flag. With GI off nothing is logged and the
// flag stays unset.
bool GIManagerImpl::logIntegrators()
{
    if (!settings.enableGI.value || integratorsLogged) {
        return true;
    }
    // The account was settled when the integrators were made and again
    // after each photon emission, the only step that changes what they hold.
    for (const std::string& line : lightOmissions(settings, scene, primaryIntegrator, secondaryIntegrator)) {
        logMessage(LOG_WARNING, 5, "%s", line.c_str());
    }
    std::ostringstream streams[3];
    LightIntegrator* const integrators[3] = {primaryIntegrator, secondaryIntegrator, causticsIntegrator};
    const char* const roles[3] = {"primary", "secondary", "caustics"};
    // Photon estimates first, into each map's own text.
    const uint32_t types[3] = {settings.primaryIntegrator.getValue(), settings.secondaryIntegrator.getValue(),
        LightIntegratorType::GlobalPhotonMap};
    const LightIntegrator::SamplingOptions* options[3] = {primaryOptions, secondaryOptions, causticsOptions};
    for (int i = 0; i < 3; ++i) {
        // The type alone is not enough, since a missing hook leaves direct light under a photon
        // map type; the cast to PhotonMap filters that out. The caustics map has no type setting
        // and is entered as a global map to pass this test.
        const bool photonType =
            types[i] == LightIntegratorType::GlobalPhotonMap || types[i] == LightIntegratorType::DynamicPhotonMap;
        const auto* map = dynamic_cast<const PhotonMap*>(integrators[i]);
        const auto* photonOptions = dynamic_cast<const PhotonMap::SamplingOptions*>(options[i]);
        if (!photonType || !map || !photonOptions) {
            continue;
        }
        float radius = photonOptions->radius;
        // Without a radius one is estimated for the log only; the options keep their value. It is
        // the square root of photons times the largest photon luminance over 0.05, divided by pi:
        // 500 photons at 0.01 give 100, then 10, then 3.18. The negated test also catches a NaN.
        if (!(radius > 0.0f)) {
            const float root = std::sqrt(float(photonOptions->photons) * map->getMaxPhotonLuminance() / 0.05f);
            radius = float(double(root) * 0.318309886183791);
        }
        streams[i] << map->getName() << " Estimate Photons : " << photonOptions->photons << "\n";
        streams[i] << map->getName() << " Estimate Radius  : " << radius << "\n";
    }
    for (int i = 0; i < 3; ++i) {
        if (!integrators[i]) {
            continue;
        }
        logMessage(LOG_INFO, 6, "Using %s for %s GI light integration", integrators[i]->getName().c_str(),
            roles[i]);
        // Appended to the stream that may already hold the photon estimates, so those come out
        // first. An integrator in two roles is logged under both.
        integrators[i]->printStatistics(streams[i]);
        logLines(LOG_INFO, 6, streams[i].str());
    }
    integratorsLogged = true;
    return true;
}

// Logs the text up to each newline as its own message, so the last line needs a closing newline to
// appear, and empty text logs nothing. Passing each line through %s keeps a percent sign in it
// from being read as a format.
void logLines(uint32_t level, uint32_t channel, const std::string& text)
{
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        logMessage(level, int(channel), "%s", text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

} // namespace zr
