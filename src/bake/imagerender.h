// What the image renders (camera render, texture bake, surface transfer)
// share: their settings copies, the acceleration structure, tile renderer
// and GI manager they own for the run, the GI emission at construction, the
// GI frame prepass steps and the walk over the passes. Each render adds its
// targets and its command lists.
#pragma once

#include "bake/hlrender.h"
#include "bake/renderframecommand.h"
#include "config/instantiator.h"
#include "schema/aasettings.h"
#include "schema/adssettings.h"
#include "schema/framesettings.h"
#include "schema/gisettings.h"
#include "schema/rendersettings.h"
#include "schema/texturebakesettings.h"
#include "tilerender/renderextradata.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zr {

class ADSInterface;
struct BakeInstanceEntry;
class Camera;
class CommandExecutor;
class GatherEventHandler;
class GIManagerImpl;
class Instance;
class IntersectionExtraDataRegistry;
class LayerObserver;
class LightSet;
class PassThreadData;
class RenderIOInterface;
class Scene;
class MeshSearch;
class SampleGenerator;
class TileRenderer;
class UVTransform;

class ImageRenderBase : public HLImageRender {
public:
    // How the render treats its sampling and a missing camera.
    struct Options {
        // Texture bakes sample super-sampling with the edge sampler made
        // for them, always with hard edges.
        bool textureSampling = false;
        // Log the fall-back to the scene's first camera.
        bool warnCameraFallback = true;
        // Instances the acceleration structure leaves out.
        std::set<std::string> excludeNames;
    };

    // Copies the settings, falls back to the first camera when the
    // configured one is missing, builds the tile renderer, the GI manager
    // and the acceleration structure, and runs the GI emission commands.
    ImageRenderBase(Scene* scene, const FrameSettingsBase& frameSettings, const AASettingsBase& aaSettings,
        const ADSSettingsBase& adsSettings, const GISettingsBase& giSettings, const RenderSettingsBase& renderSettings,
        LayerObserver* observer, RenderIOInterface* io, IntersectionExtraDataRegistry* extraDataRegistry,
        RunStatistics* runStatistics, GatherEventHandler* gatherEvents, const Options& options);
    // Deletes what the render built; it writes nothing.
    ~ImageRenderBase() override;

    void resetPrepasses() override;
    bool nextPrepass() override;
    uint32_t runPrepassStep() override;
    uint32_t finishPrepasses() override;
    void beginPasses() override;
    RenderPass* nextPass() override;
    uint32_t getNumPrepasses() override;
    uint32_t getNumPasses() override;
    void endRender() override;
    void setWrittenCopies(const LayerCopies& copies) override { writtenCopies = copies; }

    // The render's settings copies.
    const FrameSettingsBase& getFrameSettings() const { return frameSettings; }
    const AASettingsBase& getAASettings() const { return aaSettings; }
    GIManagerImpl* getGIManager() const { return giManager; }

protected:
    // False when the scene's box was refused before any grid was built, or
    // the acceleration structure has primitives but could lay out no root
    // grid over them (both logged why): every ray would miss, so init
    // refuses to render.
    bool gridIsUsable() const;
    // The light set every pass-thread record carries.
    LightSet* lightSet() const;
    // A pass-thread record over `pass` seen through `camera`.
    PassThreadData* newRecord(RenderPass* pass, const Camera* camera);
    // The camera the render was set up with; null when the scene has none.
    const Camera* findCamera() const;
    // Runs the frame commands on the render command thread while this
    // thread stays in the observer's refresh, and adds the record's rays
    // to the statistics. 1 after an abort, 2 when a command failed.
    uint32_t runFrameList(CommandExecutor& executor, Frame& frame, PassThreadData& record);
    // Adds the layer's filters of the premultiply setting and the camera's
    // output shaders over `region`.
    void addPremultiply(CommandExecutor& executor, const std::string& layerName, const Camera* camera) const;
    void addOutputShaders(CommandExecutor& executor, const std::string& layerName, const Camera* camera,
        const Region& region) const;
    // Runs the current GI frame prepass over `generator` on the render
    // command thread. Its render-frame command knows the layers the
    // target's passes will hold at once.
    uint32_t runFramePrepass(Frame& frame, SampleGenerator* generator, const Camera* camera);
    // The commands that follow a target's render-frame command for the
    // layer `layerName` (its filters and the camera's output shaders). Also
    // made, with no mesh search and never run, to count the layers they add.
    virtual void addTargetSteps(CommandExecutor& executor, const std::string& layerName, const Camera* camera,
        const MeshSearch* meshSearch, const Region& region) const = 0;
    // The layers of `pass`'s target while `steps` (as addTargetSteps made
    // them) and then the driver's writing run.
    TargetLayers passLayers(RenderPass& pass, const CommandExecutor& steps) const;
    // Renders the current pass into the target's frame: a render-frame
    // command over `generator` titled `title` and `kind` (none when
    // `generator` is null: a merge), then the target's steps; adds the
    // integrators' counts to the statistics. runFrameList's result.
    uint32_t renderTargetFrame(Frame& frame, PassThreadData& record, SampleGenerator* generator, const char* title,
        const char* kind, const Camera* camera, const MeshSearch* meshSearch, const Region& region);

    uint32_t targetCount = 0;
    // The name of the target the last nextTarget took, for the render-frame
    // commands' report of layers that cannot be allocated.
    std::string targetName;
    Scene* scene;
    ZRCComplexTypeInstantiator<FrameSettingsBase> frameSettings;
    ZRCComplexTypeInstantiator<AASettingsBase> aaSettings;
    ZRCComplexTypeInstantiator<ADSSettingsBase> adsSettings;
    ZRCComplexTypeInstantiator<GISettingsBase> giSettings;
    ZRCComplexTypeInstantiator<RenderSettingsBase> renderSettings;
    // Null when the scene's box was refused: no grid is built for it.
    ADSInterface* ads = nullptr;
    IntersectionExtraDataRegistry* extraDataRegistry;
    RenderExtraData extraData;
    GIManagerImpl* giManager = nullptr;
    TileRenderer* tileRenderer = nullptr;
    RenderIOInterface* io;
    LayerObserver* observer;
    RenderPassMap* passes = nullptr;
    RenderPass* currentPass = nullptr;
    RenderPassMap::iterator passIterator;
    int32_t prepassIndex = -1;
    RunStatistics* runStatistics;

private:
    void runEmissionCommands(const Camera* camera);

    GICacheEnd cacheEnd;
    LayerCopies writtenCopies;
};

// The renders that bake into the UV layout of target surfaces (texture
// bake, surface transfer): the texture bake settings, the UV transforms of
// the targets, the per-target image size and the filters of a baked layer.
class TextureRenderBase : public ImageRenderBase {
public:
    TextureRenderBase(Scene* scene, const FrameSettingsBase& frameSettings, const AASettingsBase& aaSettings,
        const ADSSettingsBase& adsSettings, const GISettingsBase& giSettings, const RenderSettingsBase& renderSettings,
        LayerObserver* observer, RenderIOInterface* io, const TextureBakeSettingsBase& textureBakeSettings,
        IntersectionExtraDataRegistry* extraDataRegistry, RunStatistics* runStatistics,
        GatherEventHandler* gatherEvents, std::set<std::string> excludeNames);
    ~TextureRenderBase() override;

    // The frame already holds merged images: only filter them.
    void setMergeMode(bool on) { mergeMode = on; }
    // 2 without outputs or targets.
    uint32_t init(RenderPassMap* outputs) override;

protected:
    // The UV transform of a target's surface (the instance), kept until the
    // render ends; one that cannot be inverted (a zero scale) leaves the
    // surface no usable uv and is said once per surface, naming the target.
    UVTransform* newUVTransform(const Vec2<float>& scale, const Vec2<float>& bias, const std::string& name,
        const std::string& instance, const std::string& target);
    // The frame settings' size and region for a target: its override times
    // the truncated scale from (0, 0), else the configured ones.
    void setTargetResolution(bool hasOverride, const Vec2<int>& override, bool wholeImageWithoutRegion);
    // The filters that follow the render (the RNM reduction only when
    // rendered, not merged; the shape normalisation not in a region part,
    // whose merge normalises the whole). A texture bake dilates also for a
    // bilinear filter with a dilation size of 0; a surface transfer does not.
    void addFilters(CommandExecutor& executor, const std::string& layerName, const Camera* camera,
        const MeshSearch* meshSearch, const Region& region, bool dilateForBilinear) const;
    // Warns, once per target, when some of the target's surfaces lack the
    // configured UV set (`withoutSet` of them, baked with their first set
    // instead), and when none of its surfaces has a triangle with finite uvs
    // spanning some area in the set it bakes with, still finite and of some
    // area once the surface's UV transform is applied: such a target bakes
    // nothing.
    void reportTargetUVs(const std::string& target, const std::vector<BakeInstanceEntry>& bindings,
        uint32_t withoutSet);
    // Warns, once per target, when its surfaces have usable UVs but none
    // lies under a texel centre of its `resolution` image over `frameUV`
    // (a tiny UV scale): the image stays empty. Judged once per target
    // before it renders, never per texel.
    void reportUncoveredTarget(const std::string& target, const std::vector<BakeInstanceEntry>& bindings,
        const UVRange& frameUV, const Vec2<int>& resolution);
    // Warns of each of the target's surfaces whose texels lie closer
    // together than the floats where it lies (findUnresolvedTexels), once
    // per instance in the run: judged once per target, not again by each
    // prepass and pass that bakes it.
    void reportUnresolvedTexels(const std::string& target, const std::vector<BakeInstanceEntry>& bindings,
        const UVRange& frameUV, const Vec2<int>& resolution);

    ZRCComplexTypeInstantiator<TextureBakeSettingsBase> textureBakeSettings;
    std::vector<UVTransform*> uvTransforms;
    bool mergeMode = false;

private:
    Vec2<int> configuredResolution;
    Vec2<int> configuredLowerLeft;
    Vec2<int> configuredTopRight;
    std::set<std::string> judgedTargets;
    // The layers whose fourth values the shape normalisation left as they
    // are and said so: once per bake, not per target.
    mutable std::set<std::string> valuesLeftWarned;
    std::set<std::string> coverageJudged;
    std::set<std::string> texelsJudged;
    std::set<const Instance*> texelsWarned;
};

} // namespace zr
