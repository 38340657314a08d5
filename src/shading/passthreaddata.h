// The record through which a pass is evaluated on one thread: the pass with
// the scene-wide objects a sample needs, and the thread's own caches,
// random generator and ray counter. Belongs to one thread, never locked.
#pragma once

#include "intersect/completegrid.h"
#include "platform/random.h"
#include "platform/raycounter.h"
#include "scene/scenelength.h"
#include "shading/meshsearchelement.h"
#include "shading/sampleset.h"
#include "shading/shadowraycache.h"

#include <algorithm>
#include <cstdint>

namespace zr {

class Camera;
class FrameSettingsBase;
class GIManager;
class IntersectionExtraDataManager;
class LightSet;
class RenderExtraData;
class RenderPass;
class RenderSettingsBase;

class PassThreadData {
public:
    static constexpr uint32_t SHADOW_CACHE_ENTRIES = 1024;

    // Borrows every pointer. Without caches there is no shadow-ray cache, no
    // mesh-search cache and no sample-set list.
    PassThreadData(ADSInterface* ads_, RenderPass* pass_, const RenderSettingsBase* renderSettings_,
        LightSet* lightSet_, GIManager* giManager_, const Camera* camera_,
        IntersectionExtraDataManager* extraDataManager_, const FrameSettingsBase* frameSettings_,
        RenderExtraData* renderExtraData_, bool withoutCaches)
        : ads(ads_), pass(pass_), lightSet(lightSet_), renderSettings(renderSettings_), giManager(giManager_),
          camera(camera_), frameSettings(frameSettings_), extraDataManager(extraDataManager_),
          renderExtraData(renderExtraData_), lengthScale(sceneLengthScale(ads_)), random(addressSeed(this))
    {
        if (!withoutCaches) {
            shadowRayCache = new ShadowRayCache(SHADOW_CACHE_ENTRIES);
            sampleSets = new SampleSetList();
            scratch = new MeshSearchCache();
        }
    }
    ~PassThreadData()
    {
        delete scratch;
        delete sampleSets;
        delete shadowRayCache;
    }
    PassThreadData(const PassThreadData&) = delete;
    PassThreadData& operator=(const PassThreadData&) = delete;

    // The low bits of the record's address as a seed. The generator starts
    // every seed below 1 from 1, so the sign bit is dropped: otherwise half
    // of all records would share one sequence.
    static int32_t addressSeed(const void* record)
    {
        return int32_t(uint32_t(reinterpret_cast<uintptr_t>(record)) & 0x7FFFFFFFu);
    }

    // The scale of the lengths picked for the renderer's own reasons in the
    // scene the rays meet (scene/scenelength.h), or in what the run bakes
    // where that is smaller (its finest small model): 1 without a structure.
    static float sceneLengthScale(ADSInterface* structure)
    {
        if (!structure) {
            return 1.0f;
        }
        BoundingBox box;
        structure->getBounds(box);
        return std::min(zr::lengthScale(box), structure->servedScale);
    }

    // The generator of per-thread draws: the override when set.
    RandomGenerator& getRandom() { return randomOverride ? *randomOverride : random; }

    ADSInterface* ads;
    RenderPass* pass;
    LightSet* lightSet;
    const RenderSettingsBase* renderSettings;
    GIManager* giManager;
    const Camera* camera;
    const FrameSettingsBase* frameSettings;
    IntersectionExtraDataManager* extraDataManager;
    // Owned.
    ShadowRayCache* shadowRayCache = nullptr;
    // The UV mesh search's cache of this thread; owned, zeroed when made.
    MeshSearchCache* scratch = nullptr;
    RenderExtraData* renderExtraData;
    // How the small distances a walk steps past a surface by, in world
    // units, are scaled: the scene's own, 1 in a scene a metre or more
    // across (so there the walks step as they always did).
    const float lengthScale;
    // Owned.
    SampleSetList* sampleSets = nullptr;
    // Seeded from the record's address, so records start different
    // sequences.
    RandomGenerator random;
    RandomGenerator* randomOverride = nullptr;
    RayCounter rayCounter;
};

} // namespace zr
