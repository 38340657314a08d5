// What the vertex and point-cloud renders share: their settings copies, the
// acceleration structure and GI manager they own for the run, the GI
// emission at construction, the walk over prepasses and passes, and the
// running of one target's command list on the calling thread. Each render
// adds its targets and its commands.
#pragma once

#include "bake/hlrender.h"
#include "config/instantiator.h"
#include "schema/adssettings.h"
#include "schema/framesettings.h"
#include "schema/gisettings.h"
#include "schema/rendersettings.h"
#include "tilerender/renderextradata.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace zr {

class ADSInterface;
class Camera;
class CommandExecutor;
class CommandInterface;
class GatherEventHandler;
class GIManagerImpl;
class IntersectionExtraDataManager;
class IntersectionExtraDataRegistry;
class LightSet;
class PassThreadData;
class RenderIOInterface;
class Scene;

// How a render tells of the fall-back to the scene's first camera.
enum class CameraFallbackLog { Silent, OneLine, TwoLines };

template <class Family>
class PointRenderBase : public Family {
public:
    // Copies the settings, falls back to the first camera when the
    // configured one is missing, builds the GI manager and the acceleration
    // structure (without the instances named in `excludeNames`) and runs
    // the GI emission commands.
    PointRenderBase(Scene* scene, const FrameSettingsBase& frameSettings, const ADSSettingsBase& adsSettings,
        const GISettingsBase& giSettings, const RenderSettingsBase& renderSettings, RenderIOInterface* io,
        IntersectionExtraDataRegistry* extraDataRegistry, RunStatistics* runStatistics,
        GatherEventHandler* gatherEvents, CameraFallbackLog fallbackLog, const std::set<std::string>& excludeNames);
    // Deletes what the render built; it writes nothing.
    ~PointRenderBase() override;

    void resetPrepasses() override;
    bool nextPrepass() override;
    // 1 after an abort, 2 when the finalize command failed.
    uint32_t runPrepassStep() override;
    uint32_t finishPrepasses() override;
    void beginPasses() override;
    RenderPass* nextPass() override;
    uint32_t getNumPasses() override;
    void endRender() override;

    const FrameSettingsBase& getFrameSettings() const { return frameSettings; }
    GIManagerImpl* getGIManager() const { return giManager; }

protected:
    // The current prepass's finalize command, or null.
    virtual CommandInterface* createFinalize(PassThreadData* record) = 0;

    // False when the scene's box was refused before any grid was built, or
    // the acceleration structure has primitives but could lay out no root
    // grid over them (both logged why): every ray would miss, so init
    // refuses to render.
    bool gridIsUsable() const;
    // The light set every pass-thread record carries.
    LightSet* lightSet() const;
    const Camera* findCamera() const;
    // A pass-thread record over `pass` with the given extra-data manager
    // and named extra data.
    std::unique_ptr<PassThreadData> newRecord(RenderPass* pass, IntersectionExtraDataManager* manager,
        RenderExtraData* data);
    // Runs the list on this thread and adds the record's rays to the
    // statistics. 1 after an abort, 2 when a command failed.
    uint32_t runList(CommandExecutor& executor, PassThreadData& record);

    Scene* scene;
    ZRCComplexTypeInstantiator<FrameSettingsBase> frameSettings;
    ZRCComplexTypeInstantiator<ADSSettingsBase> adsSettings;
    ZRCComplexTypeInstantiator<GISettingsBase> giSettings;
    ZRCComplexTypeInstantiator<RenderSettingsBase> renderSettings;
    // Null when the scene's box was refused: no grid is built for it.
    ADSInterface* ads = nullptr;
    IntersectionExtraDataRegistry* extraDataRegistry;
    RenderExtraData extraData;
    GIManagerImpl* giManager = nullptr;
    RenderIOInterface* io;
    RenderPassMap* passes = nullptr;
    RenderPass* currentPass = nullptr;
    RenderPassMap::iterator passIterator;
    int32_t prepassIndex = -1;
    // The current target; -1 before the first of a pass or prepass.
    int32_t targetIndex = -1;
    RunStatistics* runStatistics;

private:
    void runEmissionCommands(const Camera* camera);

    GICacheEnd cacheEnd;
};

extern template class PointRenderBase<HLVertexRender>;
extern template class PointRenderBase<HLPointCloudRender>;

} // namespace zr
